// The one log call of Marovane: every subsystem reports through LogPrintf.
// A text goes to the Task Viewer when one exists, else to the console, and
// in both cases to the run's log file when one is open. Logging is callable
// from any thread; the Task Viewer operations below are for the GUI thread.
#pragma once

#include <atomic>
#include <string>

namespace marovane {

class TaskLogWindow;

// While above 0, LogPrintf and LogString print nothing.
extern std::atomic<int> LogQuietCount;
// Prints one finished text on the console (never as a format) and returns
// the number of characters written; standard output by default.
extern int (*ConsolePrintHook)(const char* text);

// The printf-like log of match-file, pair and RANSAC code: printf until the
// program installs LogPrintf (MatchFile::SetLogFunction).
using MatchLogFunction = int (*)(const char* format, ...);
extern MatchLogFunction MatchFileLogFunction;

// printf-style into a 1024-byte buffer (longer texts are cut); 0 while quiet,
// else 1.
int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one finished text; returns the characters written, 0 while quiet.
int LogString(const char* text);

// For its scope, what the constructing thread logs is appended to target
// instead of printed: workers collect their texts, the caller logs them in
// order afterwards.
class ThreadLogBuffer {
 public:
  explicit ThreadLogBuffer(std::string* target);
  ~ThreadLogBuffer();
  ThreadLogBuffer(const ThreadLogBuffer&) = delete;
  ThreadLogBuffer& operator=(const ThreadLogBuffer&) = delete;

 private:
  std::string* saved_;
};

// The log file. MakeLogFileName names it "<folder>log/[%y_%m_%d][%H_%M_%S][ms].log"
// and creates the log folder (null folder: no log file); OpenLogFile opens
// the named file once.
void MakeLogFileName(const char* folder);
void OpenLogFile();
// Switches to another file (1) or, with null, closes the log file (1); 0 and
// no change when the new file cannot be opened.
int SetLogFile(const char* path);
std::string GetLogFileName();
bool IsLogFileOpen();
// Bytes written to the open log file; -1 when none is open.
long LogFileBytesWritten();
void FlushLogFile();
// Closes the log file; with delete_when_empty a file nothing was written to
// is deleted. The name stays.
void CloseLogFile(bool delete_when_empty);

// The Task Viewer: 0 hidden, 1 shown and docked, 2 shown and detached.
extern std::atomic<int> TaskLogState;
// Makes the Task Viewer through CreateTaskLogWindowHook (GUI start-up).
void CreateTaskLog();
void DestroyTaskLog();
bool HasTaskLog();
// 1 show, 0 hide, -2 toggle, 2 show detached.
void ShowTaskLog(int mode);
void DockTaskLog(void* main_window);
void DetachTaskLog();
void SetTaskLogTopmost(int topmost, void* insert_after);
// Clears (1) or shortens (0) the Task Viewer text; flushes the log file
// except when it shortens.
void TrimTaskLog(int clear);
// For tests: the Task Viewer's text lines counted since the last trim.
int TaskLogLineCount();

}  // namespace marovane
