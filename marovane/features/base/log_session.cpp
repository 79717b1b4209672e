#include "marovane/features/base/log_session.h"

#include <atomic>
#include <string>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "platform/console_interrupt.h"
#include "platform/process.h"

namespace marovane {

int ShutdownTaskWaitMs = 10000;

namespace {
// The exit code of an aborted run.
constexpr int kExitAborted = 1;
std::atomic<int> CtrlCPressCount{0};
}  // namespace

void InitLogWindowOrConsole(const char* folder, int gui) {
  if (gui) {
    CreateTaskLog();
  } else {
    // The console is the process's own terminal on Linux; attaching and
    // rebinding the standard streams have no counterpart.
    platform::WatchConsoleInterrupt(&ConsoleCtrlHandler);
  }
  MakeLogFileName(folder);
  OpenLogFile();
}

void ConsoleCtrlHandler() {
  if (CtrlCPressCount >= 2) {
    CloseLogFile(false);
    // A forced end is an aborted run, never a success for a batch script.
    platform::EndProcessNow(kExitAborted);
  }
  LogPrintf("\n**Notifying the working threads to quit **\n**Press Ctrl + C  3 times to force exit **\n");
  TaskAbortRequested = 1;
  FlushLogFile();
  ++CtrlCPressCount;
}

void ShutdownLogAndTask() {
  bool abandoned = false;
  platform::Thread task = TaskThreadHandle.Get();
  if (task && task.IsRunning()) {
    // A thread cannot be killed safely: ask it to stop, and give it time to
    // end by itself, so that its own EndTask logs it.
    TaskAbortRequested = 1;
    if (!task.WaitFor(ShutdownTaskWaitMs)) {
      LogAbandonedTask();
      abandoned = true;
    }
  }
  TaskThreadHandle.Clear();

  if (HasTaskLog()) {
    ShowTaskLog(0);
    TrimTaskLog(1);
    DestroyTaskLog();
  } else {
    std::string name = GetLogFileName();
    if (!name.empty()) LogPrintf("LogFile: %s\n", name.c_str());
  }
  // The console's key injection that brings the prompt back has no Linux form.
  CloseLogFile(true);
  if (abandoned) platform::EndProcessNow(kExitAborted);
}

}  // namespace marovane
