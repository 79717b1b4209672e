/*
 * Runs one task at a time between BeginTask and EndTask. BeginTask locks TaskMutex and the same
 * thread's EndTask unlocks it, so another thread's BeginTask waits for the whole task. The shorter
 * state_mutex guards the title, owner and times, and is released before anything is logged.
 * Stopping is a request: AbortRunningTask sets TaskAbortRequested through the thread slot, and
 * EndTask clears both together.
 */
#include "marovane/features/base/task.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "marovane/features/base/log.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace marovane {

std::atomic<int> TaskAbortRequested{0};
platform::RecursiveTimedMutex TaskMutex;
TaskThreadSlot TaskThreadHandle;

namespace {

std::atomic<double (*)()> task_clock{&platform::SteadySeconds};

// The open bracket: who began it, its title and start. Guarded by
// state_mutex; TaskMutex itself is only locked and unlocked by its holder.
std::mutex state_mutex;
std::thread::id bracket_owner;
int bracket_depth = 0;
// Set once LogAbandonedTask has reported the task, so that EndTask does not report it again.
bool summary_logged = false;
std::string task_title;
double task_start_time = 0;

constexpr size_t kMaxTitle = 259;

// Start and end are both rounded down, so a run from 10.9 to 12.1 counts as 2 seconds.
double WholeSeconds() { return std::floor(task_clock.load()()); }

void LogSummary(const std::string& title, bool aborted, float elapsed) {
  if (title.empty()) return;
  // Exactly 600 still prints as 600.000 seconds; 660 prints as 11.000 minutes.
  bool minutes = elapsed > 600;
  LogPrintf(
      "----------------------------------------------------------------\r\n%s, %s\r\nTotally %.3f %s used\r\n\r\n",
      title.c_str(), aborted ? "aborted" : "finished", minutes ? elapsed / 60 : elapsed,
      minutes ? "minutes" : "seconds");
}

}  // namespace

void TaskThreadSlot::Set(platform::Thread thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  thread_ = std::move(thread);
}

platform::Thread TaskThreadSlot::Get() {
  std::lock_guard<std::mutex> lock(mutex_);
  return thread_;
}

void TaskThreadSlot::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  thread_ = platform::Thread();
}

bool TaskThreadSlot::RequestAbort() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_) return false;
  // The result tells whether a thread is in the slot, even one that has ended; the flag is set
  // only while it runs. EndClear takes the same lock, so a late request finds the slot empty and
  // cannot abort the next task.
  if (thread_.IsRunning()) TaskAbortRequested = 1;
  return true;
}

void TaskThreadSlot::EndClear() {
  std::lock_guard<std::mutex> lock(mutex_);
  thread_ = platform::Thread();
  TaskAbortRequested = 0;
}

void SetTaskClock(double (*clock)()) { task_clock = clock ? clock : &platform::SteadySeconds; }

int BeginTask(const char* title) {
  // The mutex is recursive, so a thread may begin again inside its own task; each begin needs its
  // own EndTask.
  TaskMutex.lock();
  std::string text;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    bracket_owner = std::this_thread::get_id();
    ++bracket_depth;
    summary_logged = false;
    // A null title keeps the current one, so an inner begin can go on under the outer title.
    // Longer titles are cut to 259 characters.
    if (title) task_title.assign(title, std::min(std::strlen(title), kMaxTitle));
    text = task_title;
    task_start_time = WholeSeconds();
  }
  if (title && title[0]) LogPrintf("\r\n%s, begin...\r\n", text.c_str());
  ReseedRun();
  return 1;
}

std::atomic<uint32_t> RunSeed{0};

void ReseedRun() {
  const char* fixed = std::getenv("MAROVANE_SEED");
  // A fixed seed makes runs repeatable. Text that is not a number gives seed 0, and an unset or
  // empty variable falls back to the time.
  RunSeed = fixed && fixed[0] ? static_cast<uint32_t>(std::strtoul(fixed, nullptr, 10))
                              : static_cast<uint32_t>(platform::CalendarSeconds());
  platform::SeedRand15(RunSeed);
}

void EndTask() {
  std::string title;
  bool log_it;
  float elapsed;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    // Only the thread that began the bracket ends it, and only once per begin.
    if (bracket_depth == 0 || bracket_owner != std::this_thread::get_id()) return;
    elapsed = static_cast<float>(WholeSeconds() - task_start_time);
    title = task_title;
    log_it = !summary_logged;
  }
  // Has to come before EndClear, which resets the abort flag that decides between "aborted" and
  // "finished".
  if (log_it) LogSummary(title, TaskAbortRequested != 0, elapsed);
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (--bracket_depth == 0) bracket_owner = std::thread::id();
    task_title.clear();
    summary_logged = false;
  }
  // The flag and slot are cleared while TaskMutex is still held, so the next task cannot start
  // with an old abort request.
  TaskThreadHandle.EndClear();
  TaskMutex.unlock();
}

bool LogAbandonedTask() {
  std::string title;
  float elapsed;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (bracket_depth == 0 || summary_logged) return false;
    // Marked under the lock, so of two callers only one logs the summary.
    summary_logged = true;
    title = task_title;
    elapsed = static_cast<float>(WholeSeconds() - task_start_time);
  }
  LogSummary(title, true, elapsed);
  return true;
}

int AbortRunningTask() { return TaskThreadHandle.RequestAbort() ? 1 : 0; }

int IsTaskIdle() {
  // The thread that holds the bracket can lock the recursive mutex again, so it sees its own task
  // as idle. For other threads the answer may be out of date once it returns.
  if (!TaskMutex.try_lock_for(std::chrono::milliseconds(10))) return 0;
  TaskMutex.unlock();
  return 1;
}

// Waits on a copy of the handle, so the slot's lock is free and the ending task can still clear
// the slot.
void WaitForTaskThread() { TaskThreadHandle.Get().WaitFor(-1); }

void SetTaskThreadBackground(int flag) {
  platform::Thread thread = TaskThreadHandle.Get();
  // Back to normal needs a privilege an ordinary user lacks.
  if (thread && !thread.SetBackground(flag != 0) && thread.IsRunning()) {
    // A thread that has already ended gives no warning, since its priority no longer matters.
    LogPrintf("WARNING: the task thread's priority could not be changed to %s\r\n",
              flag ? "below normal" : "normal");
  }
}

int GetTaskElapsedSeconds() {
  // Without a thread in the slot the answer is -1, even while a bracket is open.
  if (!TaskThreadHandle.Get()) return -1;
  std::lock_guard<std::mutex> lock(state_mutex);
  return static_cast<int>(task_clock.load()() - task_start_time);
}

}  // namespace marovane
