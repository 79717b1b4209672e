/*
 * Runs a one-line text prompt as a modal dialog that exists only for the length of the call.
 * QtGetText blocks in the dialog's own event loop, and only an accepted dialog writes the caller's
 * string, so cancelling leaves it untouched. Text passes between Qt and the caller in the local
 * 8-bit encoding in both directions.
 */
#include "marovane/window/get_text_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace marovane {

namespace {

class GetTextDialog : public QDialog {
 public:
  GetTextDialog(QWidget* parent, const char* title, const char* initial_text)
      : QDialog(parent), edit_(new QLineEdit(this)) {
    setWindowTitle(title ? QString::fromLocal8Bit(title) : QString("Get Text"));
    setModal(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 5, 8, 5);
    edit_->setMinimumWidth(243);
    if (initial_text) edit_->setText(QString::fromLocal8Bit(initial_text));
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    layout->addWidget(edit_);
    layout->addWidget(ok);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  }
  std::string Text() const { return edit_->text().toLocal8Bit().toStdString(); }

 protected:
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    // Centred on the parent, as its rectangles give it.
    if (QWidget* parent = parentWidget()) {
      QRect outer = parent->frameGeometry();
      QRect own = frameGeometry();
      // Left edge plus half the spare width, doubled first so there is one division: parent left
      // 100 and width 664, dialog width 300, gives (200 + 664 - 300) / 2 = 282.
      move((outer.left() + outer.left() + outer.width() - own.width()) / 2,
           (outer.top() + outer.top() + outer.height() - own.height()) / 2);
    }
    edit_->setFocus();
  }

 private:
  QLineEdit* edit_;
};

}  // namespace

int QtGetText(void* parent, std::string* text, const char* title, const char* initial_text) {
  GetTextDialog dialog(static_cast<QWidget*>(parent), title, initial_text);
  if (dialog.exec() != QDialog::Accepted) return 0;
  *text = dialog.Text();
  return 1;
}

}  // namespace marovane
