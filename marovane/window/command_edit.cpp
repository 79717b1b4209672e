/*
 * Runs a small line edit laid over the status bar. ShowForTyping places it and gives it the
 * keyboard; event() then catches Enter, Escape and Tab before the line edit sees them and passes
 * their releases to KeyUp, which lets the console code decide whether to replace the text, cancel
 * or finish. Other keys edit the line as usual.
 */
#include "marovane/window/command_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QWindow>

#include <string>

#include "marovane/console/console_commands.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/window/paint_surface.h"

namespace marovane {

namespace {

constexpr int kLeft = 2;
constexpr int kWidth = 250;
constexpr int kHeight = 14;

bool IsEditKey(int key) { return key == vk::kReturn || key == vk::kEscape || key == vk::kTab; }

}  // namespace

CommandEdit::CommandEdit(SfmMainWindow* owner, QWidget* status_bar)
    : QLineEdit(status_bar), owner_(owner), status_bar_(status_bar) {
  setObjectName("command_edit");
  setMaxLength(kCommandEditMaxLength);
  setFrame(false);
  QFont small = font();
  small.setPixelSize(kHeight - 3);
  // 11 pixels, to fit the 14-pixel height.
  setFont(small);
  hide();
  // The edit is in no layout, so it watches the bar's resizes to stay centred.
  status_bar_->installEventFilter(this);
  Place();
}

// Centred, then one pixel lower: a bar 22 high gives y = (22 - 14) / 2 + 1 = 5.
void CommandEdit::Place() { setGeometry(kLeft, (status_bar_->height() - kHeight) / 2 + 1, kWidth, kHeight); }

void CommandEdit::ShowForTyping() {
  Place();
  show();
  raise();
  // The keyboard may be in the paint window, a native window of its own.
  if (QWidget* frame = window()) {
    frame->activateWindow();
    if (frame->windowHandle()) frame->windowHandle()->requestActivate();
  }
  setFocus(Qt::OtherFocusReason);
}

// Caught here because QWidget::event uses Tab to move the focus before keyPressEvent is reached.
// Accepting ShortcutOverride keeps these keys from firing shortcuts.
bool CommandEdit::event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) {
    auto* key_event = static_cast<QKeyEvent*>(event);
    const int key = VirtualKeyOf(key_event->key());
    if (IsEditKey(key)) {
      // The presses make no character and move no focus.
      if (type == QEvent::KeyRelease && !key_event->isAutoRepeat()) KeyUp(key);
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void CommandEdit::keyPressEvent(QKeyEvent* event) {
  QLineEdit::keyPressEvent(event);
  // Must follow the base call, which may mark the event ignored and so send it on to the parent.
  event->accept();
}

void CommandEdit::KeyUp(int key) {
  std::string text = this->text().toUtf8().toStdString();
  switch (command_edit_key_up(*owner_, key, &text)) {
    case CommandEditAction::kShowText:
      setText(QString::fromUtf8(text.c_str()));
      end(false);
      break;
    case CommandEditAction::kCancel:
      // The text is left in place, so the next ShowForTyping shows it again.
      hide();
      if (window()) window()->setFocus(Qt::OtherFocusReason);
      break;
    case CommandEditAction::kEntered:
      // The line runs once this key has been handled (message 1031).
      clear();
      hide();
      break;
    case CommandEditAction::kNone:
      break;
  }
}

bool CommandEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == status_bar_ && event->type() == QEvent::Resize) Place();
  return QLineEdit::eventFilter(watched, event);
}

void CommandEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  hide();
}

}  // namespace marovane
