// The frame's menus, built from the menu tables: the menu bar (menu 109)
// with one action per item, checkable where a check mark is ruled and with
// its strip image as icon, and the zoom popup (menu 131) of the toolbar's
// drop-down. Choosing an item runs its command at once, as WM_COMMAND does.
// GUI thread; the actions belong to the frame.
#pragma once

#include <functional>
#include <map>

class QAction;
class QMainWindow;
class QMenu;
class QWidget;

namespace marovane {

class IconMenu;

using CommandSink = std::function<void(int command)>;

class FrameMenus {
 public:
  // The items' pictures are the icon menu's images of the strip.
  FrameMenus(QMainWindow* frame, const IconMenu& icons, CommandSink run);
  // Items the menus do not hold are skipped.
  void SetCheck(int command, bool checked);
  QAction* action(int command) const;

 private:
  std::map<int, QAction*> actions_;
};

// Menu 131's items in place of the menu's own, with a check mark at
// checked_command (0: none).
void FillZoomMenu(QMenu* menu, int checked_command, const CommandSink& run);

}  // namespace marovane
