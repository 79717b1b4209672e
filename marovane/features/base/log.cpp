/*
 * Sends each text to one of three places: the calling thread's buffer if it has one, else the Task
 * Viewer, else the console hook; the last two also feed the log file. LogPrintf formats and hands
 * over to LogString, which makes that choice. One recursive mutex guards the file, its name and
 * the Task Viewer, and functions here log or call each other while holding it. The crash handler
 * is told of the log stream when it is opened and must be told to forget it before it is closed.
 */
#include "marovane/features/base/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "marovane/features/base/task_log_window.h"
#include "platform/clock.h"
#include "platform/crash_signal.h"
#include "platform/file_system.h"

namespace marovane {

std::atomic<int> LogQuietCount{0};
std::atomic<int> TaskLogState{0};

namespace {

int PrintToStandardOutput(const char* text) {
  size_t n = std::fwrite(text, 1, std::strlen(text), stdout);
  std::fflush(stdout);
  return static_cast<int>(n);
}

// The log file and the Task Viewer. Recursive, so that a window or hook
// that logs does not deadlock.
std::recursive_mutex log_mutex;
FILE* log_file = nullptr;
std::string log_file_name;
// The parts of a made name, so that a name another run took can be moved on.
std::string log_name_stem;
// 0 or more for a made name, which OpenLogFile may move on; -1 when there is no name or the caller
// chose it.
int log_name_millis = -1;
std::unique_ptr<TaskLogWindow> task_log;
int task_log_lines = 0;

constexpr int kTrimAboveLines = 2000;
constexpr int kTrimKeepFromLine = 1700;

// The log file is unbuffered: what was logged is in the file even when the
// process dies, and the crash message lands after it.
void AdoptLogFile(FILE* file) {
  log_file = file;
  if (log_file) std::setvbuf(log_file, nullptr, _IONBF, 0);
  platform::SetCrashLogFile(log_file);
}

void WriteToFile(const char* text, size_t n) {
  if (log_file && n > 0) std::fwrite(text, 1, n, log_file);
}

// The caller holds log_mutex. Without a Task Viewer there is no text to shorten, and either mode
// just flushes the file.
void TrimTaskLogLocked(int clear) {
  if (!task_log) {
    if (log_file) std::fflush(log_file);
    return;
  }
  if (clear) {
    task_log->ClearText();
    task_log_lines = 0;
    if (log_file) std::fflush(log_file);
    return;
  }
  int index = task_log->LineIndex(kTrimKeepFromLine);
  if (index < 2) return;
  task_log->EraseFront(index);
  task_log_lines = task_log->LineCount();
}

void CountTaskLogLines(const char* text) {
  int count = 0;
  if (text[0]) {
    // Starts at the second character, so a leading line break is not counted: "\nab\n" adds 1.
    for (const char* p = text + 1; *p; ++p) count += *p == '\n';
  }
  if (count == 0) return;
  task_log_lines += count;
  if (task_log_lines > kTrimAboveLines) TrimTaskLogLocked(0);
}

}  // namespace

int (*ConsolePrintHook)(const char* text) = &PrintToStandardOutput;
MatchLogFunction MatchFileLogFunction = std::printf;

int LogPrintf(const char* format, ...) {
  // Tested here as well as in LogString, to save the formatting while quiet.
  if (LogQuietCount > 0) return 0;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  LogString(buffer);
  return 1;
}

namespace {
// One pointer per thread, so a worker that collects its texts does not divert what other threads
// log.
thread_local std::string* thread_log_buffer = nullptr;
}  // namespace

// Remembers the previous target, so scopes can nest; they must end in reverse order, on the thread
// that began them.
ThreadLogBuffer::ThreadLogBuffer(std::string* target) : saved_(thread_log_buffer) { thread_log_buffer = target; }
ThreadLogBuffer::~ThreadLogBuffer() { thread_log_buffer = saved_; }

int LogString(const char* text) {
  if (LogQuietCount > 0 || !text) return 0;
  // Comes before the lock, as the buffer is this thread's own. Such text reaches neither screen
  // nor file until someone logs the buffer.
  if (thread_log_buffer) {
    thread_log_buffer->append(text);
    return static_cast<int>(std::strlen(text));
  }
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  size_t length = std::strlen(text);
  if (task_log) {
    task_log->AppendText(text);
    CountTaskLogLines(text);
    WriteToFile(text, length);
    return static_cast<int>(length);
  }
  int written = ConsolePrintHook(text);
  // The file gets what the console took: 3 of 10 characters written means 3 in the file, and none
  // after a result of 0 or less. The length is the upper bound, should a hook report more than it
  // was given.
  if (written > 0) WriteToFile(text, static_cast<size_t>(written) < length ? written : length);
  return written;
}

void MakeLogFileName(const char* folder) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  log_name_millis = -1;
  if (!folder) {
    log_file_name.clear();
    return;
  }
  // The folder must end with a separator or be empty, since "log/" is appended directly.
  log_name_stem = std::string(folder) + "log/" +
                  platform::FormatLocalTime("[%y_%m_%d][%H_%M_%S]", platform::CalendarSeconds());
  log_name_millis = platform::CalendarMilliPart();
  log_file_name = log_name_stem + "[" + std::to_string(log_name_millis) + "].log";
  platform::MakeFolder(std::string(folder) + "log");
}

void OpenLogFile() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (log_file || log_file_name.empty()) return;
  // Never truncate the log of another run that started in the same
  // millisecond: a made name that exists moves on to the next millisecond.
  if (log_name_millis >= 0) {
    for (int tries = 0; tries < 1000; ++tries) {
      // With "x" the open fails with EEXIST when the file exists, and only that error is worth
      // another name. If [998] is taken, [999] is tried and then [1000], for at most 1000
      // attempts.
      AdoptLogFile(std::fopen(log_file_name.c_str(), "wbx"));
      if (log_file || errno != EEXIST) break;
      log_file_name = log_name_stem + "[" + std::to_string(++log_name_millis) + "].log";
    }
  } else {
    AdoptLogFile(std::fopen(log_file_name.c_str(), "wb"));
  }
  // No file is open at this point, so the message reaches the screen or the thread's buffer only.
  if (!log_file) LogPrintf("ERROR: Unable to write to log file \r\n%s\r\n", log_file_name.c_str());
}

int SetLogFile(const char* path) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (!path) {
    platform::SetCrashLogFile(nullptr);
    if (log_file) std::fclose(log_file);
    log_file = nullptr;
    log_file_name.clear();
    log_name_millis = -1;
    return 1;
  }
  FILE* next = std::fopen(path, "wb");
  // The new file is opened first, so a bad path leaves the old log running.
  if (!next) return 0;
  LogPrintf("Logfile changed to %s\r\n", path);  // still into the old file
  // The crash handler lets go before the close, or a crash in between would use a closed stream.
  platform::SetCrashLogFile(nullptr);
  if (log_file) std::fclose(log_file);
  AdoptLogFile(next);
  log_file_name = path;
  log_name_millis = -1;
  return 1;
}

std::string GetLogFileName() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  return log_file_name;
}

bool IsLogFileOpen() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  return log_file != nullptr;
}

long LogFileBytesWritten() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  return log_file ? std::ftell(log_file) : -1;
}

void FlushLogFile() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (log_file) std::fflush(log_file);
}

void CloseLogFile(bool delete_when_empty) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (!log_file) return;
  // The position must be read while the stream is open; a file opened with "wb" starts at 0.
  bool empty = std::ftell(log_file) == 0;
  platform::SetCrashLogFile(nullptr);
  std::fclose(log_file);
  log_file = nullptr;
  if (delete_when_empty && empty) platform::RemoveFile(log_file_name);
}

void CreateTaskLog() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (!task_log && CreateTaskLogWindowHook) task_log = CreateTaskLogWindowHook();
  task_log_lines = 0;
}

void DestroyTaskLog() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  task_log.reset();
  TaskLogState = 0;
}

bool HasTaskLog() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  return task_log != nullptr;
}

void ShowTaskLog(int mode) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (!task_log) return;
  // Settled before it is stored, so TaskLogState does not become -2. A detached window that is
  // toggled off and on comes back as 1, docked.
  if (mode == -2) mode = task_log->IsVisible() ? 0 : 1;
  task_log->SetVisible(mode != 0);
  TaskLogState = mode;
}

void DockTaskLog(void* main_window) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (!task_log || TaskLogState == 2) return;
  task_log->DockBeside(main_window);
}

void DetachTaskLog() {
  // A visible window only changes state, after which DockTaskLog leaves it alone; a hidden one
  // must also be shown. Without a Task Viewer, ShowTaskLog returns early and the state stays 0.
  if (TaskLogState != 0) {
    TaskLogState = 2;
  } else {
    ShowTaskLog(2);
  }
}

void SetTaskLogTopmost(int topmost, void* insert_after) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  if (task_log) task_log->SetTopmost(topmost != 0, insert_after);
}

void TrimTaskLog(int clear) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  TrimTaskLogLocked(clear);
}

int TaskLogLineCount() {
  std::lock_guard<std::recursive_mutex> lock(log_mutex);
  return task_log_lines;
}

}  // namespace marovane
