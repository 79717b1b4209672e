// Test helper: answers the window's dialogs from a script and records every
// question and box with its texts, so a test drives the real window through
// its actions and buttons and checks what the user was told. Test code only.
#pragma once

#include "apps/scenegen/main_window.h"
#include "apps/scenegen/user_dialogs.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUdpSocket>

#include <deque>
#include <memory>
#include <string>
#include <vector>

struct Shown {
  std::string kind;  // "open", "openMany", "warning", "information", "message", "question"
  std::string title;
  std::string text;
};

class ScriptedDialogs : public UserDialogs {
 public:
  // Answers, taken in order by the dialogs that ask for them.
  std::deque<QString> files;
  std::deque<QStringList> fileLists;
  std::deque<bool> answers;
  std::vector<Shown> shown;

  QString openFileName(QWidget*, const QString& caption, const QString&, const QString& filter) override {
    shown.push_back({"open", caption.toStdString(), filter.toStdString()});
    return take(files, QString());
  }
  QStringList openFileNames(QWidget*, const QString& caption, const QString&, const QString& filter) override {
    shown.push_back({"openMany", caption.toStdString(), filter.toStdString()});
    return take(fileLists, QStringList());
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"warning", title.toStdString(), text.toStdString()});
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"information", title.toStdString(), text.toStdString()});
  }
  void message(const QString& text) override { shown.push_back({"message", "", text.toStdString()}); }
  bool question(QWidget*, const QString& title, const QString& text) override {
    shown.push_back({"question", title.toStdString(), text.toStdString()});
    return take(answers, false);
  }

  // The boxes shown (not the file dialogs), as "kind: title: text".
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const Shown& s : shown)
      if (s.kind != "open" && s.kind != "openMany") out.push_back(s.kind + ": " + s.title + ": " + s.text);
    return out;
  }

 private:
  template <class T>
  static T take(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T value = queue.front();
    queue.pop_front();
    return value;
  }
};

// A window with scripted dialogs and a folder for the files a test makes.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    window_ = std::make_unique<MainWindow>(nullptr, &dialogs_);
  }
  void TearDown() override { window_.reset(); }

  // The form's widgets, found by object name as the logic finds them.
  template <class W>
  W* widget(const char* name) const {
    W* w = window_->findChild<W*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QTableWidget* table() const { return widget<QTableWidget>("data"); }
  std::string cell(int row, int column) const {
    const QTableWidgetItem* item = table()->item(row, column);
    return item ? item->text().toStdString() : "<none>";
  }
  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  QString write(const QString& name, const QByteArray& bytes) const {
    const QString p = path(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile file(p);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
    file.write(bytes);
    return p;
  }
  // Runs File > Import... on the given file.
  void import(const QString& file) {
    dialogs_.files.push_front(file);
    widget<QAction>("actionImport")->trigger();
  }
  std::string logText() const { return widget<QTextEdit>("logging")->toPlainText().toStdString(); }

  QTemporaryDir dir_;
  ScriptedDialogs dialogs_;
  std::unique_ptr<MainWindow> window_;
};

// A UDP port nobody holds right now.
inline int freeUdpPort() {
  QUdpSocket probe;
  probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.localPort();
}
