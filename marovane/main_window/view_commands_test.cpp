// The view commands of a main window in the test window system: titles and
// content sizes per mode, the shared camera of the sparse and dense views,
// next/previous, the highlight cycle, the zoom drop-down's memory, the
// animation guard and the number dialogs.
#include "marovane/main_window/view_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/task.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/main_window/numeric_dialogs.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

class ViewCommandsTest : public OneMainWindowTest {
 protected:
  // A command under test can start a task that has this window as its owner, so the thread has to
  // finish before the base class takes the window down.
  void TearDown() override {
    WaitForTaskThread();
    OneMainWindowTest::TearDown();
  }

  // Gives image slot i a file name and a size, as a loaded image has.
  void GiveImage(int i, const char* path, int width, int height) {
    // The render thread draws the images.
    std::lock_guard<platform::RecursiveTimedMutex> lock(window_->mutex());
    // Missing slots up to i are appended first, so slots may be given in a sparse order: slot 2 on
    // an empty workspace creates 0, 1 and 2, and a later call for slot 1 only fills in its path
    // and size.
    SfmWorkspace& w = window_->workspace;
    while (w.ImageCount() <= i) {
      auto* image = new BasicImage(window_, false, false);
      image->index = w.ImageCount();
      w.images.push_back(image);
      // The model counts grow in step with the images, which keeps entry i of both lists about the
      // same image.
      w.imageModelCount.push_back(0);
    }
    w.images[i]->SetPath(path);
    PhotoINFO& info = *w.images[i];
    info.width = width;
    info.height = height;
  }

  // Returns a copy taken under the view lock, so a test can compare several fields of one moment.
  // Writing to the result changes nothing in the window; for that the tests lock and use
  // window_->view().
  ArcballTransform View(int mode) {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    return window_->view(mode);
  }
};

// With no image or model loaded the names in the titles come out as empty brackets and the content
// size as 0 by 0, yet each mode still sets its own flat flag.
TEST_F(ViewCommandsTest, TitleSizeAndFlatFlagPerModeWithNothingLoaded) {
  struct Case {
    int mode;
    const char* title;
    bool flat;
  } cases[] = {
      {0, "Marovane - []", true},
      {1, "Marovane - [Thumbnails] - [0]", true},
      {2, "Marovane - [ - ]", true},
      {3, "Marovane - [Two View Reconstruction] - [ - ]", false},
      {4, "Marovane - [Sparse Reconstruction] - [0] - []", false},
      {5, "Marovane - [Dense Reconstruction] - [0] - []", false},
      {6, "Marovane - Match Info", true},
      {7, "VIP - [3D Model]", false},
      {8, "VIP - [3D Model Texture]", false},
      {9, "VIP - [3D Model Facades]", true},
      {10, "VIP - [Model Match]", false},
      {12, "Recognition", false},
      {13, "Recognition", true},
      {14, "Photo Selected", true},
      {15, "Repetition Analysis", true},
      {16, "Repetition Reconstruction", false},
  };
  for (const Case& c : cases) {
    set_view_mode(*window_, c.mode, 0);
    EXPECT_EQ(frame_->title, c.title) << c.mode;
    ArcballTransform view = View(c.mode);
    EXPECT_EQ(window_->current_view(), c.mode);
    EXPECT_EQ(view.is_2d != 0, c.flat) << c.mode;
    EXPECT_EQ(view.content_width, 0) << c.mode;
    EXPECT_EQ(view.content_height, 0) << c.mode;
  }
  // A model index that names no model reads nothing. The render thread's
  // sparse drawing puts such an index back to 0 under the window lock (a
  // frame of mode 4 from above may still be on its way), so the index is
  // set and read under that lock.
  {
    // The lock is held across both mode switches. The mutex is recursive, so code below them may
    // take it again on this thread without blocking.
    std::lock_guard<platform::RecursiveTimedMutex> lock(window_->mutex());
    window_->workspace.currentModel = 7;
    set_view_mode(*window_, 4, 0);
    EXPECT_EQ(frame_->title, "Marovane - [Sparse Reconstruction] - [7] - []");
    set_view_mode(*window_, 1, 0);
    EXPECT_EQ(frame_->title, "Marovane - [Thumbnails] - [7]");
    // The index is valid again before the lock is released, so a thread that waits for the lock
    // never meets the 7.
    window_->workspace.currentModel = 0;
  }
  // Mode 17 keeps the frame's title.
  int titles = frame_->titles_set;
  // The counter is compared instead of the text, because setting the same title again would leave
  // the text equal but still raise the count.
  set_view_mode(*window_, 17, 0);
  EXPECT_EQ(frame_->titles_set, titles);
  EXPECT_EQ(window_->current_view(), 17);
}

// The two images differ in width and agree in height, so the stacked and the side-by-side layout
// give different numbers and a mixed-up axis shows.
TEST_F(ViewCommandsTest, TitlesAndSizesOfAnImageAndAPair) {
  GiveImage(0, "/photos/a.jpg", 640, 480);
  GiveImage(1, "/photos/b.jpg", 320, 480);
  // Starts from the stacked layout explicitly; command 33344 below switches to the other one.
  window_->workspace.viewOptions.twoViewAlignment = 0;
  set_view_mode(*window_, 0, 0);
  EXPECT_EQ(frame_->title, "Marovane - [/photos/a.jpg]");
  EXPECT_EQ(View(0).content_width, 640);
  EXPECT_EQ(View(0).content_height, 480);

  // Stacked, then side by side.
  set_view_mode(*window_, 2, 0);
  EXPECT_EQ(frame_->title, "Marovane - [/photos/a.jpg - /photos/b.jpg]");
  // Stacked, the wider image sets the width, max(640, 320) = 640, and the heights add up with the
  // gap: 480 + 2 + 480 = 962.
  EXPECT_EQ(View(2).content_width, 640);
  EXPECT_EQ(View(2).content_height, 962);  // 2 pixels between the images
  on_view_option_command(*window_, 33344);
  // Side by side the sums change axis: 640 + 2 + 320 = 962 wide and max(480, 480) = 480 high. The
  // option command has refreshed the size itself, with no new set_view_mode call.
  EXPECT_EQ(View(2).content_width, 962);
  EXPECT_EQ(View(2).content_height, 480);

  // The pair's names appear here as in mode 2, but this view is 3D and takes no content size from
  // the images.
  set_view_mode(*window_, 3, 0);
  EXPECT_EQ(frame_->title, "Marovane - [Two View Reconstruction] - [/photos/a.jpg - /photos/b.jpg]");
  EXPECT_EQ(View(3).content_width, 0);

  // The last bracket of the title is the current model's source name, the one before it the
  // model's index.
  window_->workspace.CurrentModel()->sourceName = "garden.nvm";
  set_view_mode(*window_, 5, 0);
  EXPECT_EQ(frame_->title, "Marovane - [Dense Reconstruction] - [0] - [garden.nvm]");
}

// The camera is carried over when the mode changes between 4 and 5, in both directions. The values
// are all different, so each check shows which view a number came from.
TEST_F(ViewCommandsTest, SparseAndDenseViewsShareOneCameraAndOthersKeepTheirOwn) {
  on_view_mode_command(*window_, 33037);
  ASSERT_EQ(window_->view_mode, 4);
  {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    window_->view(4).scale = 3.5;
    window_->view(4).t[0] = 12;
    // Point size is set on the target view alone, to tell the copied camera fields from the ones
    // that stay with their view.
    window_->view(5).point_size = 4;
    window_->view(0).scale = 0.25;
  }
  on_view_mode_command(*window_, 33467);
  EXPECT_EQ(View(5).scale, 3.5);
  EXPECT_EQ(View(5).t[0], 12);
  EXPECT_EQ(View(5).point_size, 4);  // the target keeps its point size
  {
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    // A move made in the dense view has to come back to the sparse one; copying only from 4 to 5
    // would lose it.
    window_->view(5).t[1] = -7;
  }
  on_view_mode_command(*window_, 33037);
  EXPECT_EQ(View(4).t[1], -7);
  EXPECT_EQ(View(4).scale, 3.5);
  // A detour through mode 0 checks both sides: the image view keeps its 0.25 instead of taking
  // 3.5, and the return to mode 4 brings nothing back from it.
  on_view_mode_command(*window_, 32777);
  EXPECT_EQ(View(0).scale, 0.25);
  on_view_mode_command(*window_, 33037);
  EXPECT_EQ(View(4).t[1], -7);
}

// One command, 33032, steps different things: the image or the pair in mode 4, by highlightMode,
// and the model in mode 5. Command 33049 is its reverse.
TEST_F(ViewCommandsTest, NextInTheSparseViewStepsImagesOrPairsUnderHilightMatcher) {
  for (int i = 0; i < 4; ++i) GiveImage(i, ("/p/" + std::to_string(i) + ".jpg").c_str(), 100, 100);
  SfmWorkspace& w = window_->workspace;
  for (int& count : w.imageModelCount) count = 1;
  w.viewOptions.highlightMode = 0;
  set_view_mode(*window_, 4, 0);
  // With highlightMode 0 the image moves from 0 to 1. The pair stays (0, 1), which already
  // contains image 1.
  on_view_mode_command(*window_, 33032);
  EXPECT_EQ(w.currentImage, 1);
  EXPECT_EQ(w.currentPair.first, 0);
  EXPECT_EQ(w.currentPair.second, 1);

  on_view_option_command(*window_, 33038);  // "Hilight Matcher"
  ASSERT_EQ(w.viewOptions.highlightMode, 2);
  // Pairs run through the lower indices under each second index before that one grows: (0, 1), (0,
  // 2), (1, 2). The step back from (1, 2) therefore lands on (0, 2).
  on_view_mode_command(*window_, 33032);
  EXPECT_EQ(w.currentPair.first, 0);
  EXPECT_EQ(w.currentPair.second, 2);
  on_view_mode_command(*window_, 33032);
  EXPECT_EQ(w.currentPair.first, 1);
  EXPECT_EQ(w.currentPair.second, 2);
  on_view_mode_command(*window_, 33049);
  EXPECT_EQ(w.currentPair.first, 0);
  EXPECT_EQ(w.currentPair.second, 2);

  // Mode 5 steps models.
  {
    std::lock_guard<platform::RecursiveTimedMutex> lock(window_->mutex());
    // The list is extended under the window lock because the render thread may be reading it. The
    // new model gets pointers to the workspace's own lists and parameters, so it shares them with
    // the first model.
    w.models.push_back(std::make_unique<SfmModel>(&w.images, &w.pairMatrix, &w.imageModelCount, &w.params));
  }
  set_view_mode(*window_, 5, 0);
  // With two models the index goes 0, 1 and then wraps to 0.
  on_view_mode_command(*window_, 33032);
  EXPECT_EQ(w.currentModel, 1);
  on_view_mode_command(*window_, 33032);
  EXPECT_EQ(w.currentModel, 0);
}

// Command 1081 walks through the three highlight modes, 0, 1, 2 and back to 0, while 33078
// switches one of them on and off.
TEST_F(ViewCommandsTest, HighlightCommands) {
  ViewOptions& vo = window_->workspace.viewOptions;
  set_view_mode(*window_, 4, 0);
  vo.highlightMode = 0;
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    on_view_option_command(*window_, 1081);
    seen.push_back(vo.highlightMode);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0}));
  on_view_option_command(*window_, 33078);
  EXPECT_EQ(vo.highlightMode, 1);
  on_view_option_command(*window_, 33078);
  EXPECT_EQ(vo.highlightMode, 0);
  on_view_option_command(*window_, 33038);
  // From mode 2 the switch goes to 1, not to 0: it turns off only when the mode is already 1.
  on_view_option_command(*window_, 33078);
  EXPECT_EQ(vo.highlightMode, 1);
}

// In the thumbnail view the highlight command marks photos in the grid and leaves highlightMode
// alone.
TEST_F(ViewCommandsTest, ThumbnailsHighlightTheCurrentImageAndItsPartner) {
  for (int i = 0; i < 3; ++i) GiveImage(i, ("/p/" + std::to_string(i) + ".jpg").c_str(), 100, 80);
  SfmWorkspace& w = window_->workspace;
  // The current image is the second of its pair, so the partner has to be found as the other
  // member, 0, and not simply read from one fixed side.
  w.currentImage = 2;
  w.currentPair = {0, 2};
  on_view_mode_command(*window_, 33190);
  ASSERT_EQ(window_->view_mode, 1);
  ASSERT_EQ(window_->browser.photos().size(), 3u);
  EXPECT_GT(View(1).content_width, 0);
  on_view_option_command(*window_, 1081);
  EXPECT_EQ(window_->browser.grid().firstSelection, 2);
  EXPECT_EQ(window_->browser.grid().secondSelection, 0);
  EXPECT_EQ(w.viewOptions.highlightMode, 1);  // no cycle in this view
  // Next from image 2 of three wraps to 0. The step selects the new image alone and clears the
  // partner's mark to -1.
  on_view_mode_command(*window_, 33032);
  EXPECT_EQ(w.currentImage, 0);
  EXPECT_EQ(window_->browser.grid().firstSelection, 0);
  EXPECT_EQ(window_->browser.grid().secondSelection, -1);
}

// Command 132 is the drop-down's own button and repeats what zoom_command holds. The factors apply
// to the current scale: 1.0 becomes 2.0 and the repeat makes it 4.0.
TEST_F(ViewCommandsTest, TheDropDownRepeatsTheLastStoredZoom) {
  set_view_mode(*window_, 4, 0);
  auto scale = [&] { return View(4).scale; };
  on_zoom_command(*window_, 32803);
  EXPECT_DOUBLE_EQ(scale(), 2.0);
  on_zoom_command(*window_, 132);
  EXPECT_DOUBLE_EQ(scale(), 4.0);
  on_zoom_command(*window_, 32802);  // "100%" is not stored
  EXPECT_DOUBLE_EQ(scale(), 1.0);
  EXPECT_EQ(window_->zoom_command, 32803);
  // The repeat still doubles, from 1.0 to 2.0, because the reset to 100% left the stored command
  // alone.
  on_zoom_command(*window_, 132);
  EXPECT_DOUBLE_EQ(scale(), 2.0);
  // This command replaces the stored one. Together with the repeat it takes the scale from 2.0 to
  // 0.5, where the old stored command would have enlarged it.
  on_zoom_command(*window_, 32826);
  on_zoom_command(*window_, 132);
  EXPECT_DOUBLE_EQ(scale(), 0.5);
  EXPECT_EQ(window_->zoom_command, 32826);
  on_zoom_command(*window_, 33037);  // not a zoom command
  EXPECT_DOUBLE_EQ(scale(), 0.5);
}

TEST_F(ViewCommandsTest, AViewCommandDuringAnAnimationDoesNothingAtAll) {
  // Only the commands are under test: no render thread plays the animation
  // (and ends it) meanwhile.
  window_->StopRenderThread();
  set_view_mode(*window_, 0, 0);
  window_->animation_mode = 7;
  // The counters are read after set_view_mode, whose own retitle would otherwise count against the
  // commands.
  const int titles = frame_->titles_set;
  const int refreshes = frame_->menu_refreshes;
  // The list mixes kinds of command, among them a mode change, a step to the next item, the 2D/3D
  // switch and an analyzer type, since the guard has to stop them before they are told apart.
  for (int command : {33037, 33032, 33077, 33089, 33325, 34000}) on_view_mode_command(*window_, command);
  EXPECT_EQ(window_->view_mode, 0);
  EXPECT_EQ(window_->animation_mode, 7);
  EXPECT_EQ(frame_->titles_set, titles);
  EXPECT_EQ(frame_->menu_refreshes, refreshes);
  window_->animation_mode = 0;

  // An animation command sets its animation, mode and pause.
  on_view_mode_command(*window_, 33485);
  EXPECT_EQ(window_->view_mode, 17);
  EXPECT_EQ(window_->animation_mode, 17);
  EXPECT_EQ(window_->animation_paused, 1);
  // The count is still relative to the value before the blocked commands, so exactly one refresh
  // also confirms that those added none.
  EXPECT_EQ(frame_->menu_refreshes, refreshes + 1);
}

// Mode 4 is the one start whose target depends on the highlight: 1 leads to the image, 2 to the
// pair and 0 to the thumbnails. Modes 6 and 15 have no counterpart and stay.
TEST_F(ViewCommandsTest, Switch2D3DGoesToTheCounterpart) {
  struct Case {
    int from, highlight, to;
  } cases[] = {
      {0, 1, 4}, {1, 1, 4}, {2, 1, 3}, {3, 1, 2}, {4, 1, 0}, {4, 2, 2}, {4, 0, 1},
      {5, 1, 1}, {7, 1, 8}, {8, 1, 7}, {9, 1, 7}, {6, 1, 6}, {15, 1, 15},
  };
  for (const Case& c : cases) {
    // The start mode is written straight into the field, so the command under test makes the only
    // switch.
    window_->view_mode = c.from;
    window_->workspace.viewOptions.highlightMode = c.highlight;
    on_view_mode_command(*window_, 33077);
    EXPECT_EQ(window_->view_mode, c.to) << c.from << " " << c.highlight;
    EXPECT_EQ(window_->current_view(), c.to);
  }
}

TEST_F(ViewCommandsTest, BackToThePreviousView) {
  set_view_mode(*window_, 4, 0);
  set_view_mode(*window_, 6, 0);
  back_to_previous_view(*window_);
  EXPECT_EQ(window_->view_mode, 4);
  // rfind with position 0 matches only at the start of the title, so the model's index and name
  // after the prefix are left open.
  EXPECT_EQ(frame_->title.rfind("Marovane - [Sparse Reconstruction]", 0), 0u);
}

TEST_F(ViewCommandsTest, MatchViewsChooseWhichMatchesShow) {
  ViewOptions& vo = window_->workspace.viewOptions;
  // Random matches start switched on, so that the check below can see the command turn them off.
  vo.showRandomMatches = 1;
  on_view_mode_command(*window_, 33019);
  EXPECT_EQ(window_->view_mode, 2);
  EXPECT_EQ(vo.viewSwitch4, 1);
  EXPECT_EQ(vo.showRandomMatches, 0);
  on_view_mode_command(*window_, 33007);
  EXPECT_EQ(vo.viewSwitch4, 0);
  std::vector<int> tracks;
  for (int i = 0; i < 3; ++i) {
    // The track mode cycles through three values: 0, 1, 2 and back to 0.
    on_view_option_command(*window_, 33034);
    tracks.push_back(vo.twoViewTrackMode);
  }
  EXPECT_EQ(tracks, (std::vector<int>{1, 2, 0}));
}

TEST_F(ViewCommandsTest, RepetitionDisplayTypesShareOrResetTheSubIndex) {
  RepetitionAnalyzer& analyzer = *window_->repetition.current();
  // Type 6 with item 4 is the start; a value other than 0 and -1 shows whether a type change
  // keeps, resets or marks the item.
  analyzer.display_type = 6;
  analyzer.display_item = 4;
  on_view_mode_command(*window_, 33371);  // type 7 shares it
  EXPECT_EQ(analyzer.display_type, 7);
  EXPECT_EQ(analyzer.display_item, 4);
  on_view_mode_command(*window_, 33383);  // type 22
  EXPECT_EQ(analyzer.display_item, 4);
  // Leaving the group of 6, 7 and 22 resets the item, since 4 would mean nothing to type 11.
  on_view_mode_command(*window_, 33322);  // type 11
  EXPECT_EQ(analyzer.display_type, 11);
  EXPECT_EQ(analyzer.display_item, 0);
  on_view_mode_command(*window_, 33325);
  EXPECT_EQ(analyzer.display_type, 5);
  EXPECT_EQ(analyzer.display_item, -1);
  // (3 << 16) | 12 is 196620: the low half gives type 12, the high half item 3. The item is set
  // after the type, or the type change would have reset it to 0.
  set_analyzer_display_packed(*window_, (3 << 16) | 12);
  EXPECT_EQ(analyzer.display_type, 12);
  EXPECT_EQ(analyzer.display_item, 3);
  // The low half is type 5, whose item is -1; the high half, 0xffff, read as a signed 16-bit
  // number is -1 as well.
  set_analyzer_display_packed(*window_, static_cast<int>(0xffff0005u));
  EXPECT_EQ(analyzer.display_item, -1);
  // In mode 15 the next command steps the analyzer's item, here from 2 to 3, and no image.
  window_->view_mode = 15;
  analyzer.display_item = 2;
  on_view_mode_command(*window_, 33032);
  EXPECT_EQ(analyzer.display_item, 3);
}

TEST_F(ViewCommandsTest, VipImageNavigationWrapsIntoTheOtherModel) {
  // Stand-ins the navigation only compares: no frame is drawn meanwhile.
  alignas(8) static char storage[3][8];
  Image3D* a = reinterpret_cast<Image3D*>(storage[0]);
  Image3D* b = reinterpret_cast<Image3D*>(storage[1]);
  Image3D* c = reinterpret_cast<Image3D*>(storage[2]);
  ModelAligner& aligner = window_->aligner;
  // Two images in one model and one in the other let the walk cross the border in both directions:
  // a, b, then c, and back from c to b.
  aligner.models[0].images = {a, b};
  aligner.models[1].images = {c};
  // Mode 8 makes next_item and prev_item use the VIP navigation. The field is set directly,
  // without a mode switch.
  window_->view_mode = 8;
  EXPECT_EQ(vip_current_item(*window_), a);
  next_item(*window_);
  EXPECT_EQ(vip_current_item(*window_), b);
  next_item(*window_);
  EXPECT_EQ(aligner.current_model, 1);
  EXPECT_EQ(vip_current_item(*window_), c);
  prev_item(*window_);  // from the first: the other's last
  EXPECT_EQ(aligner.current_model, 0);
  EXPECT_EQ(vip_current_item(*window_), b);
  aligner.models[0].images.clear();
  aligner.models[1].images.clear();
  EXPECT_EQ(vip_current_item(*window_), nullptr);
  window_->view_mode = 0;
}

// Answers of the scripted Get Text dialog, with what it was asked.
std::vector<std::string> dialog_answers;
// Both records grow by one entry per dialog and are not cleared, so the tests look at the last
// entry.
std::vector<std::string> dialog_titles;
std::vector<std::string> dialog_start_texts;

// Plays the user: takes the next answer from the front and accepts, or cancels with 0 and leaves
// the text alone when no answer is left. Null titles and start texts are recorded as empty
// strings.
int ScriptedDialog(void*, std::string* text, const char* title, const char* initial) {
  dialog_titles.push_back(title ? title : "");
  dialog_start_texts.push_back(initial ? initial : "");
  if (dialog_answers.empty()) return 0;
  *text = dialog_answers.front();
  dialog_answers.erase(dialog_answers.begin());
  return 1;
}

TEST_F(ViewCommandsTest, NumberDialogsTakeOnlyPositiveIntegers) {
  auto saved = GetTextDialogHook;
  // The hook is global, so the previous one is put back once the last dialog has been asked.
  GetTextDialogHook = ScriptedDialog;
  int& range = window_->workspace.params.sequenceRange;
  range = 3;
  // The command returns true even for a refused answer: the result says that the number was a
  // dialog command, not that a value was taken.
  for (const char* answer : {"0", "abc", "-4", "12abc", ""}) {
    dialog_answers = {answer};
    EXPECT_TRUE(on_numeric_dialog_command(*window_, 33498));
    EXPECT_EQ(range, 3) << answer;
  }
  EXPECT_EQ(dialog_titles.back(), "Set the range of neighbouring frames to match");
  EXPECT_EQ(dialog_start_texts.back(), "3");
  dialog_answers = {};  // cancelled
  on_numeric_dialog_command(*window_, 33498);
  EXPECT_EQ(range, 3);
  // Blanks around the number are accepted, whereas other text after it, as in 12abc, is not.
  dialog_answers = {" 12 "};
  on_numeric_dialog_command(*window_, 33498);
  // The accepted number starts a task that resets the range, so reading it before the thread ends
  // would be a race.
  WaitForTaskThread();
  // Accepted: the sequence match ran, and it takes the range once.
  EXPECT_EQ(range, 0);

  // What each dialog asks, cancelled.
  struct Asked {
    int command;
    const char* title;
    const char* start;
  } asked[] = {
      {33307, "Quillon SetMaxDimension", "3200"},
      {33373, "QuillonMatch Set Max SIFT", "8192"},
      {33494, "#camera #point #observation", "0 0 0"},
      {33498, "Set the range of neighbouring frames to match", "0"},
  };
  for (const Asked& a : asked) {
    dialog_answers = {};
    EXPECT_TRUE(on_numeric_dialog_command(*window_, a.command));
    EXPECT_EQ(dialog_titles.back(), a.title);
    EXPECT_EQ(dialog_start_texts.back(), a.start);
  }
  EXPECT_EQ(range, 0);
  // False tells the caller to look for the command elsewhere, which on_misc_command relies on.
  EXPECT_FALSE(on_numeric_dialog_command(*window_, 33037));
  GetTextDialogHook = saved;

  // The parser is tried directly here. 99999999999 is all digits but larger than the 2147483647 an
  // int can hold, and "7 8" is refused as a whole instead of being read as 7.
  struct Case {
    const char* text;
    bool ok;
    int value;
  } cases[] = {{"12", true, 12}, {"0", false, 0}, {"abc", false, 0}, {"7 8", false, 0}, {"99999999999", false, 0}};
  for (const Case& c : cases) {
    int value = 0;
    EXPECT_EQ(ParsePositiveInteger(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
}  // namespace marovane
