/*
 * Defines the shared settings object and its default opaque background colour.
 */
#include "kvxindex/scene_settings.h"

SceneSettings sceneSettings;

SceneSettings::SceneSettings() : backgroundColor{120.0f / 255.0f, 163.0f / 255.0f, 197.0f / 255.0f, 1.0f} {}
