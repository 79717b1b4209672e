// The questions and boxes the scene generator puts to its user, behind one
// interface so that tests answer them and read their texts. QtUserDialogs
// shows the real Qt dialogs. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;

  // QFileDialog::getOpenFileName / getOpenFileNames; empty when cancelled.
  virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) = 0;
  virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) = 0;
  // Modal boxes with an OK button; a null parent gives a box of its own.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void message(const QString& text) = 0;
  // OK and No, OK the default; true for OK.
  virtual bool question(QWidget* parent, const QString& title, const QString& text) = 0;
};

class QtUserDialogs : public UserDialogs {
 public:
  QString openFileName(QWidget* parent, const QString& caption, const QString& folder, const QString& filter) override;
  QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void message(const QString& text) override;
  bool question(QWidget* parent, const QString& title, const QString& text) override;
};
