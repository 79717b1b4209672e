// The view handlers of the main window: view modes, display options and
// zoom, the frame's title and content size per mode, and the switches
// between modes that the mouse, keys and commands share.
#pragma once

namespace marovane {

class SfmMainWindow;

void on_view_mode_command(SfmMainWindow& window, int command);
void on_view_option_command(SfmMainWindow& window, int command);
void on_zoom_command(SfmMainWindow& window, int command);
// Retitles the frame for the current mode; reset 0 none, 1 full view reset,
// 2 rotation and translation, 3 the pending rotation.
void update_view_title(SfmMainWindow& window, int reset);
void set_view_mode(SfmMainWindow& window, int mode, int reset);
void back_to_previous_view(SfmMainWindow& window);
void switch_2d_3d(SfmMainWindow& window);
void next_item(SfmMainWindow& window);
void prev_item(SfmMainWindow& window);

}  // namespace marovane
