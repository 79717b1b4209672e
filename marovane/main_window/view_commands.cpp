/*
 * Turns command numbers into changes of what the main window shows: its view mode, display
 * options, zoom and current item. Mode and option commands are looked up in tables whose rows name
 * a mode or a small function, and the handler then calls update_view_title. That call reads
 * view_mode, finds the mode's title row, builds the title and content size under the window lock,
 * and afterwards switches the view under the view lock. The mode therefore has to be set before
 * the title is updated. Stepping to the next or previous item is chosen by the current mode and
 * also runs under the window lock.
 */
#include "marovane/main_window/view_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/viewer/pair_drawing.h"
#include "marovane/vip/image_3d.h"
#include "marovane/main_window/window_commands.h"
#include "platform/random.h"

namespace marovane {

namespace {

using Lock = std::lock_guard<platform::RecursiveTimedMutex>;

// The task has the same number as the menu command that starts it in kModeRoutes.
constexpr int kSceneGraphTask = 34000;

// The window may have no frame; the refresh is then skipped.
void PostMenuRefresh(SfmMainWindow& window) {
  if (window.frame()) window.frame()->PostMenuRefresh();
}

// Returns a reference into the workspace, so an assignment through it changes the live options.
ViewOptions& VO(SfmMainWindow& window) { return window.workspace.viewOptions; }

// Any non-zero value counts as on and goes to 0; the result is 0 or 1 whatever was stored before.
void Toggle(int32_t& value) { value = value ? 0 : 1; }
void Toggle(std::atomic<int>& value) { value = value ? 0 : 1; }

// ---- View-mode commands ----------------------------------------------------

// Next (+1) or previous (-1) by view mode; the reset kind of the retitle.
int StepItem(SfmMainWindow& window, int forward);

// What a row does besides the mode; the reset kind of the retitle.
using ModeAction = int (*)(SfmMainWindow& window);

// One row of the command table. The action, which may be null, runs first and returns the reset
// kind (0 for none); then animation and mode are applied. An action that picks the mode itself
// needs -1 in its row, or its choice would be overwritten.
struct ModeRoute {
  int command;
  int mode;       // -1: the action decides
  int animation;  // 0: none
  int paused;     // with the animation
  ModeAction action;
};

// Only starts the task. Its row has mode -1, so the window stays in the view it was showing.
int ComputeSceneGraphs(SfmMainWindow& window) {
  LogPrintf("Computing scene graphs...\r\n");
  start_task(window, kSceneGraphTask);
  return 0;
}

int RandomMatchOff(SfmMainWindow& window) {
  VO(window).showRandomMatches = 0;
  return 0;
}

// Commands 33007 and 33019 both lead to mode 2, and viewSwitch4 tells them apart: 0 here, 1 in
// PutativeMatches. Both also turn the random matches off, which would otherwise stay on from an
// earlier command.
int InlierMatches(SfmMainWindow& window) {
  VO(window).viewSwitch4 = 0;
  return RandomMatchOff(window);
}

int PutativeMatches(SfmMainWindow& window) {
  VO(window).viewSwitch4 = 1;
  return RandomMatchOff(window);
}

// Sets the same options as PutativeMatches and then changes the current pair, which needs the
// window lock because title building and drawing read it.
int SelfMatch(SfmMainWindow& window) {
  PutativeMatches(window);
  Lock lock(window.mutex());
  window.workspace.SelectSelfPair();
  return 0;
}

// With Ctrl held the command starts the scene graph task and leaves the mode alone. That is why
// its row says -1 and the mode is set here, on the other path only.
int Thumbnails(SfmMainWindow& window) {
  if (HeldKeys.ctrl) return ComputeSceneGraphs(window);
  {
    Lock lock(window.mutex());
    // The list is emptied before mode 1 is entered; the title update that follows can then hand
    // the browser the workspace's display images.
    window.browser.ClearList();
  }
  window.view_mode = 1;
  return 0;
}

int ToggleDepthDisplay(SfmMainWindow& window) {
  // The mask keeps the index at 0 or 1, the two models that the stepping code switches between.
  VIPModel& model = window.aligner.models[window.aligner.current_model & 1];
  model.show_depth = !model.show_depth;
  return 0;
}

// Gives switch_2d_3d the signature of a table action; 0 means the camera is not reset.
int Switch2D3D(SfmMainWindow& window) {
  switch_2d_3d(window);
  return 0;
}

// Searched from the top, and the first matching row wins. Rows with the same mode differ in action
// or animation: 33092 shows mode 10 at rest, 33089 enters it with animation 10 running, and 33485
// starts animation 17 paused.
const ModeRoute kModeRoutes[] = {
    {32777, 0, 0, 0, nullptr},
    {32920, 7, 0, 0, nullptr},
    {33005, 3, 0, 0, RandomMatchOff},
    {33007, 2, 0, 0, InlierMatches},
    {33019, 2, 0, 0, PutativeMatches},
    {33242, 2, 0, 0, SelfMatch},
    {33032, -1, 0, 0, [](SfmMainWindow& w) { return StepItem(w, 1); }},
    {33049, -1, 0, 0, [](SfmMainWindow& w) { return StepItem(w, -1); }},
    {33037, 4, 0, 0, nullptr},
    {33467, 5, 0, 0, nullptr},
    {33077, -1, 0, 0, Switch2D3D},
    {33083, -1, 0, 0, ToggleDepthDisplay},
    {33084, 8, 0, 0, nullptr},
    {33086, 9, 0, 0, nullptr},
    {33089, 10, 10, 0, nullptr},
    {33091, 7, 7, 0, nullptr},
    {33092, 10, 0, 0, nullptr},
    {33094, 11, 0, 0, nullptr},
    {33190, -1, 0, 0, Thumbnails},
    {33268, 6, 0, 0, nullptr},
    {33301, 15, 0, 0, nullptr},
    {33336, 15, 15, 0, nullptr},
    {33426, 17, 0, 0, nullptr},
    {33485, 17, 17, 1, nullptr},
    {34000, -1, 0, 0, ComputeSceneGraphs},
};

// The repetition display commands: the current analyzer's display type.
struct DisplayTypeRoute {
  int command;
  int type;
};
// Consulted only when kModeRoutes has no row for the command. These commands leave view_mode as it
// is, so the type can change while another view is shown.
const DisplayTypeRoute kDisplayTypes[] = {
    {33259, 21}, {33314, 10}, {33319, 20}, {33322, 11}, {33323, 2},  {33324, 1},
    {33326, 18}, {33327, 13}, {33328, 3},  {33333, 8},  {33335, 4},  {33346, 19},
    {33386, 12}, {33394, 9},  {33325, 5},  {33332, 6},  {33371, 7},  {33383, 22},
};

// ---- Display options -------------------------------------------------------

using OptionAction = void (*)(SfmMainWindow& window);
// apply is called without a null test, unlike ModeRoute::action, so a row must name a function.
struct OptionRoute {
  int command;
  OptionAction apply;
};

// The browser index of an image: its place in the browser's list, or -1.
int BrowserIndexOf(SfmMainWindow& window, int image) {
  // Images are matched by pointer, not by path. -1 covers both a missing image and one that the
  // browser does not list, and the grid takes it as no selection.
  BasicImage* wanted = window.workspace.Image(image);
  if (!wanted) return -1;
  const std::vector<BasicImage*>& photos = window.browser.photos();
  for (size_t i = 0; i < photos.size(); ++i) {
    if (photos[i] == wanted) return static_cast<int>(i);
  }
  return -1;
}

// Has to hold before CurrentModel() is used; an index of -1 or one past the last model counts as
// no model.
bool ValidModel(const SfmWorkspace& workspace) {
  return workspace.currentModel >= 0 && workspace.currentModel < static_cast<int>(workspace.models.size());
}

// The image of the current pair that is not the current image.
int OtherPairImage(const SfmWorkspace& workspace) {
  const IndexPair& pair = workspace.currentPair;
  // With pair (3, 7), current image 3 gives 7 and current image 7 gives 3. A current image outside
  // the pair gives the first one, 3.
  return pair.first == workspace.currentImage ? pair.second : pair.first;
}

// One command with two effects. In the thumbnail view it selects the current image and its partner
// and marks the current model's cameras; in other views it moves highlightMode through 0, 1, 2 and
// back to 0.
void HighlightOrCycle(SfmMainWindow& window) {
  if (window.view_mode != 1) {
    VO(window).highlightMode = (VO(window).highlightMode + 1) % 3;
    return;
  }
  Lock lock(window.mutex());
  SfmWorkspace& workspace = window.workspace;
  ThumbnailGrid& grid = window.browser.grid();
  grid.firstSelection = BrowserIndexOf(window, workspace.currentImage);
  grid.secondSelection = BrowserIndexOf(window, OtherPairImage(workspace));
  std::vector<int> marks;
  // Without a valid model the list stays empty, and the grid is given no marks.
  if (ValidModel(workspace)) marks = workspace.CurrentModel()->cameraList;
  grid.SetMarks(marks);
}

// Choosing the value already set switches the highlight off, while another value replaces it: 1
// then 2 gives 2, and 2 again gives 0. StepModelView and switch_2d_3d read the same option, so
// this also changes what they do.
void SetOrClearHighlight(SfmMainWindow& window, int value) {
  VO(window).highlightMode = VO(window).highlightMode == value ? 0 : value;
}

void CycleBrowserSpacing(SfmMainWindow& window) {
  Lock lock(window.mutex());
  ThumbnailGrid& grid = window.browser.grid();
  // The gap goes 0, 5, 32 and back to 0; any other value also returns to 0.
  grid.gap = grid.gap == 0 ? 5 : grid.gap == 5 ? 32 : 0;
  // Only grid mode 1 is laid out again at once; in other modes just the gap is stored.
  if (window.browser.grid_mode() == 1) grid.LayoutDefault();
}

// One row for each option command. The lambdas capture nothing, so they convert to the plain
// function pointer OptionAction needs.
const OptionRoute kOptionRoutes[] = {
    {1081, HighlightOrCycle},
    {32922, [](SfmMainWindow& w) { Toggle(w.show_features); }},
    {33012, [](SfmMainWindow& w) { Toggle(VO(w).axisArrow); }},
    {33025, [](SfmMainWindow& w) { Toggle(VO(w).showRandomMatches); }},
    {33034, [](SfmMainWindow& w) { VO(w).twoViewTrackMode = (VO(w).twoViewTrackMode + 1) % 3; }},
    {33038, [](SfmMainWindow& w) { SetOrClearHighlight(w, 2); }},
    {33078, [](SfmMainWindow& w) { SetOrClearHighlight(w, 1); }},
    {33042, [](SfmMainWindow& w) { Toggle(VO(w).texturedCameras); }},
    {33070, [](SfmMainWindow& w) { Toggle(VO(w).showTriplePoints); }},
    {33132, [](SfmMainWindow& w) { Toggle(w.show_planes); }},
    {33148, [](SfmMainWindow& w) { w.show_overlap = w.show_overlap ? 0 : 1; }},
    {33153, [](SfmMainWindow&) { FeatureDisplayStyle = (FeatureDisplayStyle + 1) % 3; }},
    {33159, [](SfmMainWindow&) { FeatureScaleFactor = FeatureScaleFactor == 3.0f ? 6.0f : 3.0f; }},
    {33160, [](SfmMainWindow& w) { w.aligner.models[w.aligner.current_model & 1].RandomizeColors(); }},
    {33218, [](SfmMainWindow& w) { Toggle(VO(w).singleModelView); }},
    {33234, CycleBrowserSpacing},
    {33246, [](SfmMainWindow& w) { Toggle(VO(w).twoViewAlignment); }},
    {33251, [](SfmMainWindow& w) {
       // A negative value means no selection, so the sign is tested rather than one exact number,
       // and each switching on takes a new random number.
       w.aligner.match_selection = w.aligner.match_selection < 0 ? platform::Rand15() : -1;
     }},
    {33253, [](SfmMainWindow& w) { w.aligner.vip_selection = w.aligner.vip_selection >= 0 ? -1 : 0; }},
    {33344, [](SfmMainWindow& w) { Toggle(VO(w).horizontalLayout); }},
    {33413, [](SfmMainWindow& w) {
       std::atomic<int>& v = w.repetition.settings.display_switch;
       v = v ? 0 : 1;
     }},
    {33448, [](SfmMainWindow& w) {
       std::atomic<int>& v = w.repetition.settings.reflective_symmetry;
       v = v ? 0 : 1;
     }},
};

// ---- Next and previous ------------------------------------------------------

// Both directions of one mode's step; forward +1 or -1.
using StepAction = void (*)(SfmMainWindow& window, int forward);

// Only the sign of forward counts here: above zero steps on, anything else steps back.
void StepImage(SfmMainWindow& w, int forward) { forward > 0 ? w.workspace.NextImage() : w.workspace.PrevImage(); }

void StepPair(SfmMainWindow& w, int forward) { forward > 0 ? w.workspace.NextPair() : w.workspace.PrevPair(); }

// Mode 4 steps pairs while "Hilight Matcher" is on.
void StepModelView(SfmMainWindow& w, int forward) {
  // 2 is the value that command 33038 sets.
  if (VO(w).highlightMode == 2) {
    StepPair(w, forward);
  } else {
    StepImage(w, forward);
  }
}

void StepModel(SfmMainWindow& w, int forward) { forward > 0 ? w.workspace.NextModel() : w.workspace.PrevModel(); }

// The step comes first because the selection is looked up from the new current image. The second
// selection is dropped, since it belonged to the pair chosen before.
void StepThumbnail(SfmMainWindow& w, int forward) {
  StepImage(w, forward);
  ThumbnailGrid& grid = w.browser.grid();
  grid.firstSelection = BrowserIndexOf(w, w.workspace.currentImage);
  grid.secondSelection = -1;
}

// With two models, next and previous are the same switch, so the direction is ignored.
void StepAlignerModel(SfmMainWindow& w, int) { w.aligner.current_model = w.aligner.current_model ? 0 : 1; }

void StepVipImage(SfmMainWindow& w, int forward) { forward > 0 ? vip_next_image(w) : vip_previous_image(w); }

void StepAlignerStage(SfmMainWindow& w, int forward) {
  ModelAligner& aligner = w.aligner;
  // The stage stays within 0 and 3 and does not wrap: forward from 3 remains 3, and the patch
  // match list is still rebuilt for it.
  const int stage = std::min(3, std::max(0, aligner.display_stage + forward));
  aligner.display_stage = stage;
  aligner.BuildPatchMatchList(stage);
}

// The browser's results: a search result list, of which one is selected.
void StepRecognition(SfmMainWindow& w, int forward) {
  CollectionBrowser& browser = w.browser;
  // Only grid mode 3 holds a result list; in other modes the count is 0 and the step falls through
  // to swapping slots.
  const int results = browser.grid_mode() == 3 ? static_cast<int>(browser.photos().size()) : 0;
  if (w.view_mode == 13 && results > 0) {
    int& selected = browser.grid().firstSelection;
    // The remainder of a negative number is negative in C++, so the count is added and the
    // remainder taken again. With 5 results, one back from 0 gives -1, then 4; one on from 4 gives
    // 0.
    selected = ((selected + forward) % results + results) % results;
    if (selected != -1) {
      char text[32];
      // Results are numbered from 1 for the user, so index 4 reads "#5 match".
      std::snprintf(text, sizeof text, "#%d match", selected + 1);
      browser.SetMessage(text, 2, 0.01f, true);
    }
    return;
  }
  // The slots are swapped before the mode is asked for, so that the mode fits the slot now shown.
  browser.SwapSlots();
  w.view_mode = browser.RecognitionViewMode();
}

// The item number is not limited here and may become negative. Without a current analyzer nothing
// happens.
void StepAnalyzerItem(SfmMainWindow& w, int forward) {
  if (RepetitionAnalyzer* analyzer = w.repetition.current()) analyzer->display_item += forward;
}

struct StepRoute {
  int mode;
  StepAction step;
};
// Modes 6, 10, 14, 16 and 17 have no row, so next and previous change nothing there.
const StepRoute kStepRoutes[] = {
    {0, StepImage},         {1, StepThumbnail},      {2, StepPair},          {3, StepPair},
    {4, StepModelView},     {5, StepModel},          {7, StepAlignerModel},  {8, StepVipImage},
    {9, StepVipImage},      {11, StepAlignerStage},  {12, StepRecognition},  {13, StepRecognition},
    {15, StepAnalyzerItem},
};

// The mode is read once, before the step, because a step in modes 12 and 13 may itself change
// view_mode. The result is 0, so moving to another item keeps the camera where it is.
int StepItem(SfmMainWindow& window, int forward) {
  const int mode = window.view_mode;
  for (const StepRoute& route : kStepRoutes) {
    if (route.mode != mode) continue;
    // The render thread draws what the step changes.
    Lock lock(window.mutex());
    route.step(window, forward);
    break;
  }
  return 0;
}

// ---- Titles ------------------------------------------------------------------

// What fills the title's fields.
enum class TitleFields : unsigned char {
  kNone,
  kImagePath,         // %s: the current image
  kModelIndex,        // %d: the current model index
  kPairPaths,         // %s - %s: the current pair's images
  kModelIndexName,    // %d, %s: the current model index and its name
  kAlignerStage,      // the aligner's stage title
};
// What the content size is.
enum class Content : unsigned char {
  kNone,
  kImage,
  kBrowserImages,  // the workspace's display images given to the browser first
  kBrowser,
  kPair,
  kVipDisplay,
  kVipFacade,
  kAnalyzer,
};

// The title is used as a printf format, and fields decides which arguments go with it. The two
// must agree in number, order and type of placeholders, or formatting has undefined behaviour;
// change them together.
struct TitleRow {
  int mode;
  const char* title;  // null: the frame keeps its title
  TitleFields fields;
  Content content;
  // Passed on to SetCurrentView as 1 or 0 along with the mode.
  bool flat;
};

const TitleRow kTitleRows[] = {
    {0, "Marovane - [%s]", TitleFields::kImagePath, Content::kImage, true},
    {1, "Marovane - [Thumbnails] - [%d]", TitleFields::kModelIndex, Content::kBrowserImages, true},
    {2, "Marovane - [%s - %s]", TitleFields::kPairPaths, Content::kPair, true},
    {3, "Marovane - [Two View Reconstruction] - [%s - %s]", TitleFields::kPairPaths, Content::kNone, false},
    {4, "Marovane - [Sparse Reconstruction] - [%d] - [%s]", TitleFields::kModelIndexName, Content::kNone, false},
    {5, "Marovane - [Dense Reconstruction] - [%d] - [%s]", TitleFields::kModelIndexName, Content::kNone, false},
    {6, "Marovane - Match Info", TitleFields::kNone, Content::kNone, true},
    {7, "VIP - [3D Model]", TitleFields::kNone, Content::kNone, false},
    {8, "VIP - [3D Model Texture]", TitleFields::kNone, Content::kVipDisplay, false},
    {9, "VIP - [3D Model Facades]", TitleFields::kNone, Content::kVipFacade, true},
    {10, "VIP - [Model Match]", TitleFields::kNone, Content::kNone, false},
    {11, "%s", TitleFields::kAlignerStage, Content::kNone, true},
    {12, "Recognition", TitleFields::kNone, Content::kBrowser, false},
    {13, "Recognition", TitleFields::kNone, Content::kBrowser, true},
    {14, "Photo Selected", TitleFields::kNone, Content::kBrowser, true},
    {15, "Repetition Analysis", TitleFields::kNone, Content::kAnalyzer, true},
    {16, "Repetition Reconstruction", TitleFields::kNone, Content::kNone, false},
    {17, nullptr, TitleFields::kNone, Content::kNone, false},
};
// Used for a mode without a row. Its own mode number is never compared with anything.
const TitleRow kOtherModes = {-1, "Marovane - []", TitleFields::kNone, Content::kNone, false};

// Reading through the base reference makes sure that width and height are the PhotoINFO members,
// whichever image class is passed.
const PhotoINFO& PhotoOf(const BasicImage& image) { return image; }

// The path of an image slot that holds one, else empty.
std::string ImagePath(const SfmWorkspace& workspace, int index) {
  // Both tests are needed: a slot can hold an image without a valid name, and that too yields
  // empty text in the title.
  BasicImage* image = workspace.Image(index);
  return image && workspace.HasValidName(index) ? image->GetFullPath() : std::string();
}

// A pair counts only when both images exist and both have valid names; otherwise the title shows
// no paths and the layout is measured as having no pair.
bool HasCurrentPair(const SfmWorkspace& workspace) {
  return workspace.Image(workspace.currentPair.first) && workspace.Image(workspace.currentPair.second) &&
         workspace.HasValidName(workspace.currentPair.first) && workspace.HasValidName(workspace.currentPair.second);
}

// Fills the row's format with the arguments its fields value stands for. snprintf cuts a text that
// is too long and still terminates it, so two long paths cannot run past the buffer.
void FormatTitle(SfmMainWindow& window, const TitleRow& row, char* out, size_t size) {
  SfmWorkspace& workspace = window.workspace;
  switch (row.fields) {
    case TitleFields::kNone:
      // Printed through "%s", so a percent sign in a fixed title would stay plain text.
      std::snprintf(out, size, "%s", row.title);
      break;
    case TitleFields::kImagePath:
      std::snprintf(out, size, row.title, ImagePath(workspace, workspace.currentImage).c_str());
      break;
    case TitleFields::kModelIndex:
      std::snprintf(out, size, row.title, workspace.currentModel);
      break;
    case TitleFields::kPairPaths: {
      // One missing image blanks both paths, and mode 2 then reads "Marovane - [ - ]".
      const bool pair = HasCurrentPair(workspace);
      std::string first = pair ? ImagePath(workspace, workspace.currentPair.first) : std::string();
      std::string second = pair ? ImagePath(workspace, workspace.currentPair.second) : std::string();
      std::snprintf(out, size, row.title, first.c_str(), second.c_str());
      break;
    }
    case TitleFields::kModelIndexName: {
      // The index is printed even when it names no model: with -1, mode 4 ends in "[-1] - []".
      const std::string name = ValidModel(workspace) ? workspace.CurrentModel()->sourceName : std::string();
      std::snprintf(out, size, row.title, workspace.currentModel, name.c_str());
      break;
    }
    case TitleFields::kAlignerStage: {
      std::string stage;
      window.aligner.GetStageTitle(&stage);
      std::snprintf(out, size, row.title, stage.c_str());
      break;
    }
  }
}

// Both sizes start at 0 and stay there when the mode has no measured content or its item is
// missing. The caller holds the window lock, since images, pairs and models are read here.
void ContentSize(SfmMainWindow& window, Content content, int* width, int* height) {
  SfmWorkspace& workspace = window.workspace;
  *width = *height = 0;
  switch (content) {
    case Content::kNone:
      break;
    case Content::kImage:
      if (BasicImage* image = workspace.Image(workspace.currentImage)) {
        if (workspace.HasValidName(workspace.currentImage)) {
          *width = PhotoOf(*image).width;
          *height = PhotoOf(*image).height;
        }
      }
      break;
    case Content::kBrowserImages:
      // Search and forest results stay as they are.
      if (window.browser.grid_mode() <= 1 && ValidModel(workspace)) {
        // Building the title of mode 1 also refills the browser, and this has to happen before its
        // size is taken below.
        std::vector<BasicImage*> images;
        workspace.ListDisplayImages(images);
        window.browser.ShowImages(images, 1);
      }
      window.browser.ContentSize(width, height);
      break;
    case Content::kBrowser:
      window.browser.ContentSize(width, height);
      break;
    case Content::kPair: {
      const bool none = !HasCurrentPair(workspace);
      // Both options change the pair's layout and so its size, which is why option commands update
      // the title as well.
      const bool scale_second = VO(window).twoViewAlignment != 0;
      const bool side_by_side = VO(window).horizontalLayout != 0;
      *width = PairLayoutWidth(workspace, none, scale_second, side_by_side);
      *height = PairLayoutHeight(workspace, none, scale_second, side_by_side);
      break;
    }
    case Content::kVipDisplay:
      window.aligner.models[window.aligner.current_model & 1].GetDisplaySize(width, height);
      break;
    case Content::kVipFacade:
      if (Image3D* item = vip_current_item(window)) {
        *width = PhotoOf(*item).width;
        *height = PhotoOf(*item).height;
      }
      break;
    case Content::kAnalyzer:
      if (RepetitionAnalyzer* analyzer = window.repetition.current()) analyzer->GetDisplaySize(width, height);
      break;
  }
}

// The returned reference points to a table with static lifetime, so it stays valid after the call.
const TitleRow& TitleRowOf(int mode) {
  for (const TitleRow& row : kTitleRows) {
    if (row.mode == mode) return row;
  }
  return kOtherModes;
}

}  // namespace

ViewTitle make_view_title(SfmMainWindow& window, int mode) {
  // Tasks change the images, pairs and models it reads under this lock.
  Lock lock(window.mutex());
  const TitleRow& row = TitleRowOf(mode);
  // The braces zero the result, so the title is an empty string when the row has none.
  ViewTitle result{};
  result.set_title = row.title != nullptr;
  if (row.title) FormatTitle(window, row, result.title, sizeof result.title);
  ContentSize(window, row.content, &result.content_width, &result.content_height);
  result.flat = row.flat;
  return result;
}

void update_view_title(SfmMainWindow& window, int reset) {
  // Read once, so that the title and the view switched to below belong to the same mode even if
  // view_mode changes in between.
  const int mode = window.view_mode;
  // The window lock is taken and released inside this call, before the view lock is taken, so this
  // function does not hold the two together.
  const ViewTitle title = make_view_title(window, mode);
  {
    std::lock_guard<platform::RecursiveMutex> lock(window.view_mutex());
    // The sparse and dense views share one camera.
    const int previous = window.current_view();
    if (previous == 4 || previous == 5) window.CopyView(4, 5);
    window.SetCurrentView(mode, title.flat ? 1 : 0);
    window.SetContentSize(title.content_width, title.content_height);
  }
  // The reset comes after the switch and the new content size, so that it applies to the view now
  // current. 0 leaves the camera alone.
  if (reset != 0) window.ResetView(reset);
  if (title.set_title && window.frame()) window.frame()->SetFrameTitle(title.title);
  window.MarkDirty();
  window.PostRedraw();
}

// Ignored while an animation runs. A command found in neither table returns before the title and
// menu are touched.
void on_view_mode_command(SfmMainWindow& window, int command) {
  if (window.animation_mode != 0) return;
  int reset = 0;
  bool routed = false;
  for (const ModeRoute& route : kModeRoutes) {
    if (route.command != command) continue;
    routed = true;
    // The action runs while view_mode still holds the old mode; StepItem and switch_2d_3d choose
    // what to do by it.
    if (route.action) reset = route.action(window);
    if (route.animation != 0) {
      window.animation_mode = route.animation;
      window.animation_paused = route.paused;
    }
    if (route.mode >= 0) window.view_mode = route.mode;
    break;
  }
  if (!routed) {
    for (const DisplayTypeRoute& route : kDisplayTypes) {
      if (route.command != command) continue;
      routed = true;
      set_analyzer_display_type(window, route.type);
      break;
    }
  }
  if (!routed) return;
  // The animation mode was 0 on entry, so a non-zero value here means that this command has just
  // started one.
  if (window.animation_mode != 0) ShowTaskLog(0);
  update_view_title(window, reset);
  PostMenuRefresh(window);
}

// Applies the matching option and then refreshes menu and title whether or not a row was found.
// The title update also measures the content again, which options such as the side-by-side layout
// change.
void on_view_option_command(SfmMainWindow& window, int command) {
  for (const OptionRoute& route : kOptionRoutes) {
    if (route.command == command) {
      route.apply(window);
      break;
    }
  }
  PostMenuRefresh(window);
  update_view_title(window, 0);
}

void on_zoom_command(SfmMainWindow& window, int command) {
  // The drop-down button repeats the last choice; "100%" is never stored.
  if (command == 132) command = window.zoom_command;
  switch (command) {
    case 32802:
      window.SetZoom(1.0);
      break;
    case 32803:
      window.zoom_command = command;
      window.ScaleView(2.0);
      break;
    case 32805:
      window.zoom_command = command;
      window.SetZoom(0);
      break;
    case 32826:
      window.zoom_command = command;
      window.ScaleView(0.5);
      break;
    // Covers unknown commands, and 132 when the stored choice is none of those above; no redraw is
    // posted.
    default:
      return;
  }
  window.PostRedraw();
}

void set_view_mode(SfmMainWindow& window, int mode, int reset) {
  // Set before the update, which reads the mode from the window.
  window.view_mode = mode;
  update_view_title(window, reset);
  PostMenuRefresh(window);
}

// Reset kind 0 skips ResetView, so the earlier view returns without its camera being reset.
void back_to_previous_view(SfmMainWindow& window) {
  window.view_mode = window.previous_view();
  update_view_title(window, 0);
}

// Changes view_mode only. The caller has to run update_view_title afterwards, as
// on_view_mode_command does.
void switch_2d_3d(SfmMainWindow& window) {
  const int mode = window.view_mode;
  struct Counterpart {
    int from, to;
  };
  // The pairs are not all two-way: 5 leads to 1, but 1 leads to 4, and 9 leads to 7, but 7 leads
  // to 8. A mode neither listed nor handled before the table stays as it is.
  static constexpr Counterpart kCounterparts[] = {
      {0, 4}, {1, 4}, {2, 3}, {3, 2}, {5, 1}, {7, 8}, {8, 7}, {9, 7},
  };
  if (mode == 4) {
    // Back to the view the camera highlight names, not the one shown before.
    const int highlight = VO(window).highlightMode;
    // Highlight 1 leads to the image view (0), highlight 2 to the pair view (2), and no highlight
    // to the thumbnails (1).
    window.view_mode = highlight == 1 ? 0 : highlight == 2 ? 2 : 1;
    return;
  }
  if (mode == 12 || mode == 13) {
    // The browser is toggled first, because the mode is then taken from its new state.
    window.browser.Toggle3D();
    window.view_mode = window.browser.RecognitionViewMode();
    return;
  }
  for (const Counterpart& c : kCounterparts) {
    if (c.from == mode) {
      window.view_mode = c.to;
      return;
    }
  }
}

// Moves the item under the window lock, which StepItem takes, but does not update the title; that
// is left to the caller.
void next_item(SfmMainWindow& window) { StepItem(window, 1); }
void prev_item(SfmMainWindow& window) { StepItem(window, -1); }

int other_pair_image(const SfmWorkspace& workspace) { return OtherPairImage(workspace); }

// delta may be larger than one step: the stage is held between 0 and 3, so -5 from stage 2 ends at
// 0.
void step_aligner_stage(SfmMainWindow& window, int delta) { StepAlignerStage(window, delta); }

Image3D* vip_current_item(SfmMainWindow& window) {
  VIPModel& model = window.aligner.models[window.aligner.current_model & 1];
  const int i = model.current_image;
  // Null for an index outside the list, which includes a model without images, so callers have to
  // test the result.
  return i >= 0 && i < static_cast<int>(model.images.size()) ? model.images[i] : nullptr;
}

// Walks through both models as one ring: with three images the index goes 0, 1, 2 and then to
// image 0 of the other model. The model left behind is rewound to 0. An empty model fails the size
// test at once, so the step leaves it for the other one.
void vip_next_image(SfmMainWindow& window) {
  ModelAligner& aligner = window.aligner;
  VIPModel& model = aligner.models[aligner.current_model & 1];
  if (++model.current_image < static_cast<int>(model.images.size())) return;
  model.current_image = 0;
  aligner.current_model = aligner.current_model ? 0 : 1;
  aligner.models[aligner.current_model].current_image = 0;
}

// The same ring backwards. Going below 0 wraps to the last index, and that wrap is what signals
// the change of model: with three images, 2 gives 1 and stays, while 0 gives 2 and switches.
void vip_previous_image(SfmMainWindow& window) {
  ModelAligner& aligner = window.aligner;
  VIPModel& model = aligner.models[aligner.current_model & 1];
  const int last = static_cast<int>(model.images.size()) - 1;
  int i = model.current_image - 1;
  if (i < 0) i = last;
  // An empty model has last = -1; its index is kept at 0, and since i equals last the other model
  // is entered.
  model.current_image = i < 0 ? 0 : i;
  if (i != last) return;
  aligner.current_model = aligner.current_model ? 0 : 1;
  VIPModel& other = aligner.models[aligner.current_model];
  // Enters the other model at its end so that stepping back continues in order; an empty one gets
  // 0.
  other.current_image = other.images.empty() ? 0 : static_cast<int>(other.images.size()) - 1;
}

void set_analyzer_display_type(SfmMainWindow& window, int type) { window.repetition.SetDisplayType(type); }

// Unpacks the type from the low 16 bits and the item from the high 16, which are read as signed.
// 0x00030015 gives type 21 and item 3; 0xffff0002 gives type 2 and item -1.
void set_analyzer_display_packed(SfmMainWindow& window, int packed) {
  RepetitionAnalyzer* analyzer = window.repetition.current();
  if (!analyzer) return;
  analyzer->display_type = packed & 0xffff;
  // The shift is done on an unsigned value so that no sign bits come in; the cast to int16_t then
  // restores a negative item.
  analyzer->display_item = static_cast<int16_t>(static_cast<uint32_t>(packed) >> 16);
}

}  // namespace marovane
