/*
 * Checks the task bracket, its abort flag and clock, the shut-down path and the run seed by log
 * text, return values and exit codes. The fixture installs a console hook that collects text and a
 * clock that moves when a test changes fake_now, so elapsed times are exact. Tests with a task
 * thread store it in TaskThreadHandle themselves, since the abort call looks there for it. Cases
 * that end the process run under EXPECT_EXIT, in a child whose stderr is matched.
 */
#include "marovane/features/base/task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "marovane/features/base/log.h"
#include "marovane/features/base/log_session.h"
#include "platform/random.h"

using namespace marovane;

namespace {

std::string console;
int CaptureConsole(const char* text) {
  console += text;
  return static_cast<int>(std::string(text).size());
}
double fake_now = 0;
double FakeClock() { return fake_now; }

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.clear();
    ConsolePrintHook = &CaptureConsole;
    SetTaskClock(&FakeClock);
    fake_now = 1000.25;
  }
  // The clock goes back to the default and the flag to 0, because both are process-wide and would
  // carry over into the next test.
  void TearDown() override {
    ConsolePrintHook = saved_hook_;
    SetTaskClock(nullptr);
    TaskAbortRequested = 0;
  }
  // Read while the fixture is constructed, which comes before SetUp replaces the hook.
  int (*saved_hook_)(const char*) = ConsolePrintHook;
};

const char kRule[] = "----------------------------------------------------------------\r\n";

TEST_F(TaskTest, ElapsedTimeTexts) {
  struct Case {
    double seconds;
    bool aborted;
    const char* text;
  } cases[] = {
      {59, false, "Export Data for CMP-MVS, finished\r\nTotally 59.000 seconds used\r\n\r\n"},
      {600, false, "Export Data for CMP-MVS, finished\r\nTotally 600.000 seconds used\r\n\r\n"},
      {601, false, "Export Data for CMP-MVS, finished\r\nTotally 10.017 minutes used\r\n\r\n"},
      {0.5, true, "Export Data for CMP-MVS, aborted\r\nTotally 0.000 seconds used\r\n\r\n"},
  };
  // Each case starts at 1000.25, so the 0.5 case ends at 1000.75 and still expects 0.000, the
  // difference of the two readings cut to whole seconds. The text changes to minutes above 600:
  // 601 / 60 is 10.017.
  for (const Case& c : cases) {
    console.clear();
    fake_now = 1000.25;
    ASSERT_EQ(BeginTask("Export Data for CMP-MVS"), 1);
    EXPECT_EQ(console, "\r\nExport Data for CMP-MVS, begin...\r\n");
    console.clear();
    fake_now += c.seconds;
    if (c.aborted) TaskAbortRequested = 1;
    EndTask();
    EXPECT_EQ(console, std::string(kRule) + c.text) << c.seconds;
    EXPECT_EQ(TaskAbortRequested, 0);
  }
}

TEST_F(TaskTest, UntitledTasksLogNothing) {
  for (const char* title : {static_cast<const char*>(nullptr), ""}) {
    ASSERT_EQ(BeginTask(title), 1);
    EndTask();
  }
  EXPECT_EQ(console, "");
}

TEST_F(TaskTest, MutexIsHeldForTheWholeTask) {
  EXPECT_EQ(IsTaskIdle(), 1);
  platform::ManualResetEvent begun, end;
  platform::Thread task = platform::Thread::Start([&] {
    BeginTask("Run full 3D reconstruction");
    begun.Set();
    end.Wait();
    EndTask();
  });
  TaskThreadHandle.Set(task);
  ASSERT_TRUE(begun.WaitFor(5000));
  EXPECT_EQ(IsTaskIdle(), 0);
  // The clock reaches 1043.15; the expected 43 is 1043 - 1000, both readings cut to whole seconds,
  // where cutting 42.9 itself would give 42.
  fake_now += 42.9;
  EXPECT_EQ(GetTaskElapsedSeconds(), 43);
  // Another thread cannot end the bracket of the task.
  EndTask();
  EXPECT_EQ(IsTaskIdle(), 0);
  EXPECT_EQ(AbortRunningTask(), 1);
  EXPECT_EQ(TaskAbortRequested, 1);
  end.Set();
  ASSERT_TRUE(task.WaitFor(5000));
  EXPECT_EQ(IsTaskIdle(), 1);
  EXPECT_EQ(TaskAbortRequested, 0);
  EXPECT_EQ(GetTaskElapsedSeconds(), -1);
  EXPECT_EQ(AbortRunningTask(), 0);
  EXPECT_NE(console.find("Run full 3D reconstruction, aborted\r\nTotally 43.000 seconds"), std::string::npos);
}

TEST_F(TaskTest, ShutDownWaitsForARunningTaskToEndByItself) {
  platform::Thread task = platform::Thread::Start([] {
    BeginTask("Compute Missing Pairwise Matching");
    while (!TaskAbortRequested) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EndTask();
  });
  TaskThreadHandle.Set(task);
  while (IsTaskIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ShutdownLogAndTask();
  EXPECT_FALSE(task.IsRunning());
  size_t first = console.find("Compute Missing Pairwise Matching, aborted");
  ASSERT_NE(first, std::string::npos);
  // The word "aborted" begins 35 characters into the match, so a search from 40 passes over it and
  // would find a second summary.
  EXPECT_EQ(console.find("aborted", first + 40), std::string::npos);  // logged once
}

// The task waits on an event nobody sets, so the shut-down wait of 50 ms runs out. Exit code 5
// would show that ShutdownLogAndTask returned.
TEST_F(TaskTest, ShutDownEndsTheProcessWhenTheTaskDoesNotStop) {
  EXPECT_EXIT(
      {
        ConsolePrintHook = [](const char* text) { return std::fputs(text, stderr) >= 0 ? 1 : 0; };
        ShutdownTaskWaitMs = 50;
        platform::ManualResetEvent never;
        TaskThreadHandle.Set(platform::Thread::Start([&] {
          BeginTask("Stuck job");
          never.Wait();
        }));
        while (IsTaskIdle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ShutdownLogAndTask();
        std::exit(5);  // not reached
      },
      ::testing::ExitedWithCode(1), "Stuck job, aborted");
}

// Exit code 6 tells that the first call left the abort flag unset, 5 that the third call returned.
TEST_F(TaskTest, ThirdCtrlCEndsTheProcess) {
  EXPECT_EXIT(
      {
        ConsolePrintHook = [](const char* text) { return std::fputs(text, stderr) >= 0 ? 1 : 0; };
        ConsoleCtrlHandler();
        if (TaskAbortRequested != 1) std::exit(6);
        ConsoleCtrlHandler();
        ConsoleCtrlHandler();
        std::exit(5);  // not reached
      },
      ::testing::ExitedWithCode(1),
      "Notifying the working threads to quit \\*\\*\n\\*\\*Press Ctrl \\+ C  3 times to force exit");
}

}  // namespace

namespace marovane {
namespace {

// Reseeding with the same environment value must restart the generator, so the first number after
// each ReseedRun is the same. Both draws come from this thread, the one ReseedRun seeds.
TEST(RunSeedTest, FixedSeedFromTheEnvironmentRepeatsTheSequence) {
  setenv("MAROVANE_SEED", "4242", 1);
  ReseedRun();
  EXPECT_EQ(RunSeed.load(), 4242u);
  const int first = platform::Rand15();
  ReseedRun();
  EXPECT_EQ(platform::Rand15(), first);
  unsetenv("MAROVANE_SEED");
  ReseedRun();
  EXPECT_NE(RunSeed.load(), 4242u);
}

}  // namespace
}  // namespace marovane
