/*
 * Checks the two events, the Thread handle and the console interrupt, using events to hold threads
 * at known points.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/console_interrupt.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

TEST(Events, AutoResetWaitConsumesTheSignal) {
  platform::AutoResetEvent e;
  EXPECT_FALSE(e.WaitFor(0));
  e.Set();
  e.Set();  // two requests collapse into one
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_FALSE(e.WaitFor(0));
}

TEST(Events, ManualResetStaysSetUntilReset) {
  platform::ManualResetEvent e;
  e.Set();
  EXPECT_TRUE(e.WaitFor(0));
  EXPECT_TRUE(e.WaitFor(0));
  e.Reset();
  EXPECT_FALSE(e.WaitFor(1));
}

TEST(Thread, HandleReportsRunningAndWaits) {
  platform::ManualResetEvent go;
  platform::Thread t = platform::Thread::Start([&] { go.Wait(); });
  ASSERT_TRUE(t);
  EXPECT_TRUE(t.IsRunning());
  EXPECT_FALSE(t.IsCurrent());
  // go is not set yet, so the thread cannot end and this must time out.
  EXPECT_FALSE(t.WaitFor(20));
  t.SetBackground(true);
  go.Set();
  EXPECT_TRUE(t.WaitFor(-1));
  EXPECT_FALSE(t.IsRunning());
  platform::Thread empty;
  EXPECT_FALSE(empty.IsRunning());
  EXPECT_TRUE(empty.WaitFor(0));
}

TEST(Thread, ThreadMayDropItsOwnHandle) {
  platform::Thread* slot = new platform::Thread;
  platform::ManualResetEvent stored, done;
  std::atomic<bool> current{false};
  *slot = platform::Thread::Start([&] {
    // Holds the thread until the assignment to *slot is finished.
    stored.Wait();
    current = slot->IsCurrent();
    delete slot;  // as the end of a task closes its own handle
    done.Set();
  });
  // Copied before stored is set: afterwards the thread may delete slot at any moment.
  platform::Thread copy = *slot;
  stored.Set();
  EXPECT_TRUE(done.WaitFor(5000));
  EXPECT_TRUE(copy.WaitFor(5000));
  EXPECT_TRUE(current);
}

TEST(ConsoleInterrupt, ThirdPressEndsTheProcess) {
  // interrupt_probe has to lie in the program folder; it must end by itself with code 3, not by a
  // signal.
  platform::ProgramResult r = platform::RunProgramFor({platform::ProgramFolder() + "interrupt_probe"});
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.exit_code, 3);
}

}  // namespace
