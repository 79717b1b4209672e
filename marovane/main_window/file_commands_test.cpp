// The file commands through the dispatcher, with scripted dialogs and a
// recording task starter: what each command asks, what it writes at once and
// which task it starts with which path.
#include "marovane/main_window/file_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "marovane/features/base/task.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/main_window/task_link.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

// Each dialog takes the next answer: paths (empty: cancel) and, for a save,
// the filter index.
struct ScriptedDialogs : FileDialogProvider {
  // A default-built Answer has no paths and therefore stands for a cancel. The filter only matters
  // to ChooseSave.
  struct Answer {
    std::vector<std::string> paths;
    int filter = 1;
  };
  bool ChooseOpen(const OpenDialogRequest& request, std::vector<std::string>* paths) override {
    // Recorded before the answer is looked up, so cancelled dialogs and those without a prepared
    // answer appear in the titles too. Tests rely on an empty list to show that no dialog came up.
    titles.push_back(request.title);
    opens.push_back(request);
    // Running out of answers acts as a cancel, so an unexpected dialog cannot block the test.
    if (answers.empty()) return false;
    Answer answer = answers.front();
    answers.pop_front();
    *paths = answer.paths;
    return !answer.paths.empty();
  }
  int ChooseSave(const SaveDialogRequest& request, std::string* path) override {
    titles.push_back(request.title);
    saves.push_back(request);
    if (answers.empty()) return 0;
    Answer answer = answers.front();
    answers.pop_front();
    if (answer.paths.empty()) return 0;
    *path = answer.paths[0];
    // The filter index counts from 1, as the provider interface asks; 0 is reserved for the cancel
    // above.
    return answer.filter;
  }
  void Choose(std::vector<std::string> paths, int filter = 1) { answers.push_back({std::move(paths), filter}); }
  void Cancel() { answers.push_back({}); }

  std::deque<Answer> answers;
  std::vector<std::string> titles;
  std::vector<OpenDialogRequest> opens;
  std::vector<SaveDialogRequest> saves;
};

// A global because FileCommandTaskStarter is a plain function pointer and cannot carry a fixture
// along. SetUp empties it for each test.
std::vector<int> started_tasks;
// Reports success without starting a thread, so no task is running afterwards and the next command
// of the same test is not refused.
bool RecordTask(SfmMainWindow&, int task) {
  started_tasks.push_back(task);
  return true;
}

// The Get Text dialog: each call takes the next reply (nullptr: cancel).
struct TextReply {
  const char* text;
};
std::deque<TextReply> text_replies;
std::vector<std::string> text_titles, text_initials;
// Called while the text dialog counts as open, after its title and initial text are recorded. The
// lock test uses it to look at the window's mutex at that moment.
std::function<void()> while_text_dialog;
int ScriptedGetText(void*, std::string* text, const char* title, const char* initial) {
  text_titles.push_back(title);
  text_initials.push_back(initial ? initial : "");
  if (while_text_dialog) while_text_dialog();
  // An empty queue and a null reply both cancel; the null reply lets a test place a cancel between
  // typed answers.
  if (text_replies.empty()) return 0;
  TextReply reply = text_replies.front();
  text_replies.pop_front();
  if (!reply.text) return 0;
  *text = reply.text;
  return 1;
}

// Gives the window a fake frame with scripted dialogs and swaps the task starter and text dialog
// hooks for recorders. Commands then run through window.on_command as in the program, but without
// real dialogs or task threads.
class FileCommandTest : public workspacetest::WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    auto frame = std::make_unique<FakeFrame>(&system_, &window);
    // The raw pointer is taken before ownership moves to the window; tests use it to read the
    // status text and the wait cursor.
    frame_ = frame.get();
    frame_->file_dialogs = &dialogs;
    window.AttachFrame(std::move(frame));
    started_tasks.clear();
    // The former hooks are saved before being replaced, and TearDown puts them back so that later
    // tests in the same program do not get the recorders.
    saved_starter_ = FileCommandTaskStarter;
    FileCommandTaskStarter = &RecordTask;
    saved_get_text_ = GetTextDialogHook;
    GetTextDialogHook = &ScriptedGetText;
    text_replies.clear();
    text_titles.clear();
    text_initials.clear();
    while_text_dialog = nullptr;
    // The held keys are global, so a test that ends with CTRL set would otherwise change the
    // commands of the next one.
    HeldKeys.ctrl = false;
    HeldKeys.shift = false;
  }
  void TearDown() override {
    FileCommandTaskStarter = saved_starter_;
    GetTextDialogHook = saved_get_text_;
    HeldKeys.ctrl = false;
    HeldKeys.shift = false;
    WorkspaceTest::TearDown();
  }

  // Writes a photograph with 8 keypoints into the test folder and adds it to the workspace. The
  // result is the new image's index.
  int AddImage(const std::string& name) {
    const std::string path = WriteImage(name, 8);
    workspacetest::QuietLog quiet;
    return window.workspace.AddImage(path.c_str(), nullptr, 1);
  }
  std::string Path(const std::string& name) { return folder / name; }
  static bool Exists(const std::string& path) { return std::ifstream(path).good(); }
  static std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
  }

  // Declared before the window and so destroyed after it: the frame handed to the window was built
  // with this object's address.
  FakeSystem system_;
  SfmMainWindow window;
  FakeFrame* frame_ = nullptr;
  ScriptedDialogs dialogs;

 private:
  bool (*saved_starter_)(SfmMainWindow&, int) = nullptr;
  int (*saved_get_text_)(void*, std::string*, const char*, const char*) = nullptr;
};

TEST_F(FileCommandTest, SavingGoesByTheExtensionOfTheChosenName) {
  AddImage("a");
  AddImage("b");
  // Puts one control point into the workspace for the "control.gcp" case.
  window.workspace.gcps.push_back(GroundControlPoint{});
  struct Case {
    int command;
    const char* name;
    const char* written;  // null: nothing written at once
    const char* first_line;
    int task;  // 0: none
    const char* task_path;
  };
  // Known extensions are written at once without a task. The rest take the NVM route: "model.bin"
  // keeps its unknown extension and gains ".nvm", and "two" is written immediately only because of
  // command 33282.
  const Case cases[] = {
      {33044, "points.ply", "points.ply", "ply", 0, nullptr},
      {33044, "list.txt", "list.txt", nullptr, 0, nullptr},
      {33223, "control.gcp", "control.gcp", "# Each line of the GCP is as follows: ", 0, nullptr},
      {33044, "move.cmd", "move.cmd", "mkdir temp", 0, nullptr},
      {33044, "model", nullptr, nullptr, 33044, "model.nvm"},
      {33226, "model.nvm", nullptr, nullptr, 33226, "model.nvm"},
      {33200, "model.bin", nullptr, nullptr, 33200, "model.bin.nvm"},
      {33282, "two", "two.nvm", "NVM_V3", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    started_tasks.clear();
    dialogs.Choose({Path(c.name)});
    window.on_command(c.command);
    EXPECT_EQ(dialogs.titles.back(), "Save Multi-View Match");
    if (c.written) {
      ASSERT_TRUE(Exists(Path(c.written)));
      if (c.first_line) {
        EXPECT_EQ(FirstLine(Path(c.written)).substr(0, std::strlen(c.first_line)), c.first_line);
      }
    }
    if (c.task) {
      EXPECT_EQ(started_tasks, std::vector<int>{c.task});
      EXPECT_EQ(window.file_chooser.current_path, Path(c.task_path));
      // The recorder does not run the task, so a file at this path would mean that the command had
      // written it itself.
      EXPECT_FALSE(Exists(Path(c.task_path)));
    } else {
      EXPECT_TRUE(started_tasks.empty());
    }
  }
  // The image list: every image for 33044.
  std::ifstream list(Path("list.txt"));
  std::string a, b;
  list >> a >> b;
  EXPECT_EQ(a, "a.jpg");
  EXPECT_EQ(b, "b.jpg");
  // Each save dialog starts at the previous choice; a cancel changes nothing.
  EXPECT_EQ(dialogs.saves.back().initial_name, Path("model.bin"));
  // Taken after the last case, so the cancelled dialog below has a definite path to leave
  // unchanged.
  const std::string before = window.file_chooser.current_path;
  dialogs.Cancel();
  window.on_command(33044);
  EXPECT_EQ(window.file_chooser.current_path, before);
}

TEST_F(FileCommandTest, OpenImageAndSiftAsksForTheMissingImage) {
  // x.sift without x.jpg.
  const std::string photo = WriteImage("x", 8);
  // Moves only the photograph; "x.sift" stays behind, so the image name derived from it is not
  // found and the second dialog has to come.
  std::rename(photo.c_str(), Path("elsewhere.jpg").c_str());
  dialogs.Choose({Path("x.sift")});
  dialogs.Cancel();
  window.on_command(33028);
  EXPECT_EQ(dialogs.titles, (std::vector<std::string>{"Select Image/Feature File", "Select the Image File"}));
  EXPECT_TRUE(dialogs.opens[0].preview);
  EXPECT_FALSE(dialogs.opens[0].multiple);
  // The cancelled second dialog ends the command before anything is added, even though a feature
  // file had been chosen.
  EXPECT_EQ(window.workspace.CountImages(), 0);

  // Given the image, both are added.
  dialogs.Choose({Path("x.sift")});
  dialogs.Choose({Path("elsewhere.jpg")});
  // Starts away from mode 0, so the check below shows that adding the image switched the view.
  window.view_mode = 4;
  window.on_command(33028);
  ASSERT_EQ(window.workspace.CountImages(), 1);
  // The 8 keypoints come from "x.sift" although the photograph has another name: the chosen pair
  // is used as given.
  EXPECT_EQ(window.workspace.images[window.workspace.currentImage]->count, 8);
  EXPECT_EQ(window.view_mode, 0);

  // An image whose feature file is there asks nothing more; one that is in
  // the workspace already is not added again.
  dialogs.titles.clear();
  WriteImage("y", 5);
  dialogs.Choose({Path("y.jpg")});
  window.on_command(33028);
  // A single title means that "y.sift" was derived from "y.jpg" and found, so no second dialog was
  // needed.
  EXPECT_EQ(dialogs.titles.size(), 1u);
  EXPECT_EQ(window.workspace.CountImages(), 2);
  dialogs.Choose({Path("y.jpg")});
  window.on_command(33028);
  EXPECT_EQ(window.workspace.CountImages(), 2);
  // Also holds after the repeated image, where nothing was added but the cursor still had to be
  // switched back.
  EXPECT_FALSE(frame_->wait_cursor);
}

TEST_F(FileCommandTest, OpenMultiImagesKeepsEverySelectedFileOrReadsAList) {
  std::vector<std::string> many;
  // Four hundred long names make a selection far larger than a small fixed path buffer would hold.
  for (int i = 0; i < 400; ++i) many.push_back(Path("photograph_with_a_long_name_" + std::to_string(i) + ".jpg"));
  dialogs.Choose(many);
  window.on_command(33166);
  EXPECT_TRUE(dialogs.opens[0].multiple);
  EXPECT_TRUE(dialogs.opens[0].preview);
  EXPECT_EQ(window.file_chooser.selected, many);
  EXPECT_EQ(window.file_chooser.current_path, many[0]);
  EXPECT_EQ(started_tasks, std::vector<int>{33166});
  EXPECT_EQ(window.view_mode, 1);
  EXPECT_EQ(frame_->status_text, "Click || Button when possible to skip pixel loading!");
  EXPECT_EQ(dialogs.opens.back().initial_name, "");

  // One list file: its images become the chosen files.
  const std::string a = WriteImage("a", 4), b = WriteImage("b", 4);
  {
    std::ofstream list(Path("images.txt"));
    list << "a.jpg\n" << "b.jpg\n";
  }
  started_tasks.clear();
  // Mode 4 must survive: with images to load, only mode 0 is changed to mode 1.
  window.view_mode = 4;
  dialogs.Choose({Path("images.txt")});
  window.on_command(33166);
  EXPECT_EQ(window.file_chooser.selected, (std::vector<std::string>{a, b}));
  EXPECT_EQ(started_tasks, std::vector<int>{33166});
  EXPECT_EQ(window.view_mode, 4);
  // The suggestion is the first path of the previous multi-selection, not its last.
  EXPECT_EQ(dialogs.opens.back().initial_name, many[0]);

  // One image is appended; a cancel starts nothing.
  dialogs.Choose({a});
  window.on_command(33166);
  EXPECT_EQ(window.file_chooser.selected, std::vector<std::string>{a});
  started_tasks.clear();
  dialogs.Cancel();
  window.on_command(33166);
  EXPECT_TRUE(started_tasks.empty());
  // The cancel kept the earlier single selection; the chooser is emptied only after a successful
  // choice.
  EXPECT_EQ(window.file_chooser.selected, std::vector<std::string>{a});
}

TEST_F(FileCommandTest, DenseReconstructionNeedsARegisteredImageAndCmpMvsIgnoresTheKeys) {
  // With no registered image the command stops before asking for a work space.
  window.on_command(33471);
  EXPECT_TRUE(dialogs.titles.empty());
  EXPECT_TRUE(started_tasks.empty());

  AddImage("a");
  // A model count of 1 makes the image count as registered, which is all this command asks of the
  // workspace.
  window.workspace.imageModelCount[window.workspace.currentImage] = 1;
  struct Case {
    bool ctrl, shift;
    int filter;
    int single_model_view;
    int task;
  };
  // Filter 2 gives 34011 under each key combination tried. With filter 1, CTRL gives 34009, while
  // SHIFT or a single model view of 0 gives 34010; 33471 needs neither.
  const Case cases[] = {
      {false, false, 2, 1, 34011}, {true, false, 2, 1, 34011}, {true, true, 2, 0, 34011},
      {true, false, 1, 1, 34009},  {false, false, 1, 1, 33471}, {false, true, 1, 1, 34010},
      {false, false, 1, 0, 34010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task);
    started_tasks.clear();
    HeldKeys.ctrl = c.ctrl;
    HeldKeys.shift = c.shift;
    window.workspace.viewOptions.singleModelView = c.single_model_view;
    dialogs.Choose({Path("dense")}, c.filter);
    window.on_command(33471);
    EXPECT_EQ(dialogs.titles.back(), "Select work space for MVS");
    EXPECT_EQ(started_tasks, std::vector<int>{c.task});
    EXPECT_EQ(window.file_chooser.current_path, Path("dense.nvm"));
  }
  started_tasks.clear();
  dialogs.Choose({Path("kept.nvm")}, 1);
  window.on_command(33471);
  EXPECT_EQ(window.file_chooser.current_path, Path("kept.nvm"));
  dialogs.Cancel();
  window.on_command(33471);
  // Still the one task from "kept.nvm": the cancelled dialog started no second one.
  EXPECT_EQ(started_tasks.size(), 1u);
}

TEST_F(FileCommandTest, FixedCalibrationShowsTheCurrentTextAndACancelTurnsItOff) {
  // Cancelled while no calibration is set, so the dialog must show the format text as its initial
  // value.
  text_replies.push_back({nullptr});
  window.on_command(33299);
  ASSERT_EQ(text_titles.size(), 1u);
  EXPECT_EQ(text_titles[0], "FORMAT: fx cx fy cy");
  EXPECT_EQ(text_initials[0], "fx cx fy cy");
  EXPECT_EQ(frame_->status_text, "Calibration is disabled if you cancel the input");
  EXPECT_TRUE(started_tasks.empty());

  {
    workspacetest::QuietLog quiet;
    // Sets a valid calibration directly, to see that the next dialog opens with it and that
    // cancelling then invalidates it.
    window.workspace.ParseFixedCalibration("1000 320 1001 240");
  }
  ASSERT_EQ(window.workspace.fixedCalibration.valid, 1);
  const std::string current = window.workspace.fixedCalibration.text;
  text_replies.push_back({nullptr});
  {
    workspacetest::QuietLog quiet;
    window.on_command(33299);
  }
  // Compared with the workspace's own text rather than the string passed in, so the check does not
  // depend on how the numbers are formatted.
  EXPECT_EQ(text_initials[1], current);
  EXPECT_EQ(window.workspace.fixedCalibration.valid, 0);

  text_replies.push_back({"800 400 800 300"});
  window.on_command(33299);
  EXPECT_EQ(BatchOptionWord, "800 400 800 300");
  EXPECT_EQ(started_tasks, std::vector<int>{33299});
}

TEST_F(FileCommandTest, PointCoordinatesAreAskedUnderTheWindowLockUntilThreeNumbers) {
  window.view_mode = 0;
  window.workspace.gcps.push_back(GroundControlPoint{});
  window.workspace.viewOptions.viewSwitch14 = 1;
  // The first reply has only two numbers and must bring the dialog up again; the second completes
  // the point.
  text_replies = {{"1 2"}, {"1 2 3"}};
  std::vector<bool> locked;
  while_text_dialog = [&] {
    bool free = false;
    // The probe needs its own thread: the mutex is recursive, so try_lock on the thread that
    // already holds it would succeed and prove nothing.
    std::thread other([&] {
      free = window.mutex().try_lock();
      // A lock obtained by the probe is released at once, in the same thread, as a recursive mutex
      // requires.
      if (free) window.mutex().unlock();
    });
    other.join();
    locked.push_back(!free);
  };
  ask_point_coordinates(window);
  EXPECT_EQ(text_titles, (std::vector<std::string>{"Specify X Y Z", "Specify X Y Z"}));
  EXPECT_EQ(text_initials[1], "1 2");
  // One entry per prompt: the lock was held during the retry as well as the first dialog.
  EXPECT_EQ(locked, (std::vector<bool>{true, true}));
  EXPECT_EQ(frame_->status_text, "ERROR: you must enter 3 values (X Y Z)");
  const GroundControlPoint& point = window.workspace.gcps.back();
  EXPECT_EQ(point.hasCoordinates, 1);
  EXPECT_EQ(point.X, 1);
  EXPECT_EQ(point.Y, 2);
  EXPECT_EQ(point.Z, 3);
  EXPECT_EQ(window.workspace.viewOptions.viewSwitch13, 1);
  EXPECT_EQ(window.workspace.viewOptions.viewSwitch14, 0);
  EXPECT_TRUE(window.mutex().try_lock());
  window.mutex().unlock();

  // A cancel removes the new marker; other modes ask nothing.
  text_replies = {{nullptr}};
  ask_point_coordinates(window);
  EXPECT_EQ(window.workspace.viewOptions.viewSwitch13, -1);
  window.view_mode = 2;
  ask_point_coordinates(window);
  // Two prompts from the first call and one from the cancelled call; mode 2 added none.
  EXPECT_EQ(text_titles.size(), 3u);
}

TEST_F(FileCommandTest, CommandsOnTheCurrentImagePairOrModelNeedARealOne) {
  // An empty workspace: placeholders only, no model that an index names.
  window.workspace.currentModel = 5;
  // Commands that need a real image, pair or model. Here they must neither open a dialog nor start
  // a task.
  const int commands[] = {32928, 32939, 33021, 33057, 33239, 33167, 33500, 33048, 33074, 33216};
  for (int mode : {1, 4, 5}) {
    window.view_mode = mode;
    for (int command : commands) {
      SCOPED_TRACE(command);
      frame_->status_text.clear();
      window.on_command(command);
      EXPECT_TRUE(dialogs.titles.empty());
      EXPECT_TRUE(started_tasks.empty());
    }
  }
  // The workspace's single model is still there, so the delete commands did not act on index 5.
  EXPECT_EQ(window.workspace.models.size(), 1u);
  // The ground control command stops earlier in a workspace without images, so two are added to
  // let it reach its model check.
  for (const char* name : {"a", "b"}) AddImage(name);
  // The ground-control commands that act on the model.
  HeldKeys.ctrl = true;
  window.workspace.gcps.push_back(GroundControlPoint{});
  window.on_command(33489);
  // The control point survives because the stale model index is refused before anything is
  // cleared.
  EXPECT_EQ(window.workspace.gcps.size(), 1u);
  EXPECT_EQ(frame_->status_text, "No current model");
  // Index 0 names the existing model, so the same command with CTRL now clears the points.
  window.workspace.currentModel = 0;
  window.on_command(33489);
  EXPECT_TRUE(window.workspace.gcps.empty());
  EXPECT_EQ(window.workspace.pickedControlPoint, -1);
  HeldKeys.ctrl = false;
  window.on_command(33489);
  EXPECT_EQ(window.workspace.viewOptions.viewSwitch13, 1);
  EXPECT_EQ(window.workspace.viewOptions.singleModelView, 1);
  EXPECT_EQ(frame_->status_text, "* CTRL + left click to add or modify a point");
  // A placeholder as the current image is not one.
  window.workspace.images[window.workspace.currentImage]->name()[0] = '*';
  frame_->status_text.clear();
  window.on_command(32928);
  EXPECT_EQ(frame_->status_text, "No current image");
}

TEST_F(FileCommandTest, LoadFeatureFileReplacesTheCurrentImagesKeypoints) {
  AddImage("a");
  // Five keypoints against the 8 of image "a", so the count below shows which feature file was
  // loaded.
  WriteImage("other", 5);
  dialogs.Choose({Path("other.sift")});
  window.view_mode = 4;
  window.on_command(33167);
  EXPECT_EQ(dialogs.titles, std::vector<std::string>{"Select the Feature File"});
  EXPECT_EQ(window.workspace.images[window.workspace.currentImage]->count, 5);
  EXPECT_EQ(window.view_mode, 0);
}

TEST_F(FileCommandTest, OpeningModelsStartsTheirTasksInTheirModes) {
  struct Case {
    int command;
    bool ctrl;
    const char* title;
    int task;
    int mode;
  };
  // Mode 3 in the last two rows is simply the starting mode: those commands start a task without
  // changing the view.
  const Case cases[] = {
      {33045, false, "Open Multi-View Match File", 33045, 1},
      {33202, false, "Open Multi-View Match File", 33202, 1},
      {33085, false, "Open a Depth Model configuration file", 33085, 7},
      {33486, false, "Import Feature Matches & Compute F-Matrix", 33486, 3},
      {33487, false, "Select a Match-List to Compute", 33487, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A starting mode that none of these commands switches to, so a change can only come from the
    // command itself.
    window.view_mode = 3;
    started_tasks.clear();
    dialogs.Cancel();
    window.on_command(c.command);
    EXPECT_TRUE(started_tasks.empty());
    EXPECT_EQ(window.view_mode, 3);
    dialogs.Choose({Path("scene.nvm")});
    window.on_command(c.command);
    EXPECT_EQ(dialogs.titles.back(), c.title);
    EXPECT_EQ(started_tasks, std::vector<int>{c.task});
    EXPECT_EQ(window.view_mode, c.mode);
    EXPECT_EQ(window.file_chooser.current_path, Path("scene.nvm"));
  }
  // None of the openings so far held CTRL, so the option must not have been touched.
  EXPECT_EQ(window.workspace.params.lessVisualizationData, 0);
  HeldKeys.ctrl = true;
  dialogs.Choose({Path("scene.nvm")});
  window.on_command(33045);
  EXPECT_EQ(window.workspace.params.lessVisualizationData, 1);
  EXPECT_EQ(frame_->status_text, "Click || Button when possible to skip pixel loading!");
}

TEST_F(FileCommandTest, DeleteCurrentPhotoDeletesTheCurrentImage) {
  AddImage("a");
  AddImage("b");
  // The image added last is the current one, so the deletion should take "b" and move the index
  // back to 0.
  ASSERT_EQ(window.workspace.currentImage, 1);
  window.on_command(33048);
  EXPECT_EQ(window.workspace.CountImages(), 1);
  EXPECT_EQ(std::string(window.workspace.images[0]->name()), "a");
  EXPECT_EQ(window.workspace.currentImage, 0);
}

TEST_F(FileCommandTest, WhileATaskRunsEveryFileCommandIsRefused) {
  std::atomic<bool> holding{false}, release{false};
  // Holds the task mutex from another thread, which is how a running task looks to the dispatcher.
  // The commands are sent only once the lock is really taken.
  std::thread task([&] {
    TaskMutex.lock();
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    TaskMutex.unlock();
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // An answer is waiting, so a command that was not refused would open its dialog and leave a
  // title behind.
  dialogs.Choose({Path("x.jpg")});
  for (int command : {33166, 33044, 33299, 33047}) {
    frame_->status_text.clear();
    window.on_command(command);
    EXPECT_EQ(frame_->status_text, "Cannot do this while runing a task thread") << command;
  }
  release = true;
  // Joined before the checks that follow; a std::thread destroyed while still joinable would end
  // the program.
  task.join();
  EXPECT_TRUE(dialogs.titles.empty());
  EXPECT_TRUE(text_titles.empty());
}

// The repetition commands set the display type through the manager's rule.
TEST_F(FileCommandTest, RepetitionCommandsSetTheDisplayTypeByTheRule) {
  struct Case {
    int command;
    int type, item;  // before
    int expected_type, expected_item;
  };
  const Case cases[] = {
      {33449, 22, 3, 6, 3},  // symmetry views share the sub-index
      {33406, 6, 3, 9, 0},
      {33396, 9, 2, 5, -1},  // Load Current Repetition
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Set again for each case, because in mode 15 the view keeps its own photograph and the
    // command changes only the display type and item.
    window.view_mode = 15;
    RepetitionAnalyzer& analyzer = *window.repetition.current();
    analyzer.display_type = c.type;
    analyzer.display_item = c.item;
    window.on_command(c.command);
    EXPECT_EQ(analyzer.display_type, c.expected_type);
    EXPECT_EQ(analyzer.display_item, c.expected_item);
  }
}

// The repetition view keeps the photograph it was given: one opened meanwhile
// is not analysed, and the log says which photograph the command works on.
TEST_F(FileCommandTest, RepetitionCommandsInTheViewSayWhichPhotographTheyWorkOn) {
  const int first = AddImage("facade_a");
  const int second = AddImage("facade_b");
  const char kNote[] = "NOTE: the repetition view works on ";
  window.workspace.currentImage = first;
  window.view_mode = 0;
  {
    workspacetest::QuietLog quiet;
    // From mode 0 this hands over "facade_a" and enters mode 15, where the later commands find it.
    window.on_command(33258);
  }
  ASSERT_EQ(window.view_mode, 15);
  // Copied now, to be compared after the current image has changed.
  const std::string analysed = window.repetition.current()->original_image->name();
  ASSERT_FALSE(analysed.empty());
  LogLines log;
  window.on_command(33258);
  // The shown and the analysed photograph are still the same here, so the note would be out of
  // place.
  EXPECT_FALSE(log.Has(kNote)) << log.text();
  window.workspace.currentImage = second;
  window.on_command(33258);
  EXPECT_TRUE(log.Has(kNote + analysed + ", not on " + window.workspace.Image(second)->name())) << log.text();
  EXPECT_EQ(window.repetition.current()->original_image->name(), analysed);
  // The note does not stop a command: each of the three runs started its task.
  EXPECT_EQ(started_tasks, (std::vector<int>{33258, 33258, 33258}));
}

TEST_F(FileCommandTest, ComputeMissingMatchWithCtrlComputesOnlyTheChosenList) {
  // Without CTRL the command starts at once and asks for nothing.
  window.on_command(33033);
  EXPECT_EQ(started_tasks, std::vector<int>{33033});
  started_tasks.clear();
  HeldKeys.ctrl = true;
  dialogs.Cancel();
  window.on_command(33033);
  EXPECT_TRUE(started_tasks.empty());
  dialogs.Choose({Path("pairs.txt")});
  window.on_command(33033);
  EXPECT_EQ(dialogs.titles.back(), "Select a Match-List to Compute");
  EXPECT_EQ(dialogs.opens.back().filters,
            (std::vector<std::pair<std::string, std::string>>{{"Text File", "*.txt"}, {"All Files", "*.*"}}));
  // The recorded number is that of the list task, although the command sent was 33033.
  EXPECT_EQ(started_tasks, std::vector<int>{33487});
  EXPECT_EQ(window.file_chooser.current_path, Path("pairs.txt"));
}

TEST(FileFilters, EveryListSplitsIntoItsPairs) {
  EXPECT_EQ(SplitFilterList(FileFilterText(FileFilterId::kModel)).size(), 4u);
  EXPECT_EQ(SplitFilterList(FileFilterText(FileFilterId::kMvs))[1],
            (std::pair<std::string, std::string>{"NVM -> CMP-MVS (use folder nvm.cmp)", "*.nvm"}));
  // Patterns are not split at semicolons, so the trailing one stays part of the text.
  EXPECT_EQ(SplitFilterList(FileFilterText(FileFilterId::kFeatures))[0].second, "*.sift;*.mser;*.quillon;");
  for (int id = 0; id < kFileFilterCount; ++id) {
    // Each id up to the count must have a usable list, which catches a filter added to the
    // enumeration without its text.
    EXPECT_FALSE(SplitFilterList(FileFilterText(static_cast<FileFilterId>(id))).empty()) << id;
  }
  EXPECT_TRUE(SplitFilterList("odd\0").empty());
}

}  // namespace
}  // namespace marovane
