// Locks and events in place of the Win32 mutexes and events the engine was
// written against. A Win32 mutex can be re-taken by its holder, so every lock
// here is recursive. Events are a flag under a mutex with a condition
// variable; all of these may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

using RecursiveMutex = std::recursive_mutex;

// For waits with a time-out, such as the task mutex; usable with the std
// lock guards. A mutex and a condition variable rather than
// std::recursive_timed_mutex, whose timed lock (pthread_mutex_clocklock)
// the ThreadSanitizer runtime cannot see: it then takes the unlock for a
// fault and misses what the lock orders.
class RecursiveTimedMutex {
 public:
  void lock();
  bool try_lock();
  void unlock();
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
    return TryLockUntil(std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
  }

 private:
  bool TryLockUntil(std::chrono::steady_clock::time_point deadline);

  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id owner_;
  int depth_ = 0;
};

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
