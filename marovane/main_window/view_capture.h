// Screen capture of the main view: the drawing area's non-white part as a
// picture, plain or rendered in tiles at a zoom factor, and the commands
// "Save Current View" (120) and "Copy Current View" (125).
#pragma once

namespace marovane {

class BitmapRGBI;
class SfmMainWindow;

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

// One frame read back and cut to its non-white region (or the cached one
// when the window's reuse flag is set and its size is unchanged): out holds
// the region's bottom-up BGR rows padded to 4 bytes. False without a
// non-white region. GUI thread.
bool capture_view(SfmMainWindow& window, BitmapRGBI& out);
// The plain capture's picture at zoom times its resolution (no side above
// 25000 pixels), drawn in zoom x zoom tiles under the window lock: out is a
// top-down RGB picture. False when nothing was captured or the picture
// cannot be allocated.
bool capture_view_zoomed(SfmMainWindow& window, BitmapRGBI& out, int zoom);

// The zoom a region of width x height is rendered at: at most zoom, and no
// side above 25000 pixels.
int CaptureZoomFor(int width, int height, int zoom);

// Commands 120 and 125 (nothing while an animation runs): Ctrl reuses the
// last region; 120 with Shift and a capture zoom above 1 saves the zoomed
// picture.
void run_capture_command(SfmMainWindow& window, int command);

constexpr int kCommandSaveCurrentView = 120;
constexpr int kCommandCopyCurrentView = 125;

}  // namespace marovane
