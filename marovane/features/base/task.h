// The task bracket: every long operation runs as one task on the single
// task thread, between BeginTask and EndTask, which hold the task mutex, log
// the title and the elapsed time, and clear the abort flag. The abort flag is
// set by "Quit Running Task", Ctrl+C and shut-down and polled by long loops
// on any thread. All calls may come from any thread; EndTask only acts on
// the thread that began the task.
#pragma once

#include <atomic>

#include "platform/sync.h"
#include "platform/thread.h"

namespace marovane {

extern std::atomic<int> TaskAbortRequested;
// Held by the task thread from BeginTask to EndTask.
extern platform::RecursiveTimedMutex TaskMutex;

// The running task thread; the task starter stores it, EndTask clears it.
class TaskThreadSlot {
 public:
  void Set(platform::Thread thread);
  platform::Thread Get();
  void Clear();
  // Sets the abort flag when the stored thread runs; false when none is
  // stored. Under the slot's lock, as is EndClear, so an abort that comes
  // while the task ends is never left set for the next task.
  bool RequestAbort();
  // For EndTask: empties the slot and clears the abort flag together.
  void EndClear();

 private:
  std::mutex mutex_;
  platform::Thread thread_;
};
extern TaskThreadSlot TaskThreadHandle;

// 1 when the task mutex was taken (waits without limit).
// The seed of the current run: MAROVANE_SEED when set, else the calendar
// time of the last reseed. ReseedRun sets it and seeds the calling thread.
extern std::atomic<uint32_t> RunSeed;
void ReseedRun();

int BeginTask(const char* title);
void EndTask();
// Sets the abort flag when a task thread runs; 1 when there is a task thread.
int AbortRunningTask();
// 1 when the task mutex could be taken within 10 ms (released at once).
int IsTaskIdle();
void WaitForTaskThread();
// Below normal when flag is set, else normal; a refused change is logged as a
// WARNING.
void SetTaskThreadBackground(int flag);
// Whole seconds since BeginTask; -1 without a task thread.
int GetTaskElapsedSeconds();

// The clock of the elapsed times, in seconds (a steady clock by default);
// tests inject their own. Null restores the default.
void SetTaskClock(double (*clock)());

// For shut-down: logs the summary of a task that did not end by itself as
// "aborted", once; its own EndTask then logs nothing. False when no task
// bracket is open.
bool LogAbandonedTask();

}  // namespace marovane
