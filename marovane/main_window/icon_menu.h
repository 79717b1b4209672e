// The pictures beside menu items: which image of the strip (bitmap 129)
// each command shows, gathered as the toolbar is made (its buttons' images,
// then the images of commands on no button). One per window; the window
// layer draws the images. GUI thread.
#pragma once

#include <map>

#include "marovane/main_window/menu_checks.h"

namespace marovane {

class IconMenu {
 public:
  void load_images(int width, int height, int bitmap);
  // Separators are skipped.
  void add_toolbar_images(const ToolbarEntry* buttons, int count);
  void add_image(int command, int image);
  // -1 when the command has no image.
  int image_of(int command) const;
  // What a checked item without an image shows: none.
  int default_image() const { return -1; }
  int image_width() const { return width_; }
  int image_height() const { return height_; }
  int bitmap() const { return bitmap_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int bitmap_ = 0;
  std::map<int, int> images_;
};

// As the toolbar's creation fills it: 16 x 15 images of bitmap 129, the
// buttons' images, then the extra pairs.
IconMenu MakeWindowIconMenu();

}  // namespace marovane
