// The keys of the main window: one table of key, view modes and effect; the
// first row whose keys and modes match acts.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/main_window/animation_manager.h"
#include "marovane/console/console_calls.h"
#include "marovane/console/console_commands.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/view_commands.h"

namespace marovane {

namespace {

using console::Animating;
using console::RefreshChecks;
using console::Retitle;
using console::Status;

// Turns a view mode into its bit, so a table row can name several modes in one mask: Mode(4) |
// Mode(5) is 16 + 32 = 48. A negative mode or one of 32 and more would be an undefined shift, so
// FindKey checks the range before it calls this.
constexpr uint32_t Mode(int mode) { return 1u << mode; }
// Sets the lowest kViewModeCount bits; a count of 3 would give (1 << 3) - 1 = 7. The count must
// stay below 32 for the shift to be defined.
constexpr uint32_t kAllModes = (1u << kViewModeCount) - 1;
constexpr uint32_t kAnalysisModes = Mode(0) | Mode(1) | Mode(14) | Mode(15) | Mode(16);

// Commands and tasks the keys reach.
constexpr int kTaskSceneGraphs = 34000;
// Both rectangle tasks are started only after HasSelectedRectangle has confirmed the two corners.
constexpr int kTaskRectangleEntropy = 33393;
constexpr int kTaskRectangleRepetition = 33395;

// While this is nonzero CanStartPick refuses a new pick; Escape sets it back to 0.
int GroundControlEditMode(const SfmMainWindow& window) { return window.workspace.viewOptions.viewSwitch13; }

// A two-corner rectangle has been picked.
bool HasSelectedRectangle() { return PickPoints.count == 2; }

// The -1 for "no analyzer" equals none of the types the callers compare with, so they need no null
// test of their own.
int AnalyzerDisplayType(SfmMainWindow& window) {
  RepetitionAnalyzer* analyzer = window.repetition.current();
  return analyzer ? analyzer->display_type : -1;
}

void SetAnalyzerDisplayType(SfmMainWindow& window, int type) { window.repetition.SetDisplayType(type); }

// The mode is stored before Retitle runs, so the title is made with the new mode in place.
// RefreshChecks is left to the caller.
void SwitchMode(SfmMainWindow& window, int mode) {
  window.view_mode = mode;
  Retitle(window, 0);
}

// Has three outcomes: back to the previous view, a scene graph task with Ctrl held, or an emptied
// browser list and mode 1 without it. The Ctrl branch leaves the view mode as it is.
void Backspace(SfmMainWindow& window, int) {
  const bool browserResults = window.browser.grid_mode() == 3;
  // Tested before the guard on mode 17 and animation, so the way back also works from mode 17 when
  // the previous view was 13.
  if ((window.view_mode == 13 || window.previous_view() == 13) && browserResults) {
    back_to_previous_view(window);
    return;
  }
  if (window.view_mode == 17 || Animating(window)) return;
  if (HeldKeys.ctrl) {
    LogPrintf("Computing scene graphs...\r\n");
    ConsoleRoutes.start_task(window, kTaskSceneGraphs);
  } else {
    {
      // The inner block releases the window's mutex before the mode changes and before Retitle and
      // RefreshChecks run, so neither is called with it held.
      std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
      window.browser.ClearList();
    }
    window.view_mode = 1;
  }
  Retitle(window, 0);
  RefreshChecks(window);
}

void Tab(SfmMainWindow& window, int) {
  if (Animating(window)) return;
  // The table sends Tab here only in modes 4 and 5, so the else side of the choice always means 5
  // to 4.
  SwitchMode(window, window.view_mode == 4 ? 5 : 4);
  RefreshChecks(window);
}

void Enter(SfmMainWindow& window, int) { show_command_edit(window); }

void Pause(SfmMainWindow& window, int) { window.repetition.settings.clicked_state = 1; }

// One press ends one thing, the animation first. If point selection is also on while an animation
// plays, it takes a second press to leave it.
void Escape(SfmMainWindow& window, int) {
  if (Animating(window)) {
    window.animation_mode = 0;
    LogPrintf("Animation stopped on ESCAPE\r\n");
  } else if (GroundControlEditMode(window) != 0) {
    window.workspace.viewOptions.viewSwitch13 = 0;
    window.workspace.PostRefresh();
    LogPrintf("Point selection mode quitted on ESCAPE.\r\n");
  }
}

void Space(SfmMainWindow& window, int) {
  if (Animating(window)) window.animation_paused = window.animation_paused ? 0 : 1;
}

// Page Up and Page Down both come here and the key is not looked at, so they act alike, and only
// with Ctrl held.
void PageKeyModel(SfmMainWindow& window, int) {
  if (HeldKeys.ctrl) set_view_from_model(window);
}

// Both page keys step the same way along the chain; there is no step back.
void PageKeyAnalyzer(SfmMainWindow& window, int) { window.repetition.NextAnalyzerInChain(); }

void Left(SfmMainWindow& window, int) {
  prev_item(window);
  Retitle(window, 0);
}

void Right(SfmMainWindow& window, int) {
  next_item(window);
  Retitle(window, 0);
}

// Whatever is not the Up key counts as Down. That holds because the callers' rows list just these
// two keys.
void StepModel(SfmMainWindow& window, int key) {
  if (key == vk::kUp) {
    window.workspace.NextModel();
  } else {
    window.workspace.PrevModel();
  }
}

void UpDownModels(SfmMainWindow& window, int key) {
  StepModel(window, key);
  Retitle(window, 0);
}

// The key is ignored: Up and Down make the same swap.
void UpDownAnalyzers(SfmMainWindow& window, int) {
  window.repetition.SwapAnalyzers();
  Retitle(window, 0);
}

// The thumbnails mark the images of the model now current.
void UpDownThumbnails(SfmMainWindow& window, int key) {
  StepModel(window, key);
  SfmWorkspace& workspace = window.workspace;
  // The marks are left alone only when the single-model view is on and the grid mode is 0 or 1.
  // With grid mode 2, for instance, they are renewed even in the single-model view.
  if (!(workspace.viewOptions.singleModelView && window.browser.grid_mode() <= 1) &&
      console::HasCurrentModel(window)) {
    // Held while the camera list is read and copied into the grid's marks, since the list is used
    // by reference. The block ends before Retitle, which runs unlocked.
    std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
    const std::vector<int32_t>& cameras = workspace.CurrentModel()->cameraList;
    window.browser.grid().SetMarks(std::vector<int>(cameras.begin(), cameras.end()));
  }
  Retitle(window, 0);
}

void Insert(SfmMainWindow& window, int) {
  if (Animating(window)) return;
  SwitchMode(window, 0);
  RefreshChecks(window);
}

void DeleteImage(SfmMainWindow& window, int) { window.workspace.DeleteSelection(1, nullptr, 0); }

void DeleteDense(SfmMainWindow& window, int) { window.workspace.DeleteDensePoints(); }

// In mode 16 the first test moves to mode 15, and the second then sees 15 and sets the type. So
// '3' pressed in mode 16 ends in mode 15 with display type 3; an else between the tests would lose
// the digit.
void Digit(SfmMainWindow& window, int key) {
  if (window.view_mode == 16) SwitchMode(window, 15);
  // The digits have consecutive codes, so '7' - '0' is 55 - 48 = 7.
  if (window.view_mode == 15) SetAnalyzerDisplayType(window, key - '0');
}

// The command number is a template argument because a KeyEffect is a plain function pointer and
// has no place for extra data. Each number used in the table makes its own function; the three
// templates after this one work the same way.
template <int kCommand>
void OptionCommand(SfmMainWindow& window, int) {
  ConsoleRoutes.option_command(window, kCommand);
}

template <int kCommand>
void FileCommand(SfmMainWindow& window, int) {
  ConsoleRoutes.file_command(window, kCommand);
}

template <int kCommand>
void ViewModeCommand(SfmMainWindow& window, int) {
  ConsoleRoutes.view_mode_command(window, kCommand);
}

template <int kType>
void DisplayType(SfmMainWindow& window, int) {
  SetAnalyzerDisplayType(window, kType);
}

void ToggleFeatures(SfmMainWindow& window, int) {
  window.show_features = window.show_features ? 0 : 1;
  RefreshChecks(window);
  Retitle(window, 0);
}

// Prints only for display type 9; in the other types, or without an analyzer, the key has no
// effect beyond the redraw.
void DescriptorDistance(SfmMainWindow& window, int) {
  if (AnalyzerDisplayType(window) == 9) window.repetition.PrintDescriptorDistance();
}

void ToggleViewTransformation(SfmMainWindow& window, int) {
  // Held by reference because a std::atomic cannot be copied, and the toggle has to reach the
  // analyzer's own setting.
  std::atomic<int>& setting = window.repetition.settings.display_switch;
  setting = setting ? 0 : 1;
  RefreshChecks(window);
  Retitle(window, 0);
}

// The 3-D view draws nothing without the camera of the vanishing points,
// which only "Analyze Camera Param" computes (or a loaded cache file).
void ReconstructionView(SfmMainWindow& window, int) {
  // The switch comes first and does not depend on the camera: the view opens even when the note
  // below is printed. It also keeps Retitle outside the lock, which covers just the look at the
  // current analyzer.
  SwitchMode(window, 16);
  std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
  const RepetitionAnalyzer* analyzer = window.repetition.current();
  if (analyzer && analyzer->vp_camera_valid == 0) {
    LogPrintf("NOTE: no camera from the vanishing points yet: \"Analyze Camera Param\" (Rep menu, key K) computes it "
              "for the 3-D view\r\n");
  }
}

// Steps 0, 1, 2, 3 and back to 0. The word "tx" of the console can set 4, from which the next
// press gives (4 + 1) % 4 = 1.
void CycleModelDisplay(SfmMainWindow& window, int) {
  int32_t& type = window.workspace.viewOptions.viewSwitch7;
  type = (type + 1) % 4;
}

void RectangleTask(SfmMainWindow& window, int) {
  if (HasSelectedRectangle()) ConsoleRoutes.start_task(window, kTaskRectangleEntropy);
}

// Without two picked corners the key runs a file command instead of a task. With them, the display
// type chooses: 10 starts the repetition task, 11 the entropy task, and other types start nothing.
void AnalyzerRectangle(SfmMainWindow& window, int) {
  if (!HasSelectedRectangle()) {
    ConsoleRoutes.file_command(window, 33449);
    return;
  }
  const int type = AnalyzerDisplayType(window);
  if (type == 10) {
    ConsoleRoutes.start_task(window, kTaskRectangleRepetition);
  } else if (type == 11) {
    ConsoleRoutes.start_task(window, kTaskRectangleEntropy);
  }
}

void SetViewFromModel(SfmMainWindow& window, int) { set_view_from_model(window); }

void TaskTiming(SfmMainWindow& window, int) {
  if (!console::TaskRunning()) return;
  const int seconds = GetTaskElapsedSeconds();
  // A value of 0 or more is the image whose matching record is being loaded; a negative one
  // selects the general message.
  const int loading = window.workspace.loadingImage;
  // Both messages stay under 70 characters even with numbers of ten digits, so neither is cut.
  char text[128];
  if (loading >= 0) {
    std::snprintf(text, sizeof text, "Loading matching record of %d, %d seconds", loading, seconds);
  } else {
    std::snprintf(text, sizeof text, "Task running for %d seconds; Press X to update timing.", seconds);
  }
  Status(window, text);
}

void FitView(SfmMainWindow& window, int) {
  // The one key effect that passes 1 to Retitle; the others pass 0.
  Retitle(window, 1);
  window.SetZoom(0);
}

// F1 and F2 start a pick only while nothing else is picked or played.
bool CanStartPick(SfmMainWindow& window) {
  return window.pick_state == 0 && !Animating(window) && GroundControlEditMode(window) == 0;
}

// A nonzero state makes CanStartPick fail, so a second F1 or F2 is ignored until the state is back
// at 0.
void StartPick(SfmMainWindow& window, int state, const char* status) {
  window.pick_state = state;
  Status(window, status);
  // Drops the points of the last pick. Otherwise HasSelectedRectangle could still answer for the
  // old rectangle while a new one is being picked.
  PickPoints.count = 0;
}

// The view mode decides what is picked, and modes not listed leave the state as it was. Its table
// row still names every mode; the switch does the narrowing.
void PickOne(SfmMainWindow& window, int) {
  if (!CanStartPick(window)) return;
  switch (window.view_mode) {
    case 4:
      StartPick(window, -2, "Select cameras in a rectangle");
      break;
    case 5:
      StartPick(window, -2, "Select dense MVS points in a rectangle");
      LogPrintf(
          "Select 3D points by dragging a rectangle\r\nHold CTRL during dragging to add selection\r\n"
          "Hold SHIFT during dragging to remove selection\r\nHit DELETE key to delete the selected points\r\n");
      break;
    case 15:
      StartPick(window, 1, "Get point location");
      break;
    default:
      break;
  }
}

// In modes 0 and 15 this asks for two points, the count that the T key of the same modes tests
// through HasSelectedRectangle. Mode 5 gets the same state as with F1, without the printed help.
void PickTwo(SfmMainWindow& window, int) {
  if (!CanStartPick(window)) return;
  switch (window.view_mode) {
    case 0:
    case 15:
      StartPick(window, 2, "Get two points locations");
      break;
    case 4:
      StartPick(window, -4, "Find cameras that sees the selected visible points");
      break;
    case 5:
      StartPick(window, -2, "Select dense MVS points in a rectangle");
      break;
    case 17:
      StartPick(window, -4, "Point selection");
      break;
    default:
      break;
  }
}

void RemoteDetector(SfmMainWindow& window, int) {
  ConsoleRoutes.misc_command(window, 33372);
  RefreshChecks(window);
}

// Picks the words for the animation route, the same route the console word "am" uses: F4 sends
// "add", F5 "run" and F6 "view 0". The argument indexes the array, so it must stay within 0 to 2.
template <int kWhich>
void Animation(SfmMainWindow& window, int) {
  static const char* const kWords[] = {"add", "run", "view 0"};
  ConsoleRoutes.animation(window, kWords[kWhich]);
}

// Works from the file name of the current image alone. No image, or a name that yields no id, ends
// it without a message.
void PhotoPage(SfmMainWindow& window, int) {
  BasicImage* image = window.workspace.Image(window.workspace.currentImage);
  if (!image) return;
  const std::string id = PhotoIdOfFileName(image->name());
  if (id.empty()) return;
  const std::string address = PhotoPageAddress(id);
  // An id without an address is still shown in the status, but nothing is opened.
  if (address.empty()) {
    Status(window, id);
    return;
  }
  Status(window, address);
  ConsoleRoutes.open(address);
}

// One row serves both modes, so the choice is made here: a display type in mode 15, a file command
// in mode 17.
void Backquote(SfmMainWindow& window, int) {
  if (window.view_mode == 15) {
    SetAnalyzerDisplayType(window, 10);
  } else if (window.view_mode == 17) {
    ConsoleRoutes.file_command(window, 33429);
  }
}

using KeyEffect = void (*)(SfmMainWindow& window, int key);

// One row covers an inclusive range of keys, which lets the ten digits share a row, and a mask of
// the modes in which it applies.
struct KeyRow {
  int first_key;
  int last_key;
  uint32_t modes;
  KeyEffect effect;
  // F1, F2, F3, F11 and Enter end there: no retitle of mode 17, no redraw.
  bool early_return;
};

// Builds the usual row, where first and last key are the same. The digit row is written out
// because it spans a range.
constexpr KeyRow Key(int key, uint32_t modes, KeyEffect effect, bool early_return = false) {
  return KeyRow{key, key, modes, effect, early_return};
}

// Rows for the same key have modes that do not overlap (T has one row each for modes 4, 0 and 15),
// so their order does not matter now; with an overlap the earlier row would win. Rows of one key
// must also agree on early_return, because EndsEarly reads the first of them whatever the mode.
const KeyRow kKeyTable[] = {
    Key(vk::kBack, kAllModes, &Backspace),
    Key(vk::kTab, Mode(4) | Mode(5), &Tab),
    Key(vk::kReturn, kAllModes, &Enter, true),
    Key(vk::kPause, Mode(15), &Pause),
    Key(vk::kEscape, kAllModes, &Escape),
    Key(vk::kSpace, kAllModes, &Space),
    Key(vk::kPrior, Mode(17), &PageKeyModel),
    Key(vk::kPrior, Mode(15), &PageKeyAnalyzer),
    Key(vk::kNext, Mode(17), &PageKeyModel),
    Key(vk::kNext, Mode(15), &PageKeyAnalyzer),
    Key(vk::kLeft, kAllModes, &Left),
    Key(vk::kRight, kAllModes, &Right),
    Key(vk::kUp, Mode(4) | Mode(5), &UpDownModels),
    Key(vk::kUp, Mode(15) | Mode(16), &UpDownAnalyzers),
    Key(vk::kUp, Mode(1), &UpDownThumbnails),
    Key(vk::kDown, Mode(4) | Mode(5), &UpDownModels),
    Key(vk::kDown, Mode(15) | Mode(16), &UpDownAnalyzers),
    Key(vk::kDown, Mode(1), &UpDownThumbnails),
    Key(vk::kInsert, kAllModes, &Insert),
    Key(vk::kDelete, Mode(1), &DeleteImage),
    Key(vk::kDelete, Mode(5), &DeleteDense),
    KeyRow{'0', '9', Mode(15) | Mode(16), &Digit, false},
    Key('A', kAllModes, &OptionCommand<33012>),
    Key('E', kAnalysisModes, &FileCommand<33385>),
    Key('F', kAllModes, &ToggleFeatures),
    Key('I', kAnalysisModes, &FileCommand<33396>),
    Key('K', kAllModes, &FileCommand<33418>),
    Key('M', Mode(15), &DescriptorDistance),
    Key('O', Mode(15), &ToggleViewTransformation),
    Key('P', Mode(15), &DisplayType<15>),
    Key('Q', Mode(15), &ReconstructionView),
    Key('R', kAnalysisModes, &FileCommand<33258>),
    Key('S', kAllModes, &OptionCommand<33153>),
    Key('T', Mode(4), &CycleModelDisplay),
    Key('T', Mode(0), &RectangleTask),
    Key('T', Mode(15), &AnalyzerRectangle),
    Key('U', kAnalysisModes, &FileCommand<33391>),
    Key('V', kAllModes, &SetViewFromModel),
    Key('W', kAnalysisModes, &FileCommand<33447>),
    Key('X', kAllModes, &TaskTiming),
    Key('Y', Mode(15), &FileCommand<33406>),
    Key('Z', kAllModes, &FitView),
    Key(vk::kF1, kAllModes, &PickOne, true),
    Key(vk::kF2, kAllModes, &PickTwo, true),
    Key(vk::kF3, kAllModes, &RemoteDetector, true),
    Key(vk::kF4, kAllModes, &Animation<0>),
    Key(vk::kF5, kAllModes, &Animation<1>),
    Key(vk::kF6, kAllModes, &Animation<2>),
    Key(vk::kF11, kAllModes, &PhotoPage, true),
    Key(vk::kEqual, Mode(15), &DisplayType<11>),
    Key(vk::kMinus, Mode(15), &DisplayType<12>),
    Key(vk::kLeftBracket, Mode(15), &DisplayType<17>),
    Key(vk::kRightBracket, Mode(15), &DisplayType<14>),
    Key(vk::kBackslash, kAllModes, &ViewModeCommand<33301>),
    Key(vk::kBackquote, Mode(15) | Mode(17), &Backquote),
};

// For 'T' in mode 15 the bit is 32768; the rows for modes 4 and 0 have masks 16 and 1 and fail,
// and the third matches. The result points into the table and is not owned by the caller.
const KeyRow* FindKey(int key, int mode) {
  // A mode out of range gets no bit at all, so it matches no row, not even one with kAllModes.
  const uint32_t bit = mode >= 0 && mode < kViewModeCount ? Mode(mode) : 0;
  for (const KeyRow& row : kKeyTable) {
    if (key >= row.first_key && key <= row.last_key && (row.modes & bit) != 0) return &row;
  }
  return nullptr;
}

// Rows that end early do so whatever the mode.
bool EndsEarly(int key) {
  // A key without a row gives false, so handle_key goes on to the redraw for it.
  for (const KeyRow& row : kKeyTable) {
    if (key >= row.first_key && key <= row.last_key) return row.early_return;
  }
  return false;
}

}  // namespace

// The lookup uses the mode before the effect, the later test the mode after it. Insert pressed in
// mode 17, for example, leaves in mode 0 and gets no second Retitle. Keys that match nothing still
// ask for a redraw, unless they end early.
void handle_key(SfmMainWindow& window, int key, int) {
  if (const KeyRow* row = FindKey(key, window.view_mode)) row->effect(window, key);
  if (EndsEarly(key)) return;
  if (window.view_mode == 17) Retitle(window, 0);
  window.SignalRedraw();
}

}  // namespace marovane
