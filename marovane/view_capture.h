// Screen capture of the main view.
#pragma once

namespace marovane {

// Window size at the last capture and that capture's region, reused with
// Ctrl held.
struct CaptureRegionCache {
  int window_width = 0;
  int window_height = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

}  // namespace marovane
