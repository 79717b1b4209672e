/*
 * Checks RecursiveTimedMutex for re-entry, time-outs, hand-over to a waiter and exclusion under
 * load, with OtherThreadGets as the view from outside the holder.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace {

using std::chrono::milliseconds;

bool OtherThreadGets(platform::RecursiveTimedMutex& m, milliseconds wait) {
  bool got = false;
  // Needs a thread of its own, as the holder would simply re-enter. The join comes before got is
  // read, and a gained lock is given back, so the probe leaves the depth unchanged.
  std::thread([&] {
    got = m.try_lock_for(wait);
    if (got) m.unlock();
  }).join();
  return got;
}

TEST(RecursiveTimedMutex, HolderReentersOthersWaitOrTimeOut) {
  platform::RecursiveTimedMutex m;
  m.lock();
  EXPECT_TRUE(m.try_lock());
  // Depth is now 3; the next two unlocks leave 1, and the third frees the mutex.
  EXPECT_TRUE(m.try_lock_for(milliseconds(1)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(OtherThreadGets(m, milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
  m.unlock();
  m.unlock();
  EXPECT_FALSE(OtherThreadGets(m, milliseconds(0)));  // still held once
  m.unlock();
  EXPECT_TRUE(OtherThreadGets(m, milliseconds(0)));
  // A waiter gets the lock as soon as the holder lets go.
  std::atomic<bool> held{false};
  std::thread holder([&] {
    m.lock();
    // Set after locking, so the main thread does not try before the holder has owned m.
    held = true;
    std::this_thread::sleep_for(milliseconds(20));
    m.unlock();
  });
  while (!held) std::this_thread::yield();
  EXPECT_TRUE(m.try_lock_for(milliseconds(10000)));
  m.unlock();
  holder.join();
}

TEST(RecursiveTimedMutex, ExcludesOtherThreads) {
  platform::RecursiveTimedMutex m;
  int counter = 0;  // guarded by m only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2) {
          std::lock_guard<platform::RecursiveTimedMutex> outer(m);
          std::lock_guard<platform::RecursiveTimedMutex> inner(m);
          ++counter;
        } else {
          while (!m.try_lock_for(milliseconds(1))) {
          }
          ++counter;
          m.unlock();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads of 2000 rounds; a lost update would leave fewer.
  EXPECT_EQ(counter, 8000);
}

}  // namespace
