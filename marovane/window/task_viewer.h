// The Task Viewer: the log's tool window, read-only text on white. The log
// calls it under its own lock from any thread; it answers from its own text
// model (as the console stand-in does) and posts each change to the GUI
// thread, so no caller waits for the GUI. Closing it only hides it;
// minimising it sets TaskLogState 0. Made and destroyed on the GUI thread.
#pragma once

#include <QWidget>

#include <atomic>
#include <string>

#include "marovane/features/base/task_log_window.h"

class QPlainTextEdit;

namespace marovane {

class TaskViewerWidget : public QWidget {
 public:
  TaskViewerWidget();
  QPlainTextEdit* edit() const { return edit_; }
  std::atomic<bool> visible{false};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QPlainTextEdit* edit_;
};

class QtTaskLogWindow : public TaskLogWindow {
 public:
  QtTaskLogWindow();
  ~QtTaskLogWindow() override;

  void AppendText(const char* text) override;
  void ClearText() override;
  int LineIndex(int line) override;
  void EraseFront(int chars) override;
  int LineCount() override;
  bool IsVisible() override;
  void SetVisible(bool visible) override;
  void DockBeside(void* main_window) override;
  void SetTopmost(bool topmost, void* insert_after) override;

  // The text model, and what the window shows (GUI thread).
  std::string ModelText();
  std::string ShownText() const;
  TaskViewerWidget* widget() const { return widget_; }

 private:
  // Posts the whole model to the window.
  void PostWholeText();

  TaskLogText text_;
  TaskViewerWidget* widget_;
};

// The window text shows the model without carriage returns.
std::string WithoutCarriageReturns(const std::string& text);

}  // namespace marovane
