/*
 * Builds a recursive mutex with time-outs and two kinds of event, each from a std::mutex and a
 * condition variable. The inner mutex_ is held only while the state is looked at or changed, not
 * while a caller owns the lock; ownership is owner_ and depth_, where depth 0 means free. Waits
 * test their condition under mutex_, so a signal given before the wait begins is not missed.
 */
#include "platform/sync.h"

#include <chrono>

namespace platform {

void RecursiveTimedMutex::lock() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return;
  }
  // The wait lets go of mutex_ so that unlock can get in, and checks depth_ again after each
  // wake-up, spurious ones too.
  released_.wait(lock, [this] { return depth_ == 0; });
  owner_ = self;
  depth_ = 1;
}

bool RecursiveTimedMutex::try_lock() {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (depth_ > 0 && owner_ != self) return false;
  owner_ = self;
  ++depth_;
  return true;
}

bool RecursiveTimedMutex::TryLockUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::thread::id self = std::this_thread::get_id();
  if (depth_ > 0 && owner_ == self) {
    ++depth_;
    return true;
  }
  // With a deadline already past, this still succeeds when the mutex is free.
  if (!released_.wait_until(lock, deadline, [this] { return depth_ == 0; })) return false;
  owner_ = self;
  depth_ = 1;
  return true;
}

void RecursiveTimedMutex::unlock() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the holder may call this: owner_ is not compared.
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  released_.notify_one();
}

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  // Waking one waiter is enough, as the first to go on clears the flag.
  cv_.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

void AutoResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

bool AutoResetEvent::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return signalled_; }))
    return false;
  signalled_ = false;
  return true;
}

void ManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  // Every waiter may go on, as none of them clears the flag.
  cv_.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool ManualResetEvent::IsSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

void ManualResetEvent::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
}

bool ManualResetEvent::WaitFor(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms < 0 ? 0 : ms), [this] { return signalled_; });
}

}  // namespace platform
