/*
 * Builds the About dialog out of plain Qt widgets and runs it modally. Every widget gets the
 * dialog, directly or through a helper, as its parent, and the inner layouts are adopted by the
 * outer one, so deleting the dialog frees the whole tree.
 */
#include "marovane/window/about.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "marovane/window/image_strip.h"

namespace marovane {

namespace {

// The label takes this as plain text, so the line breaks and leading spaces show as typed; text
// that looked like HTML would be rendered as rich text and lose them.
const char kCredits[] =
    "Marovane uses:\n"
    "  LAPACK for its linear algebra, with its own SVD, DLT and\n"
    "  five-point solvers;\n"
    "  libjpeg-turbo to read and write JPEG photographs;\n"
    "  its own reader for the EXIF data of photographs.\n"
    "Loaded at run time when present:\n"
    "  Torvel (libtorvel.so) for bundle adjustment;\n"
    "  Quillon (libquillon.so) for GPU feature detection and matching.";

// The font set here overrides the one the label would inherit from the dialog. The text is read as
// Latin-1.
QLabel* BoldLine(QWidget* parent, const char* name, const char* text) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setObjectName(name);
  QFont font("Arial");
  font.setPixelSize(12);
  font.setBold(true);
  label->setFont(font);
  return label;
}

}  // namespace

QDialog* MakeAboutDialog(QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setWindowTitle("About Marovane");
  dialog->setFont(QFont("Tahoma", 8));
  dialog->setModal(true);
  auto* icon = new QLabel(dialog);
  icon->setObjectName("about_icon");
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  // Has no parent until the row below adopts it.
  auto* lines = new QVBoxLayout;
  lines->addWidget(BoldLine(dialog, "about_1082", "Marovane"));
  lines->addWidget(BoldLine(dialog, "about_1083", "Structure from motion for photo collections"));
  auto* credits = new QLabel(QString::fromLatin1(kCredits), dialog);
  credits->setObjectName("about_1081");
  credits->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addWidget(credits);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(lines);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(top);
  layout->addWidget(buttons);
  return dialog;
}

void ShowAboutDialog(QWidget* parent) {
  // Deleted on return; otherwise its parent would keep each closed dialog alive.
  std::unique_ptr<QDialog> dialog(MakeAboutDialog(parent));
  dialog->exec();
}

}  // namespace marovane
