// The Image List of image files beside the main window.
#pragma once

namespace marovane {

class SfmMainWindow;

class ThumbnailViewer {
 public:
  virtual ~ThumbnailViewer() = default;
};

// Command 33108.
void show_image_list(SfmMainWindow& window, int toggle);
// Frame message 1033: a file of the list clicked with a code.
void on_image_list_file(SfmMainWindow& window, const char* name, int code);

}  // namespace marovane
