// The frame's status bar (id 112): one part over the whole width for the
// status text, a size grip, and the slot of the console's command edit
// inside it (hidden, x 2, 250 x 14, centred vertically), which the console
// fills with its edit. GUI thread.
#pragma once

#include <QStatusBar>

namespace marovane {

class FrameStatusBar : public QStatusBar {
 public:
  static constexpr int kEditWidth = 250;
  static constexpr int kEditHeight = 14;

  explicit FrameStatusBar(QWidget* parent);
  // The command edit's place: a hidden child at its rectangle.
  QWidget* command_edit_slot() const { return slot_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void PlaceSlot();

  QWidget* slot_;
};

}  // namespace marovane
