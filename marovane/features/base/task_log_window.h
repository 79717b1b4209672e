// The Task Viewer (the log window of the interactive program) and the Get
// Text dialog, as interfaces: the window layer provides the real windows
// later; until then a console implementation stands in for each. The log
// code owns the one Task Viewer object and calls it under its own lock;
// AppendText comes from any thread and must not wait for the GUI thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace marovane {

class TaskLogWindow {
 public:
  virtual ~TaskLogWindow() = default;
  // Appends text at the end of the window text (no undo).
  virtual void AppendText(const char* text) = 0;
  virtual void ClearText() = 0;
  // Character index where the zero-based line begins; -1 when there is none.
  virtual int LineIndex(int line) = 0;
  // Deletes the first chars characters of the text.
  virtual void EraseFront(int chars) = 0;
  // Lines of the text, as an edit control counts them (at least 1).
  virtual int LineCount() = 0;
  virtual bool IsVisible() = 0;
  virtual void SetVisible(bool visible) = 0;
  // Moves the window, keeping its size, against the main window's right
  // edge, unless the main window is maximised.
  virtual void DockBeside(void* main_window) = 0;
  // Topmost, or directly behind insert_after, without moving or activating.
  virtual void SetTopmost(bool topmost, void* insert_after) = 0;
};

// The text of a log window as its edit control keeps it, under its own lock
// (the log calls from any thread): the one model of the console stand-in and
// of the Task Viewer. Lines end with '\n'; a text without one is one line.
class TaskLogText {
 public:
  void Append(const char* text);
  void Clear();
  // Offset where the zero-based line begins; -1 when there is none.
  int LineIndex(int line);
  // False, and nothing changes, when chars <= 0.
  bool EraseFront(int chars);
  int LineCount();
  std::string Text();

 private:
  std::mutex mutex_;
  std::string text_;
};

// Stand-in without a window system: keeps the text as the edit control
// would and shows each appended text on the console.
class ConsoleTaskLogWindow : public TaskLogWindow {
 public:
  void AppendText(const char* text) override;
  void ClearText() override;
  int LineIndex(int line) override;
  void EraseFront(int chars) override;
  int LineCount() override;
  bool IsVisible() override;
  void SetVisible(bool visible) override;
  void DockBeside(void*) override {}
  void SetTopmost(bool, void*) override {}
  std::string Text() { return text_.Text(); }

 private:
  TaskLogText text_;
  std::atomic<bool> visible_{false};
};

// Makes the Task Viewer for the interactive program; the window layer sets
// it. The default makes a ConsoleTaskLogWindow.
extern std::unique_ptr<TaskLogWindow> (*CreateTaskLogWindowHook)();

// The Get Text dialog: asks for one line of text. The window layer sets the
// hook to its modal dialog; the default reads a line from standard input.
// Returns 1 (OK) with the text, 0 when cancelled.
extern int (*GetTextDialogHook)(void* parent, std::string* text, const char* title, const char* initial_text);
int ConsoleGetText(void* parent, std::string* text, const char* title, const char* initial_text);

// IDOK (1) when the user confirmed, with at most size - 1 characters of the
// text in buffer; 0 at once when buffer is null or size < 2. GUI thread.
int ShowGetTextDialog(void* parent, char* buffer, int size, const char* title, const char* initial_text);

}  // namespace marovane
