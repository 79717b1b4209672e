// The geo utility's persisted settings: the keys of group "options" in the
// settings store scoped by the organisation and application names, read
// into and written from the process-wide SceneSettings record. GUI thread.
#pragma once

#include "kvxindex/scene_settings.h"

#include <QString>

void load_settings(SceneSettings& settings);
void save_settings(const SceneSettings& settings);

// The host (with an optional ":port") that Bing tile addresses name; read
// from "options/tile_service_host", never written.
QString tile_service_host();
