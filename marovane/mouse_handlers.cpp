/*
 * Gives the main window's five mouse entry points empty bodies, so a click, pick or hover passed
 * here changes nothing.
 */
#include "marovane/mouse_handlers.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void on_double_click(SfmMainWindow&, int, int, int) {}
void on_right_click(SfmMainWindow&, int, int, bool, int) {}
void on_pick_point(SfmMainWindow&, int, int, bool) {}
void on_mouse_hover(SfmMainWindow&, int, int) {}
void on_selection_done(SfmMainWindow&, int) {}

}  // namespace marovane
