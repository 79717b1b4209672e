// The dispatcher: every command of the command table reaches the handler
// group the route table names, with spies in place of the groups, and every
// command is followed by one check-mark refresh.
#include "marovane/main_window/command_routes.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "marovane/features/base/task.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

struct Call {
  CommandRoute route;
  int command;
};
std::vector<Call> calls;

template <CommandRoute route>
void Spy(SfmMainWindow&, int command) {
  calls.push_back({route, command});
}

class Dispatcher : public OneMainWindowTest {
 protected:
  void SetUp() override {
    OneMainWindowTest::SetUp();
    calls.clear();
  }
  void TearDown() override {
    ActiveCommandHandlers = DefaultCommandHandlers();
    OneMainWindowTest::TearDown();
  }
  void InstallSpies() {
    using R = CommandRoute;
    ActiveCommandHandlers = {&Spy<R::kZoom>,    &Spy<R::kViewOption>, &Spy<R::kViewMode>, &Spy<R::kFile>,
                             &Spy<R::kTaskLog>, &Spy<R::kImageList>,  &Spy<R::kTask>,     &Spy<R::kMisc>};
  }
  // The one handler the command reached, and the refreshes it caused.
  void ExpectRoute(int command, CommandRoute route) {
    calls.clear();
    const int before = frame_->menu_refreshes;
    window_->on_command(command);
    EXPECT_EQ(frame_->menu_refreshes, before + 1) << command;
    if (route == CommandRoute::kNothing) {
      EXPECT_TRUE(calls.empty()) << command;
      return;
    }
    ASSERT_EQ(calls.size(), 1u) << command;
    EXPECT_EQ(static_cast<int>(calls[0].route), static_cast<int>(route)) << command;
    EXPECT_EQ(calls[0].command, command);
  }
};

TEST_F(Dispatcher, EveryCommandOfTheTableReachesItsRouteFollowedByOneRefresh) {
  InstallSpies();
  int count = 0;
  const CommandInfo* table = CommandTable(&count);
  ASSERT_GT(count, 200);
  std::set<int> seen;
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(table[i].menu ? table[i].menu : "(no menu text)");
    EXPECT_TRUE(seen.insert(table[i].command).second) << "listed twice: " << table[i].command;
    ExpectRoute(table[i].command, table[i].route);
  }
}

TEST_F(Dispatcher, NumbersOnlyTheRouteTableListsAndTheEndsOfItsRanges) {
  InstallSpies();
  using R = CommandRoute;
  const struct {
    int command;
    R route;
  } cases[] = {
      // Keys and other senders, not in the menus.
      {32939, R::kFile}, {33079, R::kFile}, {33205, R::kFile}, {33207, R::kFile}, {33492, R::kFile},
      {33148, R::kViewOption},
      // The ranges 33198-33200, 33322-33328, 33349-33351 and what lies beside them.
      {33197, R::kMisc}, {33198, R::kFile}, {33200, R::kFile}, {33201, R::kMisc},
      {33321, R::kMisc}, {33322, R::kViewMode}, {33328, R::kViewMode}, {33329, R::kMisc},
      {33348, R::kMisc}, {33349, R::kFile}, {33351, R::kFile}, {33352, R::kMisc},
      // 121 does nothing; an unknown number is the misc group's.
      {121, R::kNothing}, {54321, R::kMisc}, {0, R::kMisc},
  };
  for (const auto& c : cases) ExpectRoute(c.command, c.route);
}

// A task holds the task mutex on another thread until released.
class HeldTask {
 public:
  HeldTask() : thread_([this] {
      BeginTask(nullptr);
      std::unique_lock<std::mutex> lock(mutex_);
      began_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      lock.unlock();
      EndTask();
    }) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return began_; });
  }
  ~HeldTask() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool began_ = false, released_ = false;
  std::thread thread_;
};

TEST_F(Dispatcher, AFileCommandDuringATaskOnlySaysSoWhileOtherRoutesStillWork) {
  InstallSpies();
  ActiveCommandHandlers.file = DefaultCommandHandlers().file;
  {
    HeldTask task;
    for (int command : {33045, 33166, 33471}) {
      frame_->SetStatusText("");
      ExpectRoute(command, CommandRoute::kNothing);
      EXPECT_EQ(frame_->Status(), kTextBusy);
    }
    // A view command during a task works.
    ExpectRoute(33037, CommandRoute::kViewMode);
  }
  frame_->SetStatusText("");
  window_->on_command(33045);
  EXPECT_NE(frame_->Status(), kTextBusy);
}

}  // namespace
}  // namespace marovane
