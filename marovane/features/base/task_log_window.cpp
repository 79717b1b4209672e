/*
 * Keeps the text of the log window as one locked string and stands in for the window and the text
 * dialog on the console. Both hooks start with the console versions, so the program has working
 * ones before a window layer replaces the pointers. ConsoleTaskLogWindow passes its text calls to
 * TaskLogText, and AppendText then prints the same text.
 */
#include "marovane/features/base/task_log_window.h"

#include <cstdio>
#include <cstring>

#include "marovane/features/base/log.h"

namespace marovane {

namespace {
std::unique_ptr<TaskLogWindow> MakeConsoleTaskLogWindow() { return std::make_unique<ConsoleTaskLogWindow>(); }
}  // namespace

std::unique_ptr<TaskLogWindow> (*CreateTaskLogWindowHook)() = &MakeConsoleTaskLogWindow;
int (*GetTextDialogHook)(void*, std::string*, const char*, const char*) = &ConsoleGetText;

void TaskLogText::Append(const char* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  text_ += text;
}

void TaskLogText::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  text_.clear();
}

int TaskLogText::LineIndex(int line) {
  if (line < 0) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  size_t at = 0;
  for (int i = 0; i < line; ++i) {
    at = text_.find('\n', at);
    if (at == std::string::npos) return -1;
    ++at;
  }
  return static_cast<int>(at);
}

// Turning away chars <= 0 also covers the -1 of LineIndex, which as a size_t would erase the whole
// text. A count past the end empties the text.
bool TaskLogText::EraseFront(int chars) {
  if (chars <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  text_.erase(0, static_cast<size_t>(chars));
  return true;
}

int TaskLogText::LineCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  int lines = 1;
  for (char c : text_) lines += c == '\n';
  return lines;
}

std::string TaskLogText::Text() {
  std::lock_guard<std::mutex> lock(mutex_);
  return text_;
}

void ConsoleTaskLogWindow::AppendText(const char* text) {
  text_.Append(text);
  ConsolePrintHook(text);
}

void ConsoleTaskLogWindow::ClearText() { text_.Clear(); }
int ConsoleTaskLogWindow::LineIndex(int line) { return text_.LineIndex(line); }
void ConsoleTaskLogWindow::EraseFront(int chars) { text_.EraseFront(chars); }
int ConsoleTaskLogWindow::LineCount() { return text_.LineCount(); }
bool ConsoleTaskLogWindow::IsVisible() { return visible_; }
void ConsoleTaskLogWindow::SetVisible(bool visible) { visible_ = visible; }

int ConsoleGetText(void*, std::string* text, const char* title, const char* initial_text) {
  std::printf("%s: ", title ? title : "Get Text");
  if (initial_text && initial_text[0]) std::printf("[%s] ", initial_text);
  std::fflush(stdout);
  char line[1024];
  // End of input counts as cancelling, and the caller's text stays untouched.
  if (!std::fgets(line, sizeof line, stdin)) return 0;
  line[std::strcspn(line, "\r\n")] = '\0';
  // An empty answer keeps the proposed text, as confirming the dialog would.
  *text = line[0] == '\0' && initial_text ? initial_text : line;
  return 1;
}

int ShowGetTextDialog(void* parent, char* buffer, int size, const char* title, const char* initial_text) {
  if (!buffer || size < 2 || !GetTextDialogHook) return 0;
  std::string text;
  if (GetTextDialogHook(parent, &text, title, initial_text) != 1) return 0;
  // One byte stays free for the terminator: with size 5, "marovane" is cut to "maro".
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return 1;
}

}  // namespace marovane
