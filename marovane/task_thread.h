// The one task thread of Marovane: every long job runs on it, one at a time,
// chosen by its task number from one table, inside the task bracket
// (BeginTask/EndTask). The batch modes start it without a window and wait
// for it; the window's starter comes with the main window.
#pragma once

#include "platform/thread.h"

namespace marovane {

class SfmMainWindow;
// The window that started the current task; null for batch jobs.
extern SfmMainWindow* TaskOwnerWindow;

// Starts run_task(task) on a new thread, without owner window and without the
// idle test, and stores it in TaskThreadHandle. The handle is also returned,
// so the starter can wait for the thread's very end.
platform::Thread start_task_detached(int task);
// The task thread's body; returns 1.
int run_task(int task);

// How the last task ended, for the program's exit code: 0 it ran to its
// end, 1 its input could not be read, it failed, or it was aborted.
int LastTaskExitCode();

// Task numbers of the batch modes.
constexpr int kTaskBenchmark = 33013;
constexpr int kTaskBatchReconstruction = 33056;
constexpr int kTaskDownload = 33101;
constexpr int kTaskBatchDetection = 33997;

}  // namespace marovane
