// Check marks of the menus and the toolbar's hidden and pressed buttons,
// refreshed after every command (frame message 1036).
#pragma once

namespace marovane {

class SfmMainWindow;

void update_menu_checks(SfmMainWindow& window);

}  // namespace marovane
