/*
 * Turns the state of the window into check marks and toolbar looks by running constant tables over
 * it. Callers change the window, its workspace or the process-wide settings, then call
 * update_menu_checks, which evaluates the rules and hands plain booleans to the frame. Nothing is
 * cached here, so a change of state shows only after the next refresh. The command number ties the
 * tables together: it finds a button's entry, its hidden rule and its pressed rule. Tooltips and
 * the checked zoom choice are worked out on request from the same window.
 */
#include "marovane/main_window/menu_checks.h"

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <mutex>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/main_window/sfm_main_window.h"

namespace marovane {

// Atomic, so that reading them during a refresh is no data race with a write from another thread.
// Both start at 0, which leaves mark 33035 clear but sets mark 33298, whose rule tests for 0.
std::atomic<int> ScaledSampsonSwitch{0};
std::atomic<int> SmallFeaturesSwitch{0};

namespace {

using W = const SfmMainWindow&;

// The mode marks compare this one value with fixed numbers, so at most one of them is set at a
// time. Mode 2 has two marks, 33007 and 33019, told apart by viewSwitch4. A mode without a row,
// such as 14, leaves them all clear.
int Mode(W w) { return w.view_mode; }
const ViewOptions& VO(W w) { return w.workspace.viewOptions; }
const SfmParams& Params(W w) { return w.workspace.params; }
// The mask keeps the index at 0 or 1 whatever current_model holds: 2 gives model 0, 3 gives model
// 1.
const VIPModel& CurrentVipModel(W w) { return w.aligner.models[w.aligner.current_model & 1]; }
const RepetitionSettings& Rep(W w) { return w.repetition.settings; }

// In the order the marks are set.
const CheckRule kCheckRules[] = {
    {32777, [](W w) { return Mode(w) == 0; }},
    {32920, [](W w) { return Mode(w) == 7; }},
    {33094, [](W w) { return Mode(w) == 11; }},
    {33092, [](W w) { return Mode(w) == 10; }},
    {33132, [](W w) { return w.show_planes != 0; }},
    {33084, [](W w) { return Mode(w) == 8; }},
    {33086, [](W w) { return Mode(w) == 9; }},
    {32922, [](W w) { return w.show_features != 0; }},
    {33025, [](W w) { return VO(w).showRandomMatches != 0; }},
    {33042, [](W w) { return VO(w).texturedCameras != 0; }},
    {33034, [](W w) { return VO(w).twoViewTrackMode != 0; }},
    {33246, [](W w) { return VO(w).twoViewAlignment != 0; }},
    {33344, [](W w) { return VO(w).horizontalLayout != 0; }},
    {33070, [](W w) { return VO(w).showTriplePoints != 0; }},
    {33012, [](W w) { return VO(w).axisArrow != 0; }},
    {33441, [](W w) { return w.use_display_list != 0; }},
    {33005, [](W w) { return Mode(w) == 3; }},
    {33037, [](W w) { return Mode(w) == 4; }},
    {33268, [](W w) { return Mode(w) == 6; }},
    {33467, [](W w) { return Mode(w) == 5; }},
    {33190, [](W w) { return Mode(w) == 1; }},
    {33078, [](W w) { return VO(w).highlightMode == 1; }},
    {33038, [](W w) { return VO(w).highlightMode == 2; }},
    {33218, [](W w) { return VO(w).singleModelView != 0; }},
    {33007, [](W w) { return Mode(w) == 2 && VO(w).viewSwitch4 == 0; }},
    {33019, [](W w) { return Mode(w) == 2 && VO(w).viewSwitch4 != 0; }},
    {33172, [](W) { return GetDetectionMode() == 1 || GetDetectionMode() == 2; }},
    {33180, [](W) { return GetDetectionMode() == 3; }},
    {33372, [](W) { return GetDetectionMode() == -1; }},
    {33185, [](W w) { return Params(w).radialDistortion != 0; }},
    {33458, [](W w) { return Params(w).projectionDistortion != 0; }},
    {33201, [](W w) { return Params(w).removeUnstableTracks; }},
    {33459, [](W w) { return Params(w).forceCompressedIndexing != 0; }},
    {33299, [](W w) { return w.workspace.fixedCalibration.valid != 0; }},
    {33148, [](W w) { return w.show_overlap != 0; }},
    {33153, [](W) { return FeatureDisplayStyle != 0; }},
    {33191, [](W w) { return Params(w).multiThreadedMatching != 0; }},
    {33477, [](W) { return GetFeatureSettings().asynchronousWrite != 0; }},
    {33203, [](W w) { return w.lower_priority != 0; }},
    {33210, [](W w) { return Params(w).searchMultipleModels != 0; }},
    {33228, [](W w) { return Params(w).fileTitleMode != 0; }},
    {33275, [](W) { return GetFeatureSettings().matcherModeSetting == 1; }},
    {33478, [](W) { return GetFeatureSettings().matcherModeSetting > 1; }},
    {33296, [](W) { return GetFeatureSettings().mutualBestMatch != 0; }},
    {33298, [](W) { return SmallFeaturesSwitch == 0; }},
    {33499, [](W) { return GetFeatureSettings().noStationaryPoints != 0; }},
    {33451, [](W w) { return w.dark_background != 0; }},
    {33505, [](W w) { return w.vision_flip != 0; }},
    {33279, [](W) { return PoseAmbiguityCheck != 0; }},
    {33035, [](W) { return ScaledSampsonSwitch != 0; }},
    {33460, [](W) { return PreferGpuBundle != 0; }},
    {33229, [](W w) { return Params(w).lessVisualizationData != 0; }},
    {33465, [](W w) { return w.on_top != 0; }},
    {33161, [](W w) { return w.aligner.faster_transform; }},
    {33083, [](W w) { return CurrentVipModel(w).show_depth; }},
    {33251, [](W w) { return w.aligner.match_selection >= 0; }},
    {33253, [](W w) { return w.aligner.vip_selection >= 0; }},
    {33256, [](W) { return FacadeDisplaySwitch != 0; }},
    {33384, [](W w) { return Rep(w).row_mode != 0; }},
    {33448, [](W w) { return Rep(w).reflective_symmetry != 0; }},
    {33413, [](W w) { return Rep(w).display_switch != 0; }},
};
// This counts rows and would not notice a command listed twice. A new mark needs this number
// raised, a case in the test and the test's own two counts of 61 changed.
static_assert(std::size(kCheckRules) == 61, "the menus carry 61 check marks");

// Left to right; the pressed column is the state before the first refresh.
const ToolbarEntry kToolbar[] = {
    {21, 32940, kButton, false, "Show/Hide Log Window"},
    {-1, 0, kSeparator, false, nullptr},
    {26, 33045, kButton, false, "Load N-View Match"},
    {16, 33166, kButton, false, "Open Multiple Images"},
    {15, 33085, kButton, false, "Open 3D Model for VIP"},
    {-1, 0, kSeparator, false, nullptr},
    {5, 120, kButton, false, "Save Current View\nZoom if Shift pressed\nPrevious region if CTRL pressed"},
    {10, 125, kButton, false, "Copy Current View"},
    {-1, 0, kSeparator, false, nullptr},
    {25, 33049, kButton, false, "Prev Image/Pair/Model [Left/Down]"},
    {24, 33032, kButton, false, "Next Image/Pair/Model [Right/Up]"},
    {32, 33077, kButton, false, "Switch 2D/3D Views"},
    {14, 33190, kButton, false, "Show Image Thumbnails"},
    {-1, 0, kSeparator, false, nullptr},
    {18, 132, kDropDown, false, nullptr},
    {20, 112, kButton, false, "Reset Coordinate"},
    {3, 33441, kButton, false, nullptr},
    {19, 32922, kButton, true, "Show/Hide Features [F]"},
    {30, 33070, kButton, true, "Show Points Seen by 3+ Cameras"},
    {35, 1081, kButton, false, "Hilight Current Image/Pair"},
    {36, 33218, kButton, true, "Show Single/Multiple Models"},
    {38, 33246, kButton, false, nullptr},
    {-1, 0, kSeparator, false, nullptr},
    {2, 33033, kButton, false, "Compute Missing Matches\nSpecify pairs if CTRL pressed"},
    {7, 33041, kButton, false, "Compute 3D Reconstruction"},
    {29, 33065, kButton, false, "Resume 3D Reconstruction\nAdd a single image if CTRL pressed"},
    {28, 33061, kButton, false, "Run Bundle Adjustment\n3+ points only if CTRL NOT pressed"},
    {1, 33471, kButton, false, "Run CMVS/PMVS\nAll models if SHIFT pressed\nExport if CTRL pressed"},
    {-1, 0, kSeparator, false, nullptr},
    {22, 32978, kButton, false, "Stop running task thread"},
    {31, 33074, kButton, false, "Remove Selected Camera"},
    {23, 33046, kButton, false, "Update 2-View Match"},
    {27, 33057, kButton, false, "Save 2-View Matching"},
    {-1, 0, kSeparator, false, nullptr},
    {37, 33258, kButton, false, nullptr},
    {40, 33385, kButton, false, nullptr},
    {39, 33413, kButton, true, nullptr},
};
// The 37 entries are 30 buttons, the drop-down 132 among them, and 7 separators; the test counts
// both kinds.
static_assert(std::size(kToolbar) == 37, "the toolbar has 37 entries");

// None of these commands has a row in kToolbar, and no button uses these images. Each index must
// stay below kToolbarImageCount.
const CommandImage kExtraImages[] = {
    {32841, 9}, {123, 8}, {33202, 34}, {33108, 17}, {33079, 33}, {104, 13},
};

// A set of view modes 0-31 as bits.
constexpr unsigned Modes(std::initializer_list<int> modes) {
  // Each mode sets its own bit, so Modes({1, 4}) is 2 + 16 = 18. Naming a mode twice changes
  // nothing, but a mode outside 0-31 would be an invalid shift.
  unsigned bits = 0;
  for (int mode : modes) bits |= 1u << mode;
  return bits;
}

// Says how to read the mode set of a rule: with kHiddenUnless it lists the modes that show the
// button, with kHiddenIn the modes that hide it.
enum HiddenKind : unsigned char { kHiddenUnless, kHiddenIn };
struct HiddenRule {
  int command;
  HiddenKind kind;
  unsigned modes;
};

// A hidden button takes no room.
const HiddenRule kHiddenRules[] = {
    {33070, kHiddenUnless, Modes({4})},
    {33046, kHiddenUnless, Modes({2, 3})},
    {33057, kHiddenUnless, Modes({2, 3})},
    {33246, kHiddenUnless, Modes({2})},
    {1081, kHiddenUnless, Modes({1, 4})},
    {33218, kHiddenUnless, Modes({1, 4})},
    {33061, kHiddenUnless, Modes({1, 4})},
    {33033, kHiddenUnless, Modes({0, 1, 4, 6})},
    {32922, kHiddenIn, Modes({1, 4})},
    {33471, kHiddenUnless, Modes({4, 5})},
    {132, kHiddenIn, Modes({4, 5})},
    {33258, kHiddenUnless, Modes({0, 1, 14, 15, 16})},
    {33385, kHiddenUnless, Modes({0, 1, 14, 15, 16})},
    {33413, kHiddenUnless, Modes({15})},
};

// Buttons that can look pushed in. Each condition repeats the one that kCheckRules has for the
// same command, so the two rows must change together or button and menu item will disagree.
const CheckRule kPressedRules[] = {
    {33218, [](W w) { return VO(w).singleModelView != 0; }},
    {32922, [](W w) { return w.show_features != 0; }},
    {33070, [](W w) { return VO(w).showTriplePoints != 0; }},
    {33441, [](W w) { return w.use_display_list != 0; }},
    {33413, [](W w) { return Rep(w).display_switch != 0; }},
};

// The range test comes first because shifting by a negative count or by 32 and more is undefined;
// such a mode belongs to no set. For Modes({4, 5}), which is 48, mode 5 gives 48 >> 5 = 1 and is
// in, mode 6 gives 0 and is not.
bool InModes(unsigned modes, int mode) { return mode >= 0 && mode < 32 && (modes >> mode & 1u) != 0; }

}  // namespace

// The result points into the constant table, so it stays valid for the life of the process and the
// caller frees nothing.
CheckRuleTable MenuCheckRules() { return {kCheckRules, static_cast<int>(std::size(kCheckRules))}; }

bool HasCheckRule(int command) {
  for (const CheckRule& rule : kCheckRules) {
    if (rule.command == command) return true;
  }
  return false;
}

ToolbarTable ToolbarButtons() { return {kToolbar, static_cast<int>(std::size(kToolbar))}; }

CommandImageTable ExtraMenuImages() { return {kExtraImages, static_cast<int>(std::size(kExtraImages))}; }

// Works out a button from the rules alone, without touching the frame. A command with no row in
// either table, an unknown one included, comes out visible and not pressed.
ToolbarButtonState toolbar_button_state(const SfmMainWindow& window, int command) {
  ToolbarButtonState state{false, false};
  const int mode = window.view_mode;
  for (const HiddenRule& rule : kHiddenRules) {
    if (rule.command != command) continue;
    const bool in = InModes(rule.modes, mode);
    // For 33070, shown only in mode 4, mode 0 is not in the set and gives hidden. For 32922,
    // hidden in modes 1 and 4, mode 0 is not in the set either and gives shown.
    state.hidden = rule.kind == kHiddenIn ? in : !in;
  }
  for (const CheckRule& rule : kPressedRules) {
    if (rule.command == command) state.pressed = rule.checked(window);
  }
  return state;
}

bool HasPressedRule(int command) {
  for (const CheckRule& rule : kPressedRules) {
    if (rule.command == command) return true;
  }
  return false;
}

// 132 and 123 are answered before the table is searched: the row of 132 has a null tooltip and
// would yield an empty text, and 123 has no row at all.
std::string tooltip_text(const SfmMainWindow& window, int command) {
  if (command == 132) {
    double scale;
    {
      // The cast is there to reach view_mutex() and current() from a const window; only the scale
      // is read through it.
      SfmMainWindow& view = const_cast<SfmMainWindow&>(window);
      std::lock_guard<platform::RecursiveMutex> lock(view.view_mutex());
      // Copied under the lock, so the formatting below runs with the mutex released.
      scale = view.current().scale;
    }
    char text[64];
    // %f prints six decimals, so a scale of 2.5 reads "Zoom = 2.500000X". The buffer leaves room
    // for 48 characters before the decimal point; snprintf cuts off anything longer and still ends
    // the string.
    std::snprintf(text, sizeof text, "Zoom = %fX", scale);
    return text;
  }
  if (command == 123) return "Enter Debug Break";
  for (const ToolbarEntry& entry : kToolbar) {
    // Separators are skipped because they carry command 0, which is no button. A null tooltip must
    // become "" here, since a std::string cannot be built from a null pointer.
    if (entry.style != kSeparator && entry.command == command) return entry.tooltip ? entry.tooltip : "";
  }
  return "";
}

int zoom_menu_checked_command(const SfmMainWindow& window) {
  // The zoom menu also has 32802, which gives 0 like any other value, so the caller gets no item
  // to check for it.
  const int zoom = window.zoom_command;
  return zoom == 32803 || zoom == 32826 || zoom == 32805 ? zoom : 0;
}

void update_menu_checks(SfmMainWindow& window) {
  MainFrame* frame = window.frame();
  // Without a frame there is nothing to show the marks on, and the refresh is dropped rather than
  // kept for later.
  if (!frame) return;
  // Every mark is sent on each refresh, changed or not, so no record of the previous state is
  // needed.
  for (const CheckRule& rule : kCheckRules) frame->SetMenuCheck(rule.command, rule.checked(window));
  for (const ToolbarEntry& entry : kToolbar) {
    // Separators share command 0 and have no state to set.
    if (entry.style == kSeparator) continue;
    const ToolbarButtonState state = toolbar_button_state(window, entry.command);
    frame->SetToolbarButton(entry.command, state.hidden, state.pressed);
  }
}

void show_about(SfmMainWindow& window) {
  if (window.frame()) window.frame()->ShowAbout();
}

}  // namespace marovane
