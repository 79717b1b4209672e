// The frame's toolbar (id 110), built from the button table: 37 entries
// with the strip's images, multi-line tooltips, buttons hidden without
// taking room and buttons shown pushed in, and the zoom drop-down (132)
// whose arrow opens menu 131 under the button with a check at the last zoom
// choice, while the button itself repeats that choice. GUI thread.
#pragma once

#include <QToolBar>

#include <map>

#include "marovane/window/menus.h"

class QToolButton;

namespace marovane {

class SfmMainWindow;

class FrameToolbar : public QToolBar {
 public:
  FrameToolbar(QWidget* parent, SfmMainWindow* owner, CommandSink run);

  void SetButton(int command, bool hidden, bool pressed);
  QAction* action(int command) const;
  QToolButton* button(int command) const;
  // The drop-down's popup while it is open, else null.
  QMenu* zoom_popup() const { return zoom_popup_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SfmMainWindow* owner_;
  CommandSink run_;
  std::map<int, QAction*> actions_;
  QMenu* zoom_popup_ = nullptr;
};

}  // namespace marovane
