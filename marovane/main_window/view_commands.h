// The view handlers of the main window: view modes, display options and
// zoom, the frame's title and content size per mode, and the switches
// between modes that the mouse, keys and commands share. The commands and
// the titles are tables (view_commands.cpp) that one loop interprets. GUI
// thread.
#pragma once

namespace marovane {

class Image3D;
class SfmMainWindow;
class SfmWorkspace;

void on_view_mode_command(SfmMainWindow& window, int command);
void on_view_option_command(SfmMainWindow& window, int command);
void on_zoom_command(SfmMainWindow& window, int command);
// Retitles the frame for the current mode; reset 0 none, 1 full view reset,
// 2 rotation and translation, 3 the pending rotation.
void update_view_title(SfmMainWindow& window, int reset);
// Mode, retitle, check-mark refresh.
void set_view_mode(SfmMainWindow& window, int mode, int reset);
void back_to_previous_view(SfmMainWindow& window);
// "Switch 2D <-> 3D": the mode's counterpart; other modes stay.
void switch_2d_3d(SfmMainWindow& window);
// Next and previous image, pair, model or analysis item by view mode (the
// retitle is the caller's).
void next_item(SfmMainWindow& window);
void prev_item(SfmMainWindow& window);

// The VIP modes' image navigation over the aligner's two model records.
// The current record's current image, or null.
Image3D* vip_current_item(SfmMainWindow& window);
void vip_next_image(SfmMainWindow& window);
void vip_previous_image(SfmMainWindow& window);

// The current repetition analyzer's display type: a different type resets
// the sub-index to 0, except among 6, 7 and 22, which share it; type 5 sets
// it to -1. The packed form holds the type in its low and the sub-index in
// its high 16 bits.
void set_analyzer_display_type(SfmMainWindow& window, int type);
void set_analyzer_display_packed(SfmMainWindow& window, int packed);

// The image of the current pair that is not the current image.
int other_pair_image(const SfmWorkspace& workspace);
// The aligner's display stage + delta, kept within 0-3, and its patch-match
// list rebuilt.
void step_aligner_stage(SfmMainWindow& window, int delta);

// The title and content of a view mode as update_view_title sets them.
struct ViewTitle {
  bool set_title;  // false: the frame keeps its title (mode 17)
  char title[1024];
  int content_width;
  int content_height;
  bool flat;
};
ViewTitle make_view_title(SfmMainWindow& window, int mode);

}  // namespace marovane
