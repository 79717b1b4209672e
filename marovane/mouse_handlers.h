// The main window's mouse handlers, called by the paint window.
#pragma once

namespace marovane {

class SfmMainWindow;

void on_double_click(SfmMainWindow& window, int x, int y, int key_flags);
void on_right_click(SfmMainWindow& window, int x, int y, bool is_double, int key_flags);
void on_pick_point(SfmMainWindow& window, int x, int y, bool is_click);
void on_mouse_hover(SfmMainWindow& window, int x, int y);
void on_selection_done(SfmMainWindow& window, int state);

}  // namespace marovane
