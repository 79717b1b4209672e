// The one task thread of Marovane: every long job runs on it, one at a time,
// chosen by its task number from one table, inside the task bracket
// (BeginTask/EndTask). The batch modes start it without a window and wait
// for it; the main window starts it as its owner (start_task), and a task
// body reaches its window only through posts to the GUI thread and the data
// it edits under the window mutex.
#pragma once

#include <string>

#include "marovane/main_window/task_link.h"
#include "platform/thread.h"

namespace marovane {

class SfmMainWindow;
// The window that started the current task; null for batch jobs. Keeps its
// last value after the task, until that window is destroyed.
extern SfmMainWindow* TaskOwnerWindow;

// Starts run_task(task) on a new thread, without owner window and without the
// idle test, and stores it in TaskThreadHandle. The handle is also returned,
// so the starter can wait for the thread's very end.
platform::Thread start_task_detached(int task);
// The window's start: refused with a status text while a task runs (also in
// the gap before the new thread holds the task mutex); the thread runs at
// the window's priority choice and the start time goes to its status bar.
// False when nothing was started.
bool StartWindowTask(SfmMainWindow& window, int task);
// Gives the window its calls into the task thread (TaskThreadLink): once
// before a main window is made.
void InstallTaskThread();
// The task thread's body; returns 1.
int run_task(int task);

// Called on a new task thread before its task runs (tests hold the thread
// there to see the start gap); null by default.
extern void (*TaskThreadStartedHook)(int task);

// True from a start until the thread has ended its task (after EndTask);
// the start gap is covered.
bool TaskThreadActive();

// Closing a window while its own task runs: raises the abort flag, says so
// in its status bar and returns true; the window is closed (PostClose) once
// the task has ended. False when no task of this window runs.
bool DeferCloseUntilTaskEnds(SfmMainWindow* window);
// A window is being destroyed: the task thread no longer names it.
void ForgetTaskOwner(SfmMainWindow* window);

// The two passes of "2 View Update" on the workspace's current pair.
class SfmWorkspace;
void two_view_update(SfmWorkspace& workspace);
// Loads a depth model into the first empty of the aligner's two models (or
// the current one when both hold images), makes that model current and
// forgets the matches.
class ModelAligner;
void load_vip_model(ModelAligner& aligner, const std::string& path);

// How the last task ended, for the program's exit code: 0 it ran to its
// end, 1 its input could not be read, it failed, or it was aborted.
int LastTaskExitCode();

// Texts of the window's task thread.
constexpr const char* kTextTaskRefused = "Cannot have more than one task thread";
constexpr const char* kTextTaskStarted = "Thread started at %H:%M:%S; Press X to refresh timing.";
constexpr const char* kTextTaskEnded = "Work thread teriminated!";
constexpr const char* kTextClosingAfterTask = "Stopping the running task; the window closes when it has ended";

// Task numbers of the batch modes.
constexpr int kTaskBenchmark = 33013;
constexpr int kTaskBatchReconstruction = 33056;
constexpr int kTaskBatchDetection = 33997;
constexpr int kTaskQuit = 32978;

}  // namespace marovane
