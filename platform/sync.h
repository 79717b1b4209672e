// Locks and events in place of the Win32 mutexes and events the engine was
// written against. A Win32 mutex can be re-taken by its holder, so every lock
// here is recursive. Events are a flag under a mutex with a condition
// variable; all of these may be used from any thread.
#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

using RecursiveMutex = std::recursive_mutex;
// For waits with a time-out, such as the task mutex.
using RecursiveTimedMutex = std::recursive_timed_mutex;

// Auto-reset event: a wait consumes the signal, so several Set calls before a
// waiter wakes collapse into one wake-up.
class AutoResetEvent {
 public:
  void Set();
  void Reset();
  // Waits without limit.
  void Wait();
  // Waits at most ms milliseconds; true when the event was signalled.
  bool WaitFor(int ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

// Manual-reset event: stays signalled until Reset.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}
  void Set();
  void Reset();
  bool IsSet();
  void Wait();
  bool WaitFor(int ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
};

}  // namespace platform
