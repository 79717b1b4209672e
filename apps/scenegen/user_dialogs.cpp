/*
 * Puts the scene generator's questions to the user through Qt's modal dialogs; each call blocks
 * its caller until the user has answered.
 */
#include "apps/scenegen/user_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

QString QtUserDialogs::openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList QtUserDialogs::openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                         const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

void QtUserDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtUserDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

// The box has neither parent nor title, and exec keeps it on screen until it is closed, so a local
// object is enough.
void QtUserDialogs::message(const QString& text) {
  QMessageBox box;
  box.setText(text);
  box.exec();
}

bool QtUserDialogs::question(QWidget* parent, const QString& title, const QString& text) {
  // Escape counts as No, so only an explicit OK, or Enter on the default button, gives true.
  return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::No, QMessageBox::Ok) ==
         QMessageBox::Ok;
}
