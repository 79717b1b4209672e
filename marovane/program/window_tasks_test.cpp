// The window's tasks through start_task and the dispatcher: the one-task
// rule also in the start gap, the status texts, the begin lines, what a
// body does to its window (posted to the GUI thread), the loosened
// thresholds, "Resume SFM" with Ctrl, and closing a window whose task runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "marovane/main_window/command_routes.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/task.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/sfm/workspace/growth_test_scene.h"
#include "marovane/program/task_thread.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"
#include "marovane/main_window/window_commands.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/rect_files.h"
#include "marovane/vip/model_aligner.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

// What LogPrintf writes while a test runs (the console's hook).
std::mutex log_mutex;
std::string log_text;
int CaptureLog(const char* text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_text += text;
  return static_cast<int>(std::strlen(text));
}
std::string Logged() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return log_text;
}
void ClearLog() {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_text.clear();
}

// Holds new task threads before their task until released.
struct StartGate {
  static std::mutex mutex;
  static std::condition_variable cv;
  static bool open;
  static int waiting;
  static void Hold(int) {
    std::unique_lock<std::mutex> lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [] { return open; });
    --waiting;
  }
  static void WaitForThread() {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [] { return waiting > 0; });
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
};
std::mutex StartGate::mutex;
std::condition_variable StartGate::cv;
bool StartGate::open = false;
int StartGate::waiting = 0;

// The log stays quiet while it lives (also when an assertion returns early).
struct Quiet {
  Quiet() { ++LogQuietCount; }
  ~Quiet() { --LogQuietCount; }
};

class WindowTasks : public OneMainWindowTest {
 protected:
  void SetUp() override {
    ConsolePrintHook = &CaptureLog;
    ClearLog();
    OneMainWindowTest::SetUp();
  }
  void TearDown() override {
    TaskThreadStartedHook = nullptr;
    StartGate::Release();
    WaitForIdle();
    HeldKeys.ctrl = false;
    OneMainWindowTest::TearDown();
    ConsolePrintHook = nullptr;
  }
  static void WaitForIdle() {
    for (int i = 0; i < 6000 && TaskThreadActive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Waits for the task's last status text, delivering the posted calls as
  // the GUI thread would.
  static bool WaitForEnd(FakeFrame* frame) {
    for (int i = 0; i < 12000; ++i) {
      frame->DeliverPosted();
      std::vector<std::string> texts = frame->StatusTexts();
      if (!texts.empty() && texts.back() == kTextTaskEnded) {
        frame->DeliverPosted();
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool RunTask(int task) {
    frame_->status_texts.clear();
    if (!start_task(*window_, task)) return false;
    return WaitForEnd(frame_);
  }
};

TEST_F(WindowTasks, ASecondStartIsRefusedAlsoBeforeTheFirstTaskHoldsTheTaskMutex) {
  StartGate::open = false;
  TaskThreadStartedHook = &StartGate::Hold;
  ASSERT_TRUE(start_task(*window_, 33157));
  StartGate::WaitForThread();
  // The thread exists but holds nothing: the mutex alone would let a second
  // task in.
  EXPECT_TRUE(IsTaskIdle());
  EXPECT_FALSE(start_task(*window_, 33041));
  EXPECT_EQ(frame_->Status(), kTextTaskRefused);
  window_->on_command(33045);
  EXPECT_EQ(frame_->Status(), kTextBusy);
  StartGate::Release();
  ASSERT_TRUE(WaitForEnd(frame_));
  TaskThreadStartedHook = nullptr;
  WaitForIdle();
  EXPECT_TRUE(RunTask(33157));
}

TEST_F(WindowTasks, ATaskWithoutBodyShowsTheStartTextThenItsEndAndLogsNothing) {
  ASSERT_TRUE(RunTask(33157));
  std::vector<std::string> texts = frame_->StatusTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(Thread started at \d\d:\d\d:\d\d; Press X to refresh timing\.)")))
      << texts[0];
  EXPECT_EQ(texts[1], "Work thread teriminated!");
  EXPECT_EQ(Logged(), "");
  EXPECT_EQ(TaskOwnerWindow, window_);
}

TEST_F(WindowTasks, QuitRunningTaskWithoutATaskDoesNothing) {
  window_->on_command(32978);
  EXPECT_EQ(frame_->Status(), "");
  EXPECT_EQ(TaskAbortRequested, 0);
  EXPECT_FALSE(TaskThreadActive());
}

TEST_F(WindowTasks, TasksWithoutTitleLogNoBeginAndNoTimingWhileTitledOnesDo) {
  TempFolder folder;
  window_->file_chooser.current_path = folder.path() + "saved.nvm";
  const struct {
    int task;
    bool titled;
  } cases[] = {{33044, false}, {33200, false}, {33223, false}, {33166, false},
               {33226, false}, {34000, false}, {33066, true},  {33491, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    ClearLog();
    ASSERT_TRUE(RunTask(c.task));
    const std::string log = Logged();
    EXPECT_EQ(log.find(", begin...") != std::string::npos, c.titled) << log;
    EXPECT_EQ(log.find("Totally") != std::string::npos, c.titled) << log;
  }
}

TEST_F(WindowTasks, WhatABodyDoesToItsWindowWaitsForTheGuiThread) {
  // "Reconstruct 3D" on an empty workspace: the switch to mode 4 is posted.
  ASSERT_TRUE(start_task(*window_, 33041));
  for (int i = 0; i < 6000 && TaskThreadActive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(window_->view_mode, 0);
  frame_->DeliverPosted();
  EXPECT_EQ(window_->view_mode, 4);
  // The spanning forest: mode 1 and a posted "Fit".
  ASSERT_TRUE(RunTask(34000));
  EXPECT_EQ(window_->view_mode, 1);
  std::vector<int> posted = frame_->PostedCommands();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), 32805);
}

TEST_F(WindowTasks, TheLoosenedThresholdsHoldForTheTaskAndAreRestoredAfterIt) {
  for (int task : {33023, 33046}) {
    SCOPED_TRACE(task);
    ClearLog();
    ASSERT_TRUE(RunTask(task));
    EXPECT_NE(Logged().find("NOTE: loose thresholds used for manual update\r\n"), std::string::npos);
    EXPECT_FLOAT_EQ(EssentialRatioThreshold, 0.75f);
    EXPECT_FLOAT_EQ(PoseErrorThreshold, 50.0f);
  }
}

TEST_F(WindowTasks, ResumeSfmWithCtrlAddsOneImage) {
  TempFolder folder;
  SfmWorkspace& w = window_->workspace;
  growthtest::GrowthScene scene;
  scene.Build(w, folder.path());
  {
    Quiet quiet;
    ASSERT_TRUE(w.PrepareModels(1));
    w.MarkStrongPairs();
    ASSERT_TRUE(w.InitializeModel(w.models[0].get(), w.imageModelCount));
  }
  const size_t before = w.CurrentModel()->cameraList.size();
  ASSERT_GE(before, 2u);
  ASSERT_LT(before, 12u);
  HeldKeys.ctrl = true;
  {
    Quiet quiet;
    ASSERT_TRUE(RunTask(33065));
  }
  HeldKeys.ctrl = false;
  EXPECT_EQ(w.CurrentModel()->cameraList.size(), before + 1);
  EXPECT_EQ(window_->view_mode, 4);
  EXPECT_EQ(TaskAbortRequested, 0);
}

// "2 View Update" verifies the current pair only when both images have
// features and a path; it keeps the putative matches it finds.
TEST_F(WindowTasks, TwoViewUpdateVerifiesAPairOfReadyImagesOnly) {
  TempFolder folder;
  SfmWorkspace& w = window_->workspace;
  growthtest::GrowthScene scene;
  scene.Build(w, folder.path());
  ImagePair* pair = w.GetPair(0, 1);
  ASSERT_NE(pair, nullptr);
  const int putative = pair->putativeCount;
  ASSERT_GT(putative, 30);
  w.currentPair = {0, 1};
  Quiet quiet;
  const std::string path = w.images[1]->GetFullPath();
  pair->ClearGeometry();
  w.images[1]->SetPath("");
  two_view_update(w);
  EXPECT_EQ(pair->geometry.fInliers, 0);
  w.images[1]->SetPath(path);
  two_view_update(w);
  EXPECT_GT(pair->geometry.fInliers, putative / 2);
  EXPECT_EQ(pair->putativeCount, putative);
}

TEST_F(WindowTasks, ClosingAWindowWhoseTaskRunsWaitsForTheTaskThenCloses) {
  TempFolder folder;
  window_->on_command(kCommandNewWindow);
  ASSERT_EQ(LiveMainWindowCount(), 2);
  SfmMainWindow* second = system_.windows[1];
  FakeFrame* frame = system_.frames[1];
  // The folder watch runs until it is aborted.
  second->workspace.currentFolder = folder.path();
  ASSERT_TRUE(start_task(*second, 33492));
  for (int i = 0; i < 500 && IsTaskIdle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(IsTaskIdle());
  second->on_command(kCommandCloseWindow);
  EXPECT_EQ(frame->Status(), kTextClosingAfterTask);
  // WM_CLOSE from the window system meanwhile keeps the frame too.
  EXPECT_FALSE(frame->DeliverClose());
  ASSERT_TRUE(WaitForEnd(frame));
  EXPECT_TRUE(frame->close_posted);
  EXPECT_TRUE(frame->DeliverClose());
  EXPECT_EQ(LiveMainWindowCount(), 1);
  EXPECT_EQ(system_.quits, 0);
  EXPECT_NE(Logged().find("Watching for new images in current path, aborted"), std::string::npos) << Logged();
  // The last window closes at once and ends the loop.
  window_->on_command(kCommandCloseWindow);
  ASSERT_TRUE(frame_->close_posted);
  EXPECT_TRUE(frame_->DeliverClose());
  EXPECT_EQ(system_.quits, 1);
}

// The nice value a new task thread has when its task begins.
std::atomic<int> task_nice{-100};
void RecordNice(int) {
  task_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

TEST_F(WindowTasks, ANewTaskRunsAtTheStartersPriorityOrBelowNormalWhenLowered) {
  TaskThreadStartedHook = &RecordNice;
  const int gui = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  ASSERT_TRUE(RunTask(33157));
  EXPECT_EQ(task_nice, gui);
  window_->lower_priority = 1;
  ASSERT_TRUE(RunTask(33157));
  EXPECT_EQ(task_nice, std::max(gui, 10));
  EXPECT_EQ(Logged(), "");
}

TEST_F(WindowTasks, LowerPriorityAppliesToTheRunningTaskAndWarnsWhenNormalIsRefused) {
  TempFolder folder;
  window_->workspace.currentFolder = folder.path();
  ASSERT_TRUE(start_task(*window_, 33492));
  // The task logs its start on its own thread: only the lines after it count.
  for (int i = 0; i < 2000 && Logged().find("begin...") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  window_->on_command(33203);
  EXPECT_EQ(window_->lower_priority, 1);
  ClearLog();
  window_->on_command(33203);
  EXPECT_EQ(window_->lower_priority, 0);
  const std::string log = Logged();
  // Whether the way back is allowed depends on the user's privileges.
  if (!log.empty()) {
    EXPECT_EQ(log, "WARNING: the task thread's priority could not be changed to normal\r\n");
  }
  window_->on_command(32978);
  ASSERT_TRUE(WaitForEnd(frame_));
}

// "Search Repetition" hands the names of the photographs found to the
// browser, best first.
TEST_F(WindowTasks, SearchRepetitionShowsTheResultsByName) {
  TempFolder folder;
  BitmapRGBI pixels;
  const std::vector<uint8_t> grey(8 * 6 * 3, 90);
  pixels.CopyPixels(8, 6, 24, grey.data());
  const char* names[] = {"object0001.view02", "object0002.view01"};
  const uint8_t values[] = {24, 40};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WriteBytes(folder.path() + names[i] + ".rect8", RectFileBytes({FlatFeature(values[i])})));
    ASSERT_TRUE(pixels.SaveJpeg((folder.path() + names[i] + ".jpg").c_str(), 90));
  }
  RepetitionManager& manager = window_->repetition;
  manager.database_folder = folder.path();
  RepetitionAnalyzer& a = *manager.current();
  a.display_type = 9;
  a.rep_features = {FlatFeature(64)};
  {
    Quiet quiet;
    ASSERT_TRUE(RunTask(33391));
  }
  std::vector<std::string> shown;
  for (BasicImage* image : window_->browser.photos()) shown.push_back(image->GetFullPath());
  EXPECT_EQ(shown, (std::vector<std::string>{folder.path() + names[1] + ".jpg", folder.path() + names[0] + ".jpg"}));
  EXPECT_EQ(window_->view_mode, 13);
}

// "Open Depth Model" twice fills A, then B, and leaves B current: "Compute
// VIPs" then writes B's .vip file and leaves A's alone.
TEST_F(WindowTasks, TheDepthModelOpenedLastIsTheOneComputeVipsActsOn) {
  VipFakeDetector detector;
  TempFolder folder("mv_vip_current_");
  platform::MakeFolder(folder.path() + "a");
  platform::MakeFolder(folder.path() + "b");
  const std::string a = VipTestScene::TwoWalls().Write(folder.path() + "a/", {});
  const std::string b = VipTestScene::TwoWalls().Write(folder.path() + "b/", {});
  Quiet quiet;
  for (const std::string& photo : {a, b}) {
    window_->file_chooser.current_path = photo;
    ASSERT_TRUE(RunTask(33085));
  }
  ModelAligner& aligner = window_->aligner;
  ASSERT_EQ(aligner.models[0].images.size(), 1u);
  ASSERT_EQ(aligner.models[1].images.size(), 1u);
  EXPECT_EQ(aligner.current_model, 1);
  ASSERT_TRUE(platform::RemoveFile(folder.path() + "a/img.vip"));
  ASSERT_TRUE(platform::RemoveFile(folder.path() + "b/img.vip"));
  ASSERT_TRUE(RunTask(33125));
  EXPECT_GT(platform::FileSize(folder.path() + "b/img.vip"), 0) << "B computed";
  EXPECT_LT(platform::FileSize(folder.path() + "a/img.vip"), 0) << "A left alone";
}

}  // namespace
}  // namespace marovane

namespace marovane {
namespace {

// Loading empties the match lists (they point into the VIPs a load may free)
// and keeps the model's folder, where the match files are written.
TEST(VipModelTasks, LoadingResetsTheMatchesAndKeepsTheModelFolder) {
  VipFakeDetector detector;
  LogLines log;
  TempFolder folder("mv_vip_tasks_");
  platform::MakeFolder(folder.path() + "model");
  const std::string photo = VipTestScene::TwoWalls().Write(folder.path() + "model/", {});
  ModelAligner aligner;
  auto* old = new Image3D(nullptr);
  old->vips.resize(3);
  aligner.models[0].images.push_back(old);
  aligner.matches = {{&old->vips[0], &old->vips[1]}};
  aligner.image_pairs = {{0, 0}};
  aligner.flags = aligner.stages = {0};
  aligner.BuildPatchMatchList(0);
  ASSERT_EQ(aligner.patch_matches.count(), 1);
  load_vip_model(aligner, photo);
  ASSERT_EQ(aligner.models[1].images.size(), 1u) << "the empty slot takes the load";
  EXPECT_EQ(aligner.current_model, 1) << "and becomes current";
  EXPECT_TRUE(aligner.matches.empty());
  EXPECT_EQ(aligner.patch_matches.count(), 0);
  EXPECT_EQ(aligner.load_folder, folder.path() + "model/");
  EXPECT_EQ(aligner.ResolveOutputPath("match.txt"), folder.path() + "model/match.txt");
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(aligner.ground_truth_translation[k],
              aligner.models[1].reference_offset[k] - aligner.models[0].reference_offset[k]);
  // Both slots full: the current model is replaced, its old image freed.
  aligner.matches = {{&old->vips[0], &old->vips[1]}};
  aligner.current_model = 0;
  load_vip_model(aligner, photo);
  EXPECT_TRUE(aligner.matches.empty());
  ASSERT_EQ(aligner.models[0].images.size(), 1u);
  EXPECT_TRUE(aligner.models[0].images[0]->IsPhotoLoaded());
  EXPECT_EQ(aligner.current_model, 0);
  aligner.current_model = 1;
  load_vip_model(aligner, photo);
  EXPECT_EQ(aligner.current_model, 1) << "the current model takes the load and stays current";
}

}  // namespace
}  // namespace marovane
