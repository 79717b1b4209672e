// The frame's menus as data: the main menu (menu 109) in menu order, and
// the zoom choices of the toolbar's drop-down (menu 131). The research items
// that are never shown (the experimental, feature-based-match and "S&wp"
// menus, the debugging items) are left out of the table, so no window ever
// makes them; their commands stay reachable by keys and console words. The
// window layer builds its menus from these rows.
#pragma once

namespace marovane {

enum class MenuRow : unsigned char {
  kPopup,      // opens a popup named text; rows up to its kEnd belong to it
  kEnd,        // closes the innermost popup
  kItem,       // text and command
  kSeparator,
};

struct MenuEntry {
  MenuRow row;
  const char* text;
  int command;
};

struct MenuTable {
  const MenuEntry* entries;
  int count;
  const MenuEntry* begin() const { return entries; }
  const MenuEntry* end() const { return entries + count; }
};

// Menu 109: "&File", "&SfM", "&View", "V&iP", "Rep", "&Tools", "&Help".
MenuTable MainMenuTable();
// Menu 131: one popup with "100%", "0.5X", "2X" and "Fit".
MenuTable ZoomMenuTable();

// Commands whose menu items the program removes at start-up: none of them
// is in MainMenuTable.
bool IsRemovedMenuCommand(int command);

}  // namespace marovane
