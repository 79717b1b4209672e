/*
 * Builds a lookup from command id to strip image, first from the toolbar's buttons and then from
 * extra pairs, for image_of to answer.
 */
#include "marovane/main_window/icon_menu.h"

namespace marovane {

void IconMenu::load_images(int width, int height, int bitmap) {
  width_ = width;
  height_ = height;
  bitmap_ = bitmap;
}

void IconMenu::add_toolbar_images(const ToolbarEntry* buttons, int count) {
  for (int i = 0; i < count; ++i) {
    if (buttons[i].style != kSeparator) add_image(buttons[i].command, buttons[i].image);
  }
}

// A later image for the same command replaces the earlier one, so in MakeWindowIconMenu an extra
// pair wins over a button's image.
void IconMenu::add_image(int command, int image) { images_[command] = image; }

int IconMenu::image_of(int command) const {
  auto found = images_.find(command);
  return found == images_.end() ? -1 : found->second;
}

IconMenu MakeWindowIconMenu() {
  constexpr int kImageStripBitmap = 129;
  IconMenu menu;
  menu.load_images(kToolbarImageWidth, kToolbarImageHeight, kImageStripBitmap);
  const ToolbarTable buttons = ToolbarButtons();
  menu.add_toolbar_images(buttons.entries, buttons.count);
  for (const CommandImage& extra : ExtraMenuImages()) menu.add_image(extra.command, extra.image);
  return menu;
}

}  // namespace marovane
