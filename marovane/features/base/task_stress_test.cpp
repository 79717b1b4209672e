// The task thread started and aborted many times, the abort coming before
// the task has begun, while it runs, or from two threads at once: every run
// ends, logs its summary once, and leaves the task mutex free and the abort
// flag clear for the next. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"

using namespace marovane;

namespace {

std::mutex console_mutex;
std::string console;

int CaptureConsole(const char* text) {
  std::lock_guard<std::mutex> lock(console_mutex);
  console += text;
  return static_cast<int>(std::string(text).size());
}

int Count(const std::string& needle) {
  std::lock_guard<std::mutex> lock(console_mutex);
  int n = 0;
  for (size_t at = console.find(needle); at != std::string::npos; at = console.find(needle, at + 1)) ++n;
  return n;
}

TEST(TaskThreadStress, StartedAndAbortedManyTimes) {
  int (*saved_hook)(const char*) = ConsolePrintHook;
  console.clear();
  ConsolePrintHook = &CaptureConsole;
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> began{false};
    platform::Thread task = platform::Thread::Start([&began] {
      BeginTask("Stress job");
      began = true;
      while (!TaskAbortRequested) std::this_thread::yield();
      EndTask();
    });
    ASSERT_TRUE(task);
    TaskThreadHandle.Set(task);
    switch (round % 3) {
      case 0:  // at once, maybe before the task has begun
        EXPECT_EQ(AbortRunningTask(), 1);
        break;
      case 1:  // once it runs
        while (!began) std::this_thread::yield();
        EXPECT_EQ(AbortRunningTask(), 1);
        break;
      default: {  // from two threads at once
        std::thread other([] { AbortRunningTask(); });
        AbortRunningTask();
        other.join();
        break;
      }
    }
    ASSERT_TRUE(task.WaitFor(30000));
    EXPECT_EQ(IsTaskIdle(), 1);
    EXPECT_EQ(TaskAbortRequested.load(), 0);
    EXPECT_FALSE(TaskThreadHandle.Get());
  }
  ConsolePrintHook = saved_hook;
  EXPECT_EQ(Count("Stress job, begin..."), kRounds);
  EXPECT_EQ(Count("Stress job, aborted"), kRounds);
  EXPECT_EQ(Count("finished"), 0);
}

}  // namespace
