// The main window's mouse handlers, called by the paint window: the routing
// of its mouse messages between navigation and the handlers, clicks, double
// clicks, hovering, point and rectangle picking and what a finished
// rectangle selects. GUI thread.
#pragma once

namespace marovane {

class SfmMainWindow;

// One mouse message of the paint window (messages and key flags of
// marovane/viewer/navigation.h); the wheel's delta and the cursor's screen
// position for the wheel.
struct PaintMouseEvent {
  unsigned message = 0;
  int key_flags = 0;
  int x = 0;
  int y = 0;
  int delta = 0;
  int screen_x = 0;
  int screen_y = 0;
};

// The paint window's mouse messages; true when handled (the wheel taken by
// the Image List or the view, a drag consumed).
bool route_paint_mouse(SfmMainWindow& window, const PaintMouseEvent& event);

void on_double_click(SfmMainWindow& window, int x, int y, int key_flags);
void on_right_click(SfmMainWindow& window, int x, int y, bool is_double, int key_flags);
void on_pick_point(SfmMainWindow& window, int x, int y, bool is_click);
void on_mouse_hover(SfmMainWindow& window, int x, int y);
void on_selection_done(SfmMainWindow& window, int state);

}  // namespace marovane
