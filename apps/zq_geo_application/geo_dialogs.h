// The file choices of the geo utility behind one small interface, so that
// tests answer them; the program's own answers come from QFileDialog. GUI
// thread only.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

class GeoDialogs {
 public:
  virtual ~GeoDialogs() = default;
  // An empty name when the user cancels.
  virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) = 0;
  // An empty list when the user cancels.
  virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) = 0;
};

class QtGeoDialogs : public GeoDialogs {
 public:
  QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, caption, folder, filter);
  }
  QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
  }
};
