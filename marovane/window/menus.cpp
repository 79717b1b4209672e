/*
 * Turns flat menu tables into Qt menus whose actions pass their command number to a callback.
 * BuildMenus walks the rows with a stack of open menus and records the actions by command;
 * FrameMenus uses that map afterwards to set check marks and look actions up. FillZoomMenu
 * rebuilds a single flat popup and records nothing.
 */
#include "marovane/window/menus.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <vector>

#include "marovane/main_window/icon_menu.h"
#include "marovane/main_window/menu_checks.h"
#include "marovane/main_window/menu_table.h"
#include "marovane/window/image_strip.h"

namespace marovane {

namespace {

// Fills menus from the table's rows, opening a submenu at each popup row.
template <class AddPopup>
void BuildMenus(const MenuTable& table, AddPopup add_top, const IconMenu& icons, std::map<int, QAction*>* actions,
                const CommandSink& run) {
  // The last element is the menu that receives rows. A popup, a nested popup and two end rows take
  // the depth through 1, 2, 1 and 0; items and separators at depth 0 are dropped.
  std::vector<QMenu*> open;
  for (const MenuEntry& entry : table) {
    switch (entry.row) {
      case MenuRow::kPopup:
        open.push_back(open.empty() ? add_top(entry.text) : open.back()->addMenu(QString::fromLatin1(entry.text)));
        break;
      case MenuRow::kEnd:
        if (!open.empty()) open.pop_back();
        break;
      case MenuRow::kSeparator:
        if (!open.empty()) open.back()->addSeparator();
        break;
      case MenuRow::kItem: {
        if (open.empty()) break;
        QAction* action = open.back()->addAction(QString::fromLatin1(entry.text));
        const int command = entry.command;
        action->setData(command);
        action->setCheckable(HasCheckRule(command));
        const int image = icons.image_of(command);
        if (image >= 0) action->setIcon(QIcon(StripImage(image)));
        // The callback is copied into the lambda because run refers to a constructor parameter
        // that is gone when the user clicks.
        QObject::connect(action, &QAction::triggered, [run, command] { run(command); });
        // If a command occurs twice, the map keeps the later action.
        if (actions) (*actions)[command] = action;
        break;
      }
    }
  }
}

}  // namespace

FrameMenus::FrameMenus(QMainWindow* frame, const IconMenu& icons, CommandSink run) {
  QMenuBar* bar = frame->menuBar();
  BuildMenus(
      MainMenuTable(), [bar](const char* text) { return bar->addMenu(QString::fromLatin1(text)); }, icons, &actions_,
      run);
}

void FrameMenus::SetCheck(int command, bool checked) {
  auto found = actions_.find(command);
  if (found == actions_.end() || !found->second->isCheckable()) return;
  // setChecked does not emit triggered, so updating a mark never runs the command.
  found->second->setChecked(checked);
}

QAction* FrameMenus::action(int command) const {
  auto found = actions_.find(command);
  return found == actions_.end() ? nullptr : found->second;
}

void FillZoomMenu(QMenu* menu, int checked_command, const CommandSink& run) {
  // Clearing also deletes the actions the menu owns, and their connections with them, so refilling
  // does not pile up handlers.
  menu->clear();
  for (const MenuEntry& entry : ZoomMenuTable()) {
    if (entry.row != MenuRow::kItem) continue;
    const int command = entry.command;
    QAction* action = menu->addAction(QString::fromLatin1(entry.text));
    action->setData(command);
    // "100%" is never the stored choice.
    action->setCheckable(command != 32802);
    action->setChecked(command == checked_command);
    QObject::connect(action, &QAction::triggered, [run, command] { run(command); });
  }
}

}  // namespace marovane
