// Recorded viewpoints of the main window and their playback.
#pragma once

#include <vector>

#include "marovane/viewer/arcball_transform.h"

namespace marovane {

class SfmMainWindow;

struct AnimationState {
  int setting = 1;
  float speed = 1.0f;
  std::vector<ArcballTransform> viewpoints;
};

// One "am" command.
void animation_manager(SfmMainWindow& window, const char* args);

}  // namespace marovane
