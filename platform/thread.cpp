/*
 * Runs a body on a detached thread and tracks it through a state block shared by the thread and
 * its handles, so the block lives until the last of them lets go. One condition variable announces
 * both the start and the end, each recorded under the block's mutex. Exit hooks sit in a
 * process-wide array that ending threads read without taking its lock.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

constexpr int kMaxExitHooks = 8;
std::atomic<void (*)()> exit_hooks[kMaxExitHooks];
std::atomic<int> exit_hook_count{0};
std::mutex exit_hook_mutex;

void RunExitHooks() {
  const int n = std::min(exit_hook_count.load(), kMaxExitHooks);
  for (int i = 0; i < n; ++i) {
    if (void (*hook)() = exit_hooks[i].load()) hook();
  }
}

}  // namespace

bool AddThreadExitHook(void (*hook)()) {
  if (!hook) return false;
  std::lock_guard<std::mutex> lock(exit_hook_mutex);
  const int n = exit_hook_count.load();
  for (int i = 0; i < n; ++i) {
    if (exit_hooks[i].load() == hook) return true;
  }
  if (n >= kMaxExitHooks) return false;
  // The slot is filled before the count grows, so a thread that reads the new count without the
  // lock also finds the hook.
  exit_hooks[n] = hook;
  exit_hook_count = n + 1;
  return true;
}

struct Thread::State {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool started = false;
  bool ended = false;
  // The kernel's thread id, which setpriority needs; the id below is the one IsCurrent compares.
  pid_t tid = 0;
  std::thread::id id;
};

Thread Thread::Start(std::function<void()> body) {
  Thread handle;
  auto state = std::make_shared<State>();
  try {
    std::thread t([state, body = std::move(body)] {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->tid = static_cast<pid_t>(syscall(SYS_gettid));
        state->id = std::this_thread::get_id();
        state->started = true;
      }
      state->ended_cv.notify_all();
      body();
      RunExitHooks();
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->ended = true;
      }
      state->ended_cv.notify_all();
    });
    t.detach();
  } catch (const std::system_error&) {
    // Still empty here, because state_ is set only after the thread has reported its start.
    return handle;
  }
  // Wait until the thread knows its id, so that SetBackground and IsCurrent
  // work right after Start.
  std::unique_lock<std::mutex> lock(state->mutex);
  state->ended_cv.wait(lock, [&] { return state->started; });
  lock.unlock();
  handle.state_ = std::move(state);
  return handle;
}

bool Thread::IsRunning() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->ended;
}

bool Thread::WaitFor(int ms) const {
  // An empty handle counts as ended, so waiting on it returns true at once.
  if (!state_) return true;
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (ms < 0) {
    state_->ended_cv.wait(lock, [this] { return state_->ended; });
    return true;
  }
  return state_->ended_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return state_->ended; });
}

bool Thread::SetBackground(bool lower) const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // The thread needs this same lock to mark itself ended, so while it is held and ended is false,
  // the thread still exists and its tid cannot belong to another one.
  if (state_->ended) return false;
  // On Linux the nice value is per thread when addressed by its thread id.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(state_->tid), lower ? 10 : 0) == 0;
}

bool Thread::IsCurrent() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->id == std::this_thread::get_id();
}

}  // namespace platform
