// Recorded viewpoints of the main window and their playback: the console
// command "am" (keys F4-F6 give "add", "run" and "view 0"), the viewpoint
// file, and what a viewpoint selects when it is shown. The list is edited
// on the GUI thread and read by the render thread during playback, both
// under the view mutex.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "marovane/viewer/arcball_transform.h"
#include "marovane/viewer/viewpoint_playback.h"

namespace marovane {

class SfmMainWindow;

struct AnimationState {
  int setting = 1;
  float speed = 1.0f;
  std::vector<ArcballTransform> viewpoints;
  // What playback reads of the window; made at the first "run".
  std::unique_ptr<ViewpointHost> host;
};

// One "am" command.
void animation_manager(SfmMainWindow& window, const char* args);

// The viewpoint file: line 1 the count, then 18 values a line. Reading
// refuses a count the file cannot hold and skips viewpoints whose view mode
// does not exist; records beyond the old list start from `base`. False when
// the file cannot be opened (or holds no viewpoint, when reading).
bool SaveViewpoints(const std::string& path, const std::vector<ArcballTransform>& list);
bool LoadViewpoints(const std::string& path, std::vector<ArcballTransform>& list);

}  // namespace marovane
