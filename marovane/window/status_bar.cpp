#include "marovane/window/status_bar.h"

#include <QResizeEvent>

namespace marovane {

FrameStatusBar::FrameStatusBar(QWidget* parent) : QStatusBar(parent), slot_(new QWidget(this)) {
  setObjectName("statusbar112");
  setSizeGripEnabled(true);
  slot_->setObjectName("command_edit_slot");
  slot_->hide();
  PlaceSlot();
}

void FrameStatusBar::resizeEvent(QResizeEvent* event) {
  QStatusBar::resizeEvent(event);
  PlaceSlot();
}

// Over the start of the status text, as the edit sits in the first part.
void FrameStatusBar::PlaceSlot() {
  slot_->setGeometry(2, (height() - kEditHeight) / 2 + 1, kEditWidth, kEditHeight);
  slot_->raise();
}

}  // namespace marovane
