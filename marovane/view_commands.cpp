/*
 * Changes the main window's view mode by writing its view_mode field directly: one function stores
 * the mode it is given, another the value that previous_view() returns.
 */
#include "marovane/view_commands.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void on_view_mode_command(SfmMainWindow&, int) {}
void on_view_option_command(SfmMainWindow&, int) {}
void on_zoom_command(SfmMainWindow&, int) {}
void update_view_title(SfmMainWindow&, int) {}
void set_view_mode(SfmMainWindow& window, int mode, int) { window.view_mode = mode; }
void back_to_previous_view(SfmMainWindow& window) { window.view_mode = window.previous_view(); }
void switch_2d_3d(SfmMainWindow&) {}
void next_item(SfmMainWindow&) {}
void prev_item(SfmMainWindow&) {}

}  // namespace marovane
