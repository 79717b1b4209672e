// The one-line console of a main frame: a hidden line edit over the status
// bar (x 2, 250 x 14, at most 512 characters), shown while typing. Enter,
// Escape and Tab act on their release (the presses are swallowed); losing
// the focus hides it. The history lives in the SfmMainWindow. GUI thread.
#pragma once

#include <QLineEdit>

namespace marovane {

class SfmMainWindow;

class CommandEdit : public QLineEdit {
 public:
  CommandEdit(SfmMainWindow* owner, QWidget* status_bar);

  // Shown over the status bar with the keyboard focus.
  void ShowForTyping();

 protected:
  bool event(QEvent* event) override;
  // Keys the edit does not use (arrows, function keys) stay with it, as
  // they would in a native edit, instead of reaching the frame's keys.
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void Place();
  void KeyUp(int key);

  SfmMainWindow* owner_;
  QWidget* status_bar_;
};

}  // namespace marovane
