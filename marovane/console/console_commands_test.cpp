// Keys and console words of the main window, without a display: a window
// with a test frame (no paint window), the other command groups watched
// through the console's entry-point record, the log caught.
#include "marovane/console/console_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "marovane/console/console_calls.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/sfm/config/vi_var.h"
#include "marovane/testing/synthetic_workspace.h"
#include "marovane/testing/test_window_system.h"
#include "platform/file_system.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace marovane {
namespace {

// Global because the entries of ConsoleCalls are plain function pointers: their lambdas can
// capture nothing and need a fixed place to write to.
std::vector<std::string> calls;
std::string log_text;

int CatchLog(const char* text) {
  log_text += text;
  return static_cast<int>(std::strlen(text));
}

// Each spy writes its group and argument as one string, so a test can compare the whole list and
// catch a wrong number, a wrong order or a call too many. Every pointer must be set here, since
// the record has no defaults of its own.
ConsoleCalls SpyCalls() {
  ConsoleCalls spy;
  spy.file_command = [](SfmMainWindow&, int n) { calls.push_back("file " + std::to_string(n)); };
  spy.option_command = [](SfmMainWindow&, int n) { calls.push_back("option " + std::to_string(n)); };
  spy.view_mode_command = [](SfmMainWindow&, int n) { calls.push_back("view " + std::to_string(n)); };
  spy.misc_command = [](SfmMainWindow&, int n) { calls.push_back("misc " + std::to_string(n)); };
  spy.start_task = [](SfmMainWindow&, int n) {
    calls.push_back("task " + std::to_string(n));
    return true;
  };
  spy.animation = [](SfmMainWindow&, const char* args) { calls.push_back(std::string("am ") + args); };
  spy.open = [](const std::string& target) {
    calls.push_back("open " + target);
    return 1;
  };
  return spy;
}

// Read by the task clock in place of real time, so a test moves time on by adding to it instead of
// sleeping.
double fake_now = 1000;

// A task thread inside its bracket until the object goes.
class RunningTask {
 public:
  // The clock is replaced before the thread starts, so BeginTask already runs under it. The wait
  // on begun_ comes last: once the constructor returns, the task bracket is open and the test need
  // not poll for it.
  RunningTask() {
    SetTaskClock([] { return fake_now; });
    thread_ = platform::Thread::Start([this] {
      BeginTask(nullptr);
      begun_.Set();
      end_.Wait();
      EndTask();
    });
    TaskThreadHandle.Set(thread_);
    begun_.Wait();
  }
  // end_ must be set before the wait, or the thread would never leave its bracket. The clock is
  // put back only after that, so EndTask still runs under the fake one.
  ~RunningTask() {
    end_.Set();
    thread_.WaitFor(-1);
    SetTaskClock(nullptr);
  }

 private:
  // Declared before thread_, so the events are destroyed after it.
  platform::ManualResetEvent begun_, end_;
  platform::Thread thread_;
};

// Swaps the process-wide hooks (window system, routes, log) for test doubles around each test.
// Code that adds another global to SetUp must restore it in TearDown, as the tests share one
// process.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ActiveWindowSystem = &system_;
    ConsoleRoutes = SpyCalls();
    saved_print_ = ConsolePrintHook;
    ConsolePrintHook = &CatchLog;
    calls.clear();
    log_text.clear();
    PickPoints.count = 0;
    HeldKeys.ctrl = false;
    HeldKeys.shift = false;
    // Last, so that the window is built with the fake system, the spies and the log hook in place.
    NewWindow();
  }
  void TearDown() override {
    // The windows go first, while the fake system and the spies they may still use are there.
    window_.reset();
    DestroyAllMainWindows();
    ConsoleRoutes = DefaultConsoleCalls();
    ConsolePrintHook = saved_print_;
    ActiveWindowSystem = nullptr;
    // The environment outlasts a test; a template left behind would make a later F11 open a page
    // where only the id is expected.
    unsetenv("MAROVANE_PHOTO_URL");
  }

  // A window with a test frame and no paint window.
  void NewWindow() {
    window_ = std::make_unique<SfmMainWindow>();
    auto frame = std::make_unique<FakeFrame>(&system_, window_.get());
    // The window takes ownership below; this pointer is only for looking, and is good until the
    // window is replaced or destroyed.
    frame_ = frame.get();
    window_->AttachFrame(std::move(frame));
    // Drops what building the window recorded, so that a test sees only its own effects.
    // PickPoints and HeldKeys are not reset here, only in SetUp.
    calls.clear();
    log_text.clear();
  }

  void Key(int key) { window_->on_key(key, 1); }

  // Does by hand what Enter and the posted message do together: the line has to be last in the
  // history, and it has run by the time this returns.
  void Run(const std::string& line) {
    window_->history.push_back(line);
    run_console_command(*window_);
  }

  // Two named images without files: "12345_tower.jpg" (current) and
  // "bridge.jpg".
  void AddImages() {
    // Gets index 0 and the next one index 1, the numbers that the "sel" and "find" cases count on.
    window_->workspace.AddPlaceholderImage("bridge.jpg", 1000);
    window_->workspace.AddPlaceholderImage("12345_tower.jpg", 1000);
  }

  SfmMainWindow& window() { return *window_; }

  FakeSystem system_;
  std::unique_ptr<SfmMainWindow> window_;
  FakeFrame* frame_ = nullptr;
  int (*saved_print_)(const char*) = nullptr;
};

// Keys.

TEST_F(ConsoleTest, KeysActInTheirViewModesOnly) {
  const struct {
    int key;
    const char* call;
    bool analysis_only;
  } kCases[] = {
      {'A', "option 33012", false}, {'S', "option 33153", false}, {'E', "file 33385", true},
      {'I', "file 33396", true},    {'R', "file 33258", true},    {'U', "file 33391", true},
      {'W', "file 33447", true},
  };
  // Tries every key in every view mode: the two option keys must act in all of them, the file keys
  // only in the five analysis modes and be silent elsewhere.
  for (int mode = 0; mode < kViewModeCount; ++mode) {
    const bool analysis = mode == 0 || mode == 1 || mode == 14 || mode == 15 || mode == 16;
    for (const auto& c : kCases) {
      calls.clear();
      window().view_mode = mode;
      Key(c.key);
      const std::vector<std::string> expected =
          !c.analysis_only || analysis ? std::vector<std::string>{c.call} : std::vector<std::string>{};
      EXPECT_EQ(calls, expected) << "mode " << mode << " key " << static_cast<char>(c.key);
    }
  }
}

// Q opens the 3-D view of the repetition; without the camera of the vanishing
// points that view is empty, and the log says what computes it.
TEST_F(ConsoleTest, QSaysWhatTheEmpty3DViewNeeds) {
  RepetitionAnalyzer& analyzer = *window().repetition.current();
  const char kNote[] = "NOTE: no camera from the vanishing points yet: \"Analyze Camera Param\"";
  for (int valid : {0, 1}) {
    analyzer.vp_camera_valid = valid;
    // Set again on each pass, because the Q of the pass before left the window in mode 16.
    window().view_mode = 15;
    log_text.clear();
    Key('Q');
    EXPECT_EQ(window().view_mode, 16);
    // The note must be there exactly when the camera is not valid: found with 0, absent with 1.
    // The mode changes in both cases.
    EXPECT_EQ(log_text.find(kNote) != std::string::npos, valid == 0) << log_text;
  }
}

TEST_F(ConsoleTest, TCyclesTheModelDisplayTypeInMode4Only) {
  // A reference into the workspace, so it shows the new value after each key without being read
  // again.
  int32_t& type = window().workspace.viewOptions.viewSwitch7;
  window().view_mode = 4;
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    Key('T');
    seen.push_back(type);
  }
  // The type starts at 0 and wraps after 3, so the fifth press is back at 1. That 1 is also what
  // the press in mode 5 must leave.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 0, 1}));
  window().view_mode = 5;
  Key('T');
  EXPECT_EQ(type, 1);
  // Mode 0 needs a picked rectangle for its task.
  window().view_mode = 0;
  Key('T');
  EXPECT_TRUE(calls.empty());
  // Two picked points are the corners of the rectangle.
  PickPoints.count = 2;
  Key('T');
  EXPECT_EQ(calls, std::vector<std::string>{"task 33393"});
}

TEST_F(ConsoleTest, XShowsTheTaskTimingWhileATaskRuns) {
  // No task runs yet, so the key must leave the status text empty; the task is started only
  // afterwards.
  Key('X');
  EXPECT_EQ(frame_->status_text, "");
  RunningTask task;
  // The fraction is dropped in the text: 7.5 seconds show as 7.
  fake_now += 7.5;
  Key('X');
  EXPECT_EQ(frame_->status_text, "Task running for 7 seconds; Press X to update timing.");
  // A loading image changes the wording and is named by its number, while the time stays at 7
  // because the clock has not moved.
  window().workspace.loadingImage = 3;
  Key('X');
  EXPECT_EQ(frame_->status_text, "Loading matching record of 3, 7 seconds");
}

TEST_F(ConsoleTest, ModeAndPickKeys) {
  // Tab swaps the sparse and dense views, not while an animation plays.
  window().view_mode = 4;
  Key(vk::kTab);
  EXPECT_EQ(window().view_mode, 5);
  // Any value but 0 means that an animation plays.
  window().animation_mode = 19;
  Key(vk::kTab);
  EXPECT_EQ(window().view_mode, 5);
  // Escape stops the animation first, then leaves the control-point mode.
  window().workspace.viewOptions.viewSwitch13 = 1;
  Key(vk::kEscape);
  EXPECT_EQ(window().animation_mode, 0);
  EXPECT_EQ(window().workspace.viewOptions.viewSwitch13, 1);
  EXPECT_EQ(log_text, "Animation stopped on ESCAPE\r\n");
  Key(vk::kEscape);
  EXPECT_EQ(window().workspace.viewOptions.viewSwitch13, 0);
  // Searched for rather than compared, since the log still holds the line of the first Escape.
  EXPECT_NE(log_text.find("Point selection mode quitted on ESCAPE."), std::string::npos);

  // F1 and F2 start a pick only when none runs.
  PickPoints.count = 2;
  Key(vk::kF1);
  EXPECT_EQ(window().pick_state, -2);
  EXPECT_EQ(frame_->status_text, "Select dense MVS points in a rectangle");
  EXPECT_EQ(PickPoints.count, 0);
  Key(vk::kF2);
  // Still the state set by F1: F2 must not replace a pick that runs. Once the state is 0 again, F2
  // is accepted and gives -4.
  EXPECT_EQ(window().pick_state, -2);
  window().pick_state = 0;
  window().view_mode = 17;
  Key(vk::kF2);
  EXPECT_EQ(window().pick_state, -4);
  EXPECT_EQ(frame_->status_text, "Point selection");

  // Digits leave the analyzer's 3-D view and choose its display type.
  window().view_mode = 16;
  // Not 0, so that the reset made by the digit can be seen.
  window().repetition.current()->display_item = 5;
  Key('7');
  EXPECT_EQ(window().view_mode, 15);
  EXPECT_EQ(window().repetition.current()->display_type, 7);
  EXPECT_EQ(window().repetition.current()->display_item, 0);
  // The manager's rule: among 6, 7 and 22 the sub-index stays.
  window().repetition.current()->display_type = 6;
  window().repetition.current()->display_item = 5;
  Key('7');
  EXPECT_EQ(window().repetition.current()->display_item, 5);
  Key(vk::kBackquote);
  EXPECT_EQ(window().repetition.current()->display_type, 10);
  window().view_mode = 17;
  Key(vk::kBackquote);
  // The record was not cleared since the test began, so this also shows that none of the keys
  // before called another command group.
  EXPECT_EQ(calls, std::vector<std::string>{"file 33429"});

  // In the analysis view Pause asks for the distance dump and O switches
  // the view transformation.
  window().view_mode = 15;
  window().repetition.settings.clicked_state = 0;
  Key(vk::kPause);
  EXPECT_EQ(window().repetition.settings.clicked_state, 1);
  // Only a change is asked for, so the test does not depend on the switch's starting value.
  const int display_switch = window().repetition.settings.display_switch;
  Key('O');
  EXPECT_NE(window().repetition.settings.display_switch, display_switch);

  // Enter opens the console; F4 to F6 drive the viewpoints.
  Key(vk::kReturn);
  EXPECT_EQ(frame_->command_edit_shows, 1);
  // Removes the "file" entry of the backquote, so the next comparison holds the three viewpoint
  // keys alone.
  calls.clear();
  Key(vk::kF4);
  Key(vk::kF5);
  Key(vk::kF6);
  EXPECT_EQ(calls, (std::vector<std::string>{"am add", "am run", "am view 0"}));
}

TEST_F(ConsoleTest, BackspaceShowsTheThumbnailsOrComputesSceneGraphs) {
  window().view_mode = 4;
  Key(vk::kBack);
  EXPECT_EQ(window().view_mode, 1);
  // Without Ctrl the key only changes the mode; with Ctrl it starts the task.
  EXPECT_TRUE(calls.empty());
  HeldKeys.ctrl = true;
  Key(vk::kBack);
  EXPECT_EQ(calls, std::vector<std::string>{"task 34000"});
  EXPECT_EQ(log_text, "Computing scene graphs...\r\n");
  // Not in the schematic view, nor while an animation plays.
  calls.clear();
  // Ctrl is still held from above. Neither the task nor the change to the thumbnails may happen,
  // hence the checks of both the record and the mode.
  window().view_mode = 17;
  Key(vk::kBack);
  window().view_mode = 4;
  window().animation_mode = 19;
  Key(vk::kBack);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(window().view_mode, 4);
}

TEST_F(ConsoleTest, F11ShowsThePhotoPageOfTheCurrentImage) {
  AddImages();
  Key(vk::kF11);
  // Without the variable only the id is shown and nothing is opened.
  EXPECT_EQ(frame_->status_text, "12345");
  EXPECT_TRUE(calls.empty());
  // The address is the setting with the id in place, never formatted.
  setenv("MAROVANE_PHOTO_URL", "https://photos.example/%s/?x=%n%d", 1);
  Key(vk::kF11);
  EXPECT_EQ(frame_->status_text, "https://photos.example/12345/?x=%n%d");
  EXPECT_EQ(calls, std::vector<std::string>{"open https://photos.example/12345/?x=%n%d"});
  // No leading digits: no id.
  calls.clear();
  frame_->status_text.clear();
  // Image 0 is "bridge.jpg", whose name starts with a letter.
  window().workspace.SetCurrentImage(0);
  Key(vk::kF11);
  EXPECT_EQ(frame_->status_text, "");
  EXPECT_TRUE(calls.empty());
  // The id is text, not a number, so leading zeros stay.
  EXPECT_EQ(PhotoIdOfFileName("0042-x.jpg"), "0042");
}

// V takes the current image's camera as the sparse view's rotation (Shift
// turns it a quarter about x); the other words act on the model now there.
TEST_F(ConsoleTest, ViewFromTheCurrentCameraAndWordsOnARealModel) {
  SfmTestScene scene(4, 6);
  // Each of the six lists names cameras 0 to 3.
  LoadSyntheticScene(window(), scene, std::vector<std::vector<int>>(6, {0, 1, 2, 3}));
  // Not the first camera, so that V has to look up the current one; "delx" at the end also starts
  // from here.
  window().workspace.currentImage = 2;
  window().view_mode = 4;
  double R[9];
  ASSERT_TRUE(window().workspace.GetCurrentViewRotation(R));
  // Copies the upper-left 3 by 3 of the view matrix, which has four numbers a row, into nine in a
  // row: row 1, column 2 is matrix[6] and becomes M[5]. The view mutex is held for the whole copy,
  // so the nine numbers belong to one state.
  auto shown = [&] {
    std::lock_guard<platform::RecursiveMutex> lock(window().view_mutex());
    std::vector<double> M;
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) M.push_back(window().view(4).matrix[4 * row + col]);
    }
    return M;
  };
  Key('V');
  std::vector<double> M = shown();
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(M[k], R[k], 1e-9) << k;
  HeldKeys.shift = true;
  Key('V');
  M = shown();
  // A quarter turn about x applied on the right of R: the first column stays, the second becomes
  // minus the old third, and the third becomes the old second. In row 0 that is M[1] = -R[2] and
  // M[2] = R[1].
  for (int row = 0; row < 3; ++row) {
    EXPECT_NEAR(M[3 * row + 0], R[3 * row + 0], 1e-9);
    EXPECT_NEAR(M[3 * row + 1], -R[3 * row + 2], 1e-9);
    EXPECT_NEAR(M[3 * row + 2], R[3 * row + 1], 1e-9);
  }
  HeldKeys.shift = false;
  // A model index past the models: nothing.
  window().workspace.currentModel = 4;
  Key('V');
  window().workspace.currentModel = 0;

  Run("rotatex 90");
  EXPECT_NE(log_text.find("Rotate around X-axis by 90 degrees"), std::string::npos);
  // Emptied so that any text found next was written by "mi".
  log_text.clear();
  Run("mi");
  EXPECT_FALSE(log_text.empty());
  // The cameras added from the current image on go.
  Run("delx");
  // Camera 2 is current, so 2 and 3 go and 0 and 1 stay.
  EXPECT_EQ(window().workspace.CurrentModel()->cameraList, (std::vector<int32_t>{0, 1}));
}

// The command edit.

TEST_F(ConsoleTest, TabCyclesTheHistoryNewestFirstThenAnEmptyEdit) {
  // Oldest first, as Enter appends; Tab walks it from the back.
  window().history = {"find a", "psz 2", "winsz"};
  std::string text = "typed";
  std::vector<std::string> shown;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(command_edit_key_up(window(), vk::kTab, &text), CommandEditAction::kShowText);
    shown.push_back(text);
  }
  // The fourth press gives the empty edit and the fifth begins again. The text typed before is
  // replaced by the first press and does not come back.
  EXPECT_EQ(shown, (std::vector<std::string>{"winsz", "psz 2", "find a", "", "winsz"}));
  EXPECT_EQ(command_edit_key_up(window(), vk::kEscape, &text), CommandEditAction::kCancel);
  // After five presses the position was 1; without this reset the next Tab would show "psz 2"
  // instead of "winsz".
  EXPECT_EQ(window().history_cursor, 0);
  EXPECT_EQ(command_edit_key_up(window(), vk::kTab, &text), CommandEditAction::kShowText);
  EXPECT_EQ(text, "winsz");
}

TEST_F(ConsoleTest, EnterStoresTheLineUpTo512Characters) {
  std::string text;
  // Enter in an empty edit stores nothing, so "run the last line" cannot repeat an older command
  // by accident.
  EXPECT_EQ(command_edit_key_up(window(), vk::kReturn, &text), CommandEditAction::kNone);
  EXPECT_TRUE(window().history.empty());
  text = "tsz 12";
  // Not 0, so the reset made by Enter can be seen.
  window().history_cursor = 2;
  EXPECT_EQ(command_edit_key_up(window(), vk::kReturn, &text), CommandEditAction::kEntered);
  EXPECT_EQ(text, "");
  EXPECT_EQ(window().history_cursor, 0);
  // The line runs as the frame's message, after the key.
  EXPECT_EQ(window().text_size, 40.0f);
  EXPECT_EQ(frame_->DeliverPosted(), 1);
  EXPECT_EQ(window().text_size, 12.0f);
  // The part past 512 is cut off without refusing the line, and the earlier line stays in front of
  // it.
  text = std::string(600, 'x');
  command_edit_key_up(window(), vk::kReturn, &text);
  ASSERT_EQ(window().history.size(), 2u);
  EXPECT_EQ(window().history[0], "tsz 12");
  EXPECT_EQ(window().history[1].size(), 512u);
}

// Console words. Each line on a fresh window: what it changes, idle; while a
// task runs, the words up to "tx" do the same and every other one nothing.

// What a line may change; equal snapshots: the line did nothing.
struct Snapshot {
  // The numbers and reals have no names and are compared by place, so both snapshots have to come
  // from Take. A new effect of a word goes unnoticed here until Take records it.
  std::vector<std::string> calls;
  std::string log, status, folder;
  std::vector<int> numbers;
  std::vector<double> reals;
  bool operator==(const Snapshot& o) const {
    return calls == o.calls && log == o.log && status == o.status && folder == o.folder && numbers == o.numbers &&
           reals == o.reals;
  }
};

// Gathers the recorded calls and log with the fields that the words can change. Image 0 is read
// without a check, so its slot must hold an object.
Snapshot Take(SfmMainWindow& window, FakeFrame& frame) {
  const SfmParams& p = window.workspace.params;
  Snapshot s;
  s.calls = calls;
  s.log = log_text;
  s.status = frame.status_text;
  s.folder = window.workspace.currentFolder;
  s.numbers = {window.view_mode,
               window.pick_state,
               window.capture_zoom,
               window.workspace.currentImage,
               window.workspace.viewOptions.viewSwitch7,
               p.bundleFullFrequency,
               p.searchMultipleModels,
               p.lessVisualizationData,
               p.forceCompressedIndexing,
               p.placeholderImages,
               p.compressedIndexingLimit,
               p.strongPairCount,
               p.skipMatchLoading,
               frame.draw_area_width,
               frame.draw_area_height,
               static_cast<int>(frame.posted_commands.size()),
               LiveMainWindowCount(),
               window.workspace.images[0]->displayColour[0]};
  // Needed for the view's own sizes read below; the numbers above are taken before it.
  std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
  s.reals = {window.current().point_size, window.current().camera_size, window.text_size.load(),
             p.pointReaddFreq, p.focalRatioCopy};
  return s;
}

// One table row serves two tests. When idle, expect must hold after the line; while a task runs it
// must hold only if during_task is set, otherwise the snapshots before and after must be equal.
struct WordCase {
  const char* line;
  bool during_task;
  std::function<void(SfmMainWindow&, FakeFrame&)> expect;
  std::function<void()> prepare = nullptr;  // before the line runs
};

// One folder for the whole program, removed when it ends.
const std::string& SharedFolder() {
  static const TempFolder folder("console_test_");
  return folder.path();
}

// Takes a pointer to the member, so one locked read serves both the point size and the camera
// size.
double ViewReal(SfmMainWindow& w, double ArcballTransform::*field) {
  std::lock_guard<platform::RecursiveMutex> lock(w.view_mutex());
  return w.current().*field;
}

const std::vector<WordCase>& WordCases() {
  using W = SfmMainWindow;
  using F = FakeFrame;
  // Built once and shared by both tests. The expectations assume a fresh window with two images
  // and image 0 current. Some rows pin down the fallback for a missing or unreadable number: "psz
  // abc" gives 1.5 and "czoom" alone gives 4. Others show that a typed number is not stored as it
  // stands: "csz 2" gives 0.08.
  static const std::vector<WordCase> cases = {
      {"find tower", true, [](W& w, F&) { EXPECT_EQ(w.workspace.currentImage, 1); }},
      {"psz 3", true,
       [](W& w, F& f) {
         EXPECT_EQ(ViewReal(w, &ArcballTransform::point_size), 3.0);
         EXPECT_EQ(f.status_text, "You can use Alt/Shift+Mouse Wheel to change point size");
       }},
      {"psz abc", true, [](W& w, F&) { EXPECT_EQ(ViewReal(w, &ArcballTransform::point_size), 1.5); }},
      {"csz 2", true, [](W& w, F&) { EXPECT_DOUBLE_EQ(ViewReal(w, &ArcballTransform::camera_size), 0.08); }},
      {"czoom 7", true,
       [](W& w, F&) {
         EXPECT_EQ(w.capture_zoom, 7);
         EXPECT_EQ(log_text, "Set screen capture zoom to 7\r\n");
       }},
      {"czoom", true, [](W&, F&) { EXPECT_EQ(log_text, "Set screen capture zoom to 4\r\n"); }},
      {"tsz 12", true, [](W& w, F&) { EXPECT_EQ(w.text_size, 12.0f); }},
      {"setc1 10 20 30 40", true, [](W& w, F&) { EXPECT_EQ(w.workspace.images[0]->displayColour[0], 10); }},
      {"sel 1 0", true, [](W& w, F&) { EXPECT_EQ(w.workspace.currentImage, 1); }},
      {"sel 1", true, [](W& w, F&) { EXPECT_EQ(w.workspace.currentImage, 1); }},
      {"tx", true, [](W& w, F&) { EXPECT_EQ(w.workspace.viewOptions.viewSwitch7, 4); }},
      {"am add", false, [](W&, F&) { EXPECT_EQ(calls, std::vector<std::string>{"am add"}); }},
      {"log", false, [](W&, F&) { EXPECT_EQ(calls, std::vector<std::string>{"open " + GetLogFileName()}); }},
      {"set", false,
       [](W&, F&) {
         EXPECT_EQ(calls, std::vector<std::string>{"open " + GetConfigFilePath()});
         EXPECT_NE(log_text.find("command \"set load\" or use the menu item"), std::string::npos);
       }},
      {"set load", false,
       [](W&, F&) {
         EXPECT_EQ(calls, std::vector<std::string>{"misc 33152"});
         EXPECT_EQ(log_text, "Parameter file vi.var is reloaded\r\n\r\n");
       }},
      {"pwd", false, [](W&, F&) { EXPECT_EQ(log_text, "pwd: " + platform::CurrentDirectory() + "\r\n"); }},
      {"rrep", false, [](W&, F& f) { EXPECT_EQ(f.posted_commands, std::vector<int>{33259}); }},
      {"ao", false, [](W&, F& f) { EXPECT_EQ(f.status_text, "Adjust the orientation of the 3D models"); }},
      {"focal 1.5", false,
       [](W& w, F&) {
         // An exact comparison works because 1.5 has no rounding error in a float.
         EXPECT_EQ(w.workspace.params.focalRatioCopy, 1.5f);
         EXPECT_EQ(log_text, "Set default focal ratio to 1.500000\r\n");
       }},
      {"setk", false, [](W&, F&) { EXPECT_EQ(calls, std::vector<std::string>{"file 33299"}); }},
      {"swp x", false, [](W& w, F&) { EXPECT_EQ(w.view_mode, 17); }},
      {"rep ct 0.5", false, [](W& w, F&) { EXPECT_DOUBLE_EQ(w.repetition.settings.ct, 0.7952); }},
      {"repx", false,
       [](W& w, F&) {
         EXPECT_EQ(w.view_mode, 15);
         EXPECT_EQ(calls, std::vector<std::string>{"task 34008"});
       }},
      {"capture 20", false,
       [](W& w, F&) {
         EXPECT_EQ(w.pick_state, 8);
         // The two prepared points are used up, so they cannot serve a later capture.
         EXPECT_EQ(PickPoints.count, 0);
       },
       [] { PickPoints.count = 2; }},  // a rectangle picked before
      {"capture abc", false, [](W& w, F&) { EXPECT_EQ(w.pick_state, 1); }},
      {"skipm", false,
       [](W& w, F& f) {
         EXPECT_EQ(w.workspace.params.skipMatchLoading, 1);
         EXPECT_EQ(f.status_text, "Will not load matching records");
       }},
      {"watch", false, [](W&, F&) { EXPECT_EQ(calls, std::vector<std::string>{"file 33492"}); }},
      {"winsz", false,
       [](W&, F& f) {
         // The size used when none is given; "winsz 640", which lacks a height, falls back to it
         // as well.
         EXPECT_EQ(f.draw_area_width, 1008);
         EXPECT_EQ(f.draw_area_height, 704);
         EXPECT_EQ(f.status_text, "Draw area resized to 1008x704");
       }},
      {"winsz 640x480", false, [](W&, F& f) { EXPECT_EQ(f.status_text, "Draw area resized to 640x480"); }},
      {"winsz 640", false, [](W&, F& f) { EXPECT_EQ(f.status_text, "Draw area resized to 1008x704"); }},
      {"new", false, [](W&, F&) { EXPECT_EQ(LiveMainWindowCount(), 1); }},
      {"sweepa", false,
       [](W& w, F& f) {
         EXPECT_EQ(calls, std::vector<std::string>{"am load animation.txt"});
         EXPECT_EQ(f.status_text, "Draw area resized to 1024x640");
         // The word leaves a second line in the history, and the status text above shows that this
         // line was run too.
         EXPECT_EQ(w.history.back(), "winsz 1024x640");
       }},
      {"nv exp 5 25", false,
       [](W& w, F& f) {
         const SfmParams& p = w.workspace.params;
         EXPECT_EQ(p.bundleFullFrequency, 5);
         EXPECT_EQ(p.searchMultipleModels, 0);
         EXPECT_EQ(p.lessVisualizationData, 1);
         EXPECT_EQ(p.dropDuplicateMeasurements, 1);
         // The second number is a percentage. The expected value is 25 times the float nearest to
         // 0.01, about 0.00999999978, kept as a double. The tolerance of 1e-10 is far below the
         // gap of 5.6e-9 to 0.25, so the two values cannot be confused.
         EXPECT_NEAR(p.pointReaddFreq, 0.2499999944, 1e-10);
         EXPECT_NE(p.pointReaddFreq, 0.25);
         // The text shows the numbers after correction: in the rows below, "0 -3" is raised to 1
         // and 0, and an unreadable argument gives 5 and 25.
         EXPECT_EQ(f.status_text, "FF  = 5, 25");
       }},
      {"nv exp 0 -3", false, [](W&, F& f) { EXPECT_EQ(f.status_text, "FF  = 1, 0"); }},
      {"nv exp x", false, [](W&, F& f) { EXPECT_EQ(f.status_text, "FF  = 5, 25"); }},
      {"nv   v", false,
       [](W& w, F& f) {
         EXPECT_EQ(w.workspace.params.placeholderImages, 1);
         EXPECT_EQ(w.workspace.params.forceCompressedIndexing, 1);
         EXPECT_EQ(f.status_text, "Compressed indexing + NULL images.");
       }},
      {"nv c", false, [](W& w, F&) { EXPECT_EQ(w.workspace.params.forceCompressedIndexing, 1); }},
      {"nv cs 300", false, [](W&, F& f) { EXPECT_EQ(f.status_text, "Compression switch = 300"); }},
      {"nv cs ?", false, [](W&, F& f) { EXPECT_EQ(f.status_text, "Compression switch = 100"); }},
      {"nv top 7", false, [](W& w, F&) { EXPECT_EQ(w.workspace.params.strongPairCount, 7); }},
      {"nv npt", false, [](W& w, F&) { EXPECT_EQ(w.workspace.params.strongPairCount, 0); }},
      {"nv fixnvm", false,
       [](W&, F& f) { EXPECT_EQ(f.status_text, "Check inconsistency bug for NVM generated by V13-V14"); }},
      {"nv clear", false, [](W&, F& f) { EXPECT_EQ(f.posted_commands, std::vector<int>{33047}); }},
      {"nv mst", false, [](W&, F& f) { EXPECT_EQ(f.posted_commands, std::vector<int>{34000}); }},
  };
  return cases;
}

// Words that need their blank or the whole line, unknown words, and words
// with nothing to act on.
const char* const kInertLines[] = {
    "find",    "findtower", "psz", "csz -1",  "setc5 1 2 3", "setc01 2 3", "tx 1", "mi x",  "nv exp",
    "nv cc",   "nv",        "hello", "set loads",  "cd /no/such/folder",
};

TEST_F(ConsoleTest, WordsActAsTheirTableSays) {
  for (const WordCase& c : WordCases()) {
    // A new window for each line, so that no case builds on the settings of the one before.
    NewWindow();
    AddImages();
    window().workspace.SetCurrentImage(0);
    // After the window is made, as it sets global state that the line itself must find.
    if (c.prepare) c.prepare();
    Run(c.line);
    c.expect(window(), *frame_);
    // Every word in the table has to hand the focus back to the paint window.
    EXPECT_GE(frame_->paint_focuses, 1) << c.line;
    // The checks inside the table do not say which line they belong to, so the first failure is
    // named here and ends the loop.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "line: " << c.line;
      break;
    }
    // Removes the window that "new" opens, so a later count does not include it. That case expects
    // 1, as window_ is not counted.
    DestroyAllMainWindows();
  }
}

TEST_F(ConsoleTest, WhileATaskRunsOnlyTheWordsUpToTxAct) {
  // Lives to the end of the test, so the "cd" after the loop also meets a running task.
  RunningTask task;
  for (const WordCase& c : WordCases()) {
    NewWindow();
    AddImages();
    window().workspace.SetCurrentImage(0);
    if (c.prepare) c.prepare();
    // Taken after the preparation, so that what it changed is not blamed on the line.
    const Snapshot before = Take(window(), *frame_);
    Run(c.line);
    if (c.during_task) {
      c.expect(window(), *frame_);
    } else {
      EXPECT_TRUE(Take(window(), *frame_) == before) << c.line;
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "line: " << c.line;
      break;
    }
  }
  // "cd" is refused: a task reads the folder.
  Run("cd " + SharedFolder());
  // Unlike the silent words, "cd" says why it did nothing, but the folder must stay unset.
  EXPECT_EQ(window().workspace.currentFolder, "");
  EXPECT_EQ(frame_->status_text, "Cannot do this while runing a task thread");
}

TEST_F(ConsoleTest, LinesThatMatchNoWordOrArgumentDoNothing) {
  // One window is enough for all lines, since none of them may change it.
  AddImages();
  for (const char* line : kInertLines) {
    const Snapshot before = Take(window(), *frame_);
    Run(line);
    const Snapshot after = Take(window(), *frame_);
    // The one line here that may write something: a folder that does not exist gives an error in
    // the log, so equal snapshots cannot be asked for.
    if (std::string(line).compare(0, 3, "cd ") == 0) {
      EXPECT_NE(log_text.find("ERROR: no such folder"), std::string::npos);
      EXPECT_EQ(window().workspace.currentFolder, "");
      log_text.clear();
      continue;
    }
    EXPECT_TRUE(after == before) << line;
  }
  window().history.clear();
  run_console_command(window());
  // Exact, and taken after a run with an empty history: each line gave the focus back once, while
  // the run without a line did not.
  EXPECT_EQ(frame_->paint_focuses, static_cast<int>(std::size(kInertLines)));
}

TEST_F(ConsoleTest, CdSetsTheWorkspaceFolderNeverTheProcesses) {
  const std::string before = platform::CurrentDirectory();
  const std::string folder = SharedFolder();
  // Has to exist before "cd sub", as a missing folder is refused. The path of the shared folder
  // already ends with its separator.
  platform::MakeFolder(folder + "sub");
  Run("cd " + folder);
  EXPECT_EQ(window().workspace.currentFolder, folder);
  // A relative name is taken from the workspace folder, not from the process's own directory,
  // which must still be the old one below.
  Run("cd sub");
  EXPECT_EQ(window().workspace.currentFolder, folder + "sub/");
  EXPECT_EQ(platform::CurrentDirectory(), before);
  Run("pwd");
  // The whole log, so the two "cd" lines before it wrote nothing when they succeeded.
  EXPECT_EQ(log_text, "pwd: " + folder + "sub/\r\n");
  // What movn writes goes there too.
  Run("movn 2");
  std::FILE* file = std::fopen((folder + "sub/moven.bat").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  char text[512] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // Built with the length that was read, so a zero byte in the file would show up as a difference.
  EXPECT_EQ(std::string(text, n),
            "move txt\\00000000.txt txt\\0000.txt\nmove visualize\\00000000.jpg visualize\\0000.jpg\n"
            "move txt\\00000001.txt txt\\0001.txt\nmove visualize\\00000001.jpg visualize\\0001.jpg\n");
}

// Words on the current model, image or pair do nothing without one.
TEST_F(ConsoleTest, WordsOnTheCurrentItemsNeedThem) {
  // This window has no images added, and all the indices point past what it holds.
  window().workspace.currentModel = 3;
  window().workspace.currentImage = 7;
  window().workspace.currentPair = {5, 9};
  // Taken once for all the lines, so even a small change by one word would fail every word after
  // it.
  const Snapshot before = Take(window(), *frame_);
  for (const char* line : {"mi", "hi", "ti", "pi", "ci", "delx", "rotatex 90", "geo", "sift", "savea", "ff", "mem",
                           "locate"}) {
    Run(line);
    EXPECT_TRUE(Take(window(), *frame_) == before) << line;
  }
  // A free slot is no image either.
  window().workspace.currentModel = 0;
  window().workspace.currentImage = 0;
  window().workspace.currentPair = {0, 1};
  for (const char* line : {"pi", "ci", "sift", "savea", "delx", "locate"}) {
    Run(line);
    EXPECT_TRUE(calls.empty() && log_text.empty()) << line;
  }
}

// These run while a task may change the workspace: they wait for the window
// lock, under which the engine moves what they read.
TEST_F(ConsoleTest, WorkspaceWordsWaitForTheWindowLock) {
  // A window that draws: with its paint window and render thread.
  ASSERT_TRUE(create_main_window());
  // The window just created is the last one in the list. TearDown destroys it with the other main
  // windows.
  SfmMainWindow& drawn = *system_.windows.back();
  drawn.workspace.AddPlaceholderImage("bridge.jpg", 1000);
  drawn.workspace.AddPlaceholderImage("12345_tower.jpg", 1000);
  for (const char* line : {"find tower", "sel 1 0", "setc1 1 2 3 4", "mem"}) {
    std::atomic<bool> held{false}, released{false};
    // The lock is recursive, so holding it on this thread would not stop the command; another
    // thread has to hold it.
    std::thread holder([&] {
      std::lock_guard<platform::RecursiveTimedMutex> lock(drawn.mutex());
      held = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      // Set while the lock is still held, so whoever gets the lock afterwards must see it as true.
      released = true;
    });
    while (!held) std::this_thread::yield();
    // Run is of no use here, as it works on window_ and not on this window.
    drawn.history.push_back(line);
    run_console_command(drawn);
    // The command began while the lock was held, so finding true here means that it did not return
    // before the holder was done.
    EXPECT_TRUE(released) << line;
    // Within the pass, since the thread uses the two flags declared in it.
    holder.join();
  }
}

}  // namespace
}  // namespace marovane
