/*
 * Builds the toolbar from the button table and keeps each button's action in a map under its
 * command number. A click passes that number to the command sink, and the frame's updates find the
 * action through the same map. Drop-down entries also get a popup, filled from the main window's
 * state each time it opens, and an event filter that words the zoom tooltip when it is asked for.
 */
#include "marovane/window/toolbar.h"

#include <QAction>
#include <QHelpEvent>
#include <QMenu>
#include <QToolButton>
#include <QToolTip>

#include "marovane/main_window/menu_checks.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/window/image_strip.h"

namespace marovane {

namespace {
constexpr int kZoomButton = 132;
}  // namespace

// owner is kept as a bare pointer and read whenever the popup opens or the zoom tooltip shows, so
// it must outlive those uses.
FrameToolbar::FrameToolbar(QWidget* parent, SfmMainWindow* owner, CommandSink run)
    : QToolBar(parent), owner_(owner), run_(std::move(run)) {
  setObjectName("toolbar110");
  setMovable(false);
  setFloatable(false);
  setIconSize(QSize(kToolbarImageWidth, kToolbarImageHeight));
  for (const ToolbarEntry& entry : ToolbarButtons()) {
    if (entry.style == kSeparator) {
      addSeparator();
      continue;
    }
    const int command = entry.command;
    QAction* action = addAction(QIcon(StripImage(entry.image)), QString());
    action->setData(command);
    if (entry.tooltip) action->setToolTip(QString::fromLatin1(entry.tooltip));
    // Buttons that are ever pushed in hold their state.
    action->setCheckable(HasPressedRule(command));
    action->setChecked(entry.pressed);
    // setChecked emits toggled but not triggered, so setting a button's state does not run its
    // command.
    connect(action, &QAction::triggered, this, [this, command] { run_(command); });
    actions_[command] = action;
    if (entry.style == kDropDown) {
      // The popup is made anew for every opening, with the check of the
      // moment; the button itself repeats the last choice.
      auto* placeholder = new QMenu(this);
      placeholder->setObjectName("menu131");
      action->setMenu(placeholder);
      connect(placeholder, &QMenu::aboutToShow, this, [this, placeholder] {
        FillZoomMenu(placeholder, zoom_menu_checked_command(*owner_), run_);
        zoom_popup_ = placeholder;
      });
      connect(placeholder, &QMenu::aboutToHide, this, [this] { zoom_popup_ = nullptr; });
      // button looks the command up in actions_, so this has to come after the action is stored.
      QToolButton* widget = button(command);
      widget->setPopupMode(QToolButton::MenuButtonPopup);
      widget->installEventFilter(this);
    }
  }
}

void FrameToolbar::SetButton(int command, bool hidden, bool pressed) {
  QAction* button_action = action(command);
  // A command without a button is ignored, so callers need not know which ones the table holds.
  if (!button_action) return;
  // Hidden through the action, because QToolBar sets its buttons' visibility from their actions.
  button_action->setVisible(!hidden);
  if (button_action->isCheckable()) button_action->setChecked(pressed);
}

QAction* FrameToolbar::action(int command) const {
  auto found = actions_.find(command);
  return found == actions_.end() ? nullptr : found->second;
}

QToolButton* FrameToolbar::button(int command) const {
  QAction* button_action = action(command);
  return button_action ? qobject_cast<QToolButton*>(widgetForAction(button_action)) : nullptr;
}

// The zoom button's tooltip tells the scale of the moment.
bool FrameToolbar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip && watched == button(kZoomButton)) {
    auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), QString::fromLatin1(tooltip_text(*owner_, kZoomButton).c_str()),
                       button(kZoomButton));
    // Handled here, so the button does not go on to show its fixed tooltip.
    return true;
  }
  return QToolBar::eventFilter(watched, event);
}

}  // namespace marovane
