// The main window's life without a display: frames and paint windows of a
// test window system, the paint windows being EGL pbuffers.
#include "marovane/main_window/sfm_main_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

// Installs a new fake window system for each test. TearDown destroys the live windows while
// system_ still exists and only then clears the pointer, since the windows hold frames made by it.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ActiveWindowSystem = &system_; }
  void TearDown() override {
    DestroyAllMainWindows();
    ActiveWindowSystem = nullptr;
  }
  FakeSystem system_;
};

// Polls up to 500 times with 10 ms between, so it gives up after about five seconds; the count is
// read once more for the result.
bool WaitForFrames(MainView& view, int frames) {
  for (int i = 0; i < 500 && view.frames_painted() < frames; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return view.frames_painted() >= frames;
}

TEST_F(MainWindowTest, ANewWindowHasItsFramePaintWindowAndRenderThread) {
  ASSERT_TRUE(create_main_window());
  ASSERT_EQ(system_.windows.size(), 1u);
  SfmMainWindow& window = *system_.windows[0];
  FakeFrame& frame = *system_.frames[0];
  EXPECT_TRUE(frame.shown);
  EXPECT_EQ(LiveMainWindowCount(), 1);
  EXPECT_TRUE(window.render_thread_running());
  EXPECT_EQ(window.width(), 120);
  EXPECT_EQ(window.redraw_message(), kRedrawMessage);
  EXPECT_GE(frame.menu_refreshes, 1);
  {
    // The image-coordinate views.
    std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
    for (int view = 0; view < kViewModeCount; ++view) {
      // The list is written out again because k2DViews is private to its source file. Comparing
      // for equality also catches a view wrongly marked flat.
      bool flat = view == 0 || view == 1 || view == 2 || view == 6 || view == 9 || view == 11 || view == 13 ||
                  view == 14 || view == 15;
      EXPECT_EQ(window.view(view).is_2d != 0, flat) << view;
    }
  }
  window.PostRedraw();
  EXPECT_TRUE(WaitForFrames(window, 1));
}

TEST_F(MainWindowTest, ClosingOneOfTwoKeepsTheOtherAndTheLastPostsTheQuit) {
  ASSERT_TRUE(create_main_window());
  system_.windows[0]->on_command(kCommandNewWindow);
  ASSERT_EQ(LiveMainWindowCount(), 2);
  SfmMainWindow* first = system_.windows[0];
  // The command only posts the close. DeliverClose plays the message loop's part, and the window
  // is deleted during it, so first must not be used afterwards.
  first->on_command(kCommandCloseWindow);
  ASSERT_TRUE(system_.frames[0]->close_posted);
  system_.frames[0]->DeliverClose();
  EXPECT_EQ(LiveMainWindowCount(), 1);
  EXPECT_EQ(system_.quits, 0);
  SfmMainWindow* last = system_.windows[1];
  last->on_command(kCommandCloseWindow);
  system_.frames[1]->DeliverClose();
  // Closing the last window posts the quit but leaves the count at 1; TearDown deletes that
  // window.
  EXPECT_EQ(system_.quits, 1);
  // The last window stays, its render thread ended.
  EXPECT_EQ(LiveMainWindowCount(), 1);
  EXPECT_FALSE(last->render_thread_running());
}

TEST_F(MainWindowTest, EveryCommandIsFollowedByACheckMarkRefresh) {
  ASSERT_TRUE(create_main_window());
  FakeFrame& frame = *system_.frames[0];
  int before = frame.menu_refreshes;
  system_.windows[0]->on_command(121);
  system_.windows[0]->on_command(54321);
  // One refresh for each of the two commands, whatever the dispatch made of the numbers.
  EXPECT_EQ(frame.menu_refreshes, before + 2);
  system_.windows[0]->on_command(kCommandExitProgram);
  EXPECT_EQ(system_.quits, 1);
}

TEST_F(MainWindowTest, RefreshLeavesOneRenderThreadOnANewContextAndForgetsTheWorkspaceIds) {
  // This window lives on the stack and is never put into the live list, so TearDown does not
  // delete it. The test therefore does the steps of create_main_window itself: attach the frame,
  // then on_main_window_create.
  SfmMainWindow window;
  SfmWorkspace& workspace = window.workspace;
  EXPECT_EQ(workspace.window, &window);
  for (BasicImage* image : workspace.images) EXPECT_EQ(image->glContext, &window);
  window.AttachFrame(system_.CreateFrame(&window));
  ASSERT_TRUE(window.on_main_window_create());
  window.PostRedraw();
  ASSERT_TRUE(WaitForFrames(window, 1));

  // Ids of the old context.
  workspace.images[0]->fullTexture = 7;
  workspace.images[1]->thumbnailTexture = 8;
  workspace.images[1]->featureList = 9;
  workspace.textureCache = {1, 0};
  window.on_command(kCommandRefreshGLWindows);
  EXPECT_EQ(system_.frames[0]->paint_windows_made, 2);
  EXPECT_NE(window.window(), nullptr);
  EXPECT_EQ(window.render_loops_running(), 1);
  // Two loops started and one running shows that the old thread ended and did not go on beside the
  // new one.
  EXPECT_EQ(window.render_loops_started(), 2);
  // The ids were set to 7, 8 and 9 by hand before the refresh, so zeros here can only come from
  // the refresh.
  EXPECT_EQ(workspace.images[0]->fullTexture, 0u);
  EXPECT_EQ(workspace.images[1]->thumbnailTexture, 0u);
  EXPECT_EQ(workspace.images[1]->featureList, 0u);
  EXPECT_TRUE(workspace.textureCache.empty());
  EXPECT_EQ(window.font_list_base, 1000);
  // Read after the refresh, so the wait below needs a frame painted by the new thread.
  int frames = window.frames_painted();
  window.PostRedraw();
  EXPECT_TRUE(WaitForFrames(window, frames + 1));
}

TEST_F(MainWindowTest, AWindowWithoutAPaintWindowIsNotMade) {
  system_.paint_works = false;
  EXPECT_FALSE(create_main_window());
  EXPECT_EQ(LiveMainWindowCount(), 0);
  // The paint window works again, so the second attempt can fail only for want of a frame.
  system_.paint_works = true;
  system_.frames_work = false;
  EXPECT_FALSE(create_main_window());
  EXPECT_EQ(LiveMainWindowCount(), 0);
}

TEST_F(MainWindowTest, WindowModeWithoutAMainWindowPrintsTheCauseAndFails) {
  system_.paint_works = false;
  testing::internal::CaptureStderr();
  int code = RunWindowMode();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // The first half of the line comes from RunWindowMode, the cause after the colon from
  // register_paint_window through window_error. The comparison covers all of standard error, so
  // nothing else may be printed there.
  EXPECT_EQ(err, "ERROR: the main window could not be made: the paint window has no OpenGL context\n");
  EXPECT_EQ(LiveMainWindowCount(), 0);
}

TEST_F(MainWindowTest, WindowModeWithoutADisplayPrintsTheCauseAndFails) {
  system_.open_works = false;
  testing::internal::CaptureStderr();
  int code = RunWindowMode();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // The cause is the text that Open left in its error argument; no main window is tried after
  // that.
  EXPECT_EQ(err, "ERROR: no display: DISPLAY is not set\n");
}

}  // namespace
}  // namespace marovane
