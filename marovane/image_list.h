// The Image List of image files beside the main window.
#pragma once

namespace marovane {

class SfmMainWindow;

class ThumbnailViewer {
 public:
  virtual ~ThumbnailViewer() = default;
  // The main view offers its wheel messages here first (cursor in screen
  // pixels); true when the list scrolled itself.
  virtual bool ForwardWheel(int key_flags, int delta, int screen_x, int screen_y) {
    (void)key_flags, (void)delta, (void)screen_x, (void)screen_y;
    return false;
  }
};

// Command 33108.
void show_image_list(SfmMainWindow& window, int toggle);
// Frame message 1033: a file of the list clicked with a code.
void on_image_list_file(SfmMainWindow& window, const char* name, int code);

}  // namespace marovane
