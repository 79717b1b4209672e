// The check marks, the toolbar's hidden and pressed buttons per view mode,
// the tooltips and the menu tables.
#include "marovane/main_window/menu_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/main_window/icon_menu.h"
#include "marovane/main_window/menu_table.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/testing/one_main_window.h"
#include "marovane/testing/test_window_system.h"

namespace marovane {
namespace {

// Runs the real refresh on the fixture's window and reads back what its frame recorded, so rules
// and their delivery are tested together.
class MenuChecksTest : public OneMainWindowTest {
 protected:
  // Refreshes first, so a case only has to change the state. A command the frame never received
  // fails the expectation and then counts as unchecked, which avoids reading through the end
  // iterator.
  bool Checked(int command) {
    update_menu_checks(*window_);
    auto found = frame_->menu_checks.find(command);
    EXPECT_NE(found, frame_->menu_checks.end()) << command;
    return found != frame_->menu_checks.end() && found->second;
  }
};

// A state and its undoing: the mark follows it.
struct CheckCase {
  int command;
  // Must make the rule true when on is set and false when it is not, whatever state the earlier
  // cases left behind.
  std::function<void(SfmMainWindow&, bool on)> set;
};

// A template because the switches differ in type: plain fields of the window and its settings as
// well as atomics such as ScaledSampsonSwitch, all of which take 1 or 0 by assignment.
template <class T>
void Flag(T& field, bool on) {
  field = on ? 1 : 0;
}

// Switches each state on and off in turn and expects its mark to follow. Since the off state is
// checked too, a rule that is constantly true or constantly false fails.
TEST_F(MenuChecksTest, EveryCheckMarkFollowsItsState) {
  // Switching a mode off means going to another one: normally mode 0, but mode 3 when 0 itself is
  // under test, as 0 would leave its mark set.
  auto mode = [](int m) { return [m](SfmMainWindow& w, bool on) { w.view_mode = on ? m : (m == 0 ? 3 : 0); }; };
  // The off value is a parameter because it is not 0 for every field: the two highlightMode marks
  // use each other's value, which shows that 1 and 2 are told apart.
  auto vo = [](int32_t ViewOptions::*field, int on_value, int off_value) {
    return [=](SfmMainWindow& w, bool on) { w.workspace.viewOptions.*field = on ? on_value : off_value; };
  };
  // The value 0 matches none of the three detection rules, which look for 1 or 2, for 3 and for
  // -1.
  auto detection = [](int value) {
    return [value](SfmMainWindow&, bool on) { DetectionMode = on ? value : 0; };
  };
  // Some on values are deliberately not 1: twoViewTrackMode and multiThreadedMatching get 2 and
  // row_mode gets 3, because their rules accept anything but 0. match_selection gets 0, the lowest
  // value that counts as a selection, and -1 for none.
  const CheckCase cases[] = {
      {32777, mode(0)},
      {32920, mode(7)},
      {33094, mode(11)},
      {33092, mode(10)},
      {33132, [](SfmMainWindow& w, bool on) { Flag(w.show_planes, on); }},
      {33084, mode(8)},
      {33086, mode(9)},
      {32922, [](SfmMainWindow& w, bool on) { Flag(w.show_features, on); }},
      {33025, vo(&ViewOptions::showRandomMatches, 1, 0)},
      {33042, vo(&ViewOptions::texturedCameras, 1, 0)},
      {33034, vo(&ViewOptions::twoViewTrackMode, 2, 0)},
      {33246, vo(&ViewOptions::twoViewAlignment, 1, 0)},
      {33344, vo(&ViewOptions::horizontalLayout, 1, 0)},
      {33070, vo(&ViewOptions::showTriplePoints, 1, 0)},
      {33012, vo(&ViewOptions::axisArrow, 1, 0)},
      {33441, [](SfmMainWindow& w, bool on) { Flag(w.use_display_list, on); }},
      {33005, mode(3)},
      {33037, mode(4)},
      {33268, mode(6)},
      {33467, mode(5)},
      {33190, mode(1)},
      {33078, vo(&ViewOptions::highlightMode, 1, 2)},
      {33038, vo(&ViewOptions::highlightMode, 2, 1)},
      {33218, vo(&ViewOptions::singleModelView, 1, 0)},
      {33007,
       [](SfmMainWindow& w, bool on) {
         // Here the mode changes while viewSwitch4 stays 0, so the off step tests the mode half of
         // the rule.
         w.view_mode = on ? 2 : 3;
         w.workspace.viewOptions.viewSwitch4 = 0;
       }},
      {33019,
       [](SfmMainWindow& w, bool on) {
         // The counterpart of 33007: the mode stays 2 and only viewSwitch4 changes, so this tests
         // the other half of the condition.
         w.view_mode = 2;
         w.workspace.viewOptions.viewSwitch4 = on ? 1 : 0;
       }},
      {33172, detection(2)},
      {33180, detection(3)},
      {33372, detection(-1)},
      {33185, [](SfmMainWindow& w, bool on) { Flag(w.workspace.params.radialDistortion, on); }},
      {33458, [](SfmMainWindow& w, bool on) { Flag(w.workspace.params.projectionDistortion, on); }},
      {33201, [](SfmMainWindow& w, bool on) { w.workspace.params.removeUnstableTracks = on; }},
      {33459, [](SfmMainWindow& w, bool on) { Flag(w.workspace.params.forceCompressedIndexing, on); }},
      {33299, [](SfmMainWindow& w, bool on) { Flag(w.workspace.fixedCalibration.valid, on); }},
      {33148, [](SfmMainWindow& w, bool on) { Flag(w.show_overlap, on); }},
      {33153, [](SfmMainWindow&, bool on) { FeatureDisplayStyle = on ? 2 : 0; }},
      {33191, [](SfmMainWindow& w, bool on) { w.workspace.params.multiThreadedMatching = on ? 2 : 0; }},
      {33477, [](SfmMainWindow&, bool on) { Flag(GetFeatureSettings().asynchronousWrite, on); }},
      {33203, [](SfmMainWindow& w, bool on) { Flag(w.lower_priority, on); }},
      {33210, [](SfmMainWindow& w, bool on) { Flag(w.workspace.params.searchMultipleModels, on); }},
      {33228, [](SfmMainWindow& w, bool on) { Flag(w.workspace.params.fileTitleMode, on); }},
      {33275, [](SfmMainWindow&, bool on) { GetFeatureSettings().matcherModeSetting = on ? 1 : 2; }},
      {33478, [](SfmMainWindow&, bool on) { GetFeatureSettings().matcherModeSetting = on ? 3 : 1; }},
      {33296, [](SfmMainWindow&, bool on) { Flag(GetFeatureSettings().mutualBestMatch, on); }},
      {33298, [](SfmMainWindow&, bool on) { SmallFeaturesSwitch = on ? 0 : 1; }},
      {33499, [](SfmMainWindow&, bool on) { Flag(GetFeatureSettings().noStationaryPoints, on); }},
      {33451, [](SfmMainWindow& w, bool on) { Flag(w.dark_background, on); }},
      {33505, [](SfmMainWindow& w, bool on) { Flag(w.vision_flip, on); }},
      {33279, [](SfmMainWindow&, bool on) { Flag(PoseAmbiguityCheck, on); }},
      {33035, [](SfmMainWindow&, bool on) { Flag(ScaledSampsonSwitch, on); }},
      {33460, [](SfmMainWindow&, bool on) { Flag(PreferGpuBundle, on); }},
      {33229, [](SfmMainWindow& w, bool on) { Flag(w.workspace.params.lessVisualizationData, on); }},
      {33465, [](SfmMainWindow& w, bool on) { Flag(w.on_top, on); }},
      {33161, [](SfmMainWindow& w, bool on) { w.aligner.faster_transform = on; }},
      {33083,
       [](SfmMainWindow& w, bool on) {
         // Model 1 has to be the current one, since the rule reads show_depth from the model that
         // current_model selects; with 0 the change below would go unseen.
         w.aligner.current_model = 1;
         w.aligner.models[1].show_depth = on;
       }},
      {33251, [](SfmMainWindow& w, bool on) { w.aligner.match_selection = on ? 0 : -1; }},
      {33253, [](SfmMainWindow& w, bool on) { w.aligner.vip_selection = on ? 3 : -1; }},
      {33256, [](SfmMainWindow&, bool on) { Flag(FacadeDisplaySwitch, on); }},
      {33384, [](SfmMainWindow& w, bool on) { w.repetition.settings.row_mode = on ? 3 : 0; }},
      {33448, [](SfmMainWindow& w, bool on) { Flag(w.repetition.settings.reflective_symmetry, on); }},
      {33413, [](SfmMainWindow& w, bool on) { Flag(w.repetition.settings.display_switch, on); }},
  };
  // Both counts must hold before the loop starts; a mark added to the table without a case here
  // stops the test.
  ASSERT_EQ(std::size(cases), 61u);
  ASSERT_EQ(MenuCheckRules().count, 61);
  std::set<int> covered;
  // These two settings belong to the process and not to the window, so they would outlast this
  // test. The cases end with 0 and 1 in them, and the saved values go back after the loop.
  const int detection_saved = DetectionMode;
  const int matcher_saved = GetFeatureSettings().matcherModeSetting;
  for (const CheckCase& c : cases) {
    covered.insert(c.command);
    c.set(*window_, true);
    EXPECT_TRUE(Checked(c.command)) << c.command;
    // Each case is switched off before the next one starts, so a mark cannot pass on the strength
    // of a state set by its predecessor.
    c.set(*window_, false);
    EXPECT_FALSE(Checked(c.command)) << c.command;
  }
  DetectionMode = detection_saved;
  GetFeatureSettings().matcherModeSetting = matcher_saved;
  // The loop above proves that each case has a mark; this proves the other direction, that each
  // mark in the table has a case.
  for (const CheckRule& rule : MenuCheckRules()) EXPECT_EQ(covered.count(rule.command), 1u) << rule.command;
}

// Compares the refresh with a table written out by hand, independent of kHiddenRules, so a change
// to a hidden rule has to be repeated here.
TEST_F(MenuChecksTest, ToolbarButtonsHiddenAndShownPerMode) {
  // Buttons that some mode hides; every other button is always shown.
  const std::set<int> ruled = {33070, 33046, 33057, 33246, 1081,  33218, 33061,
                               33033, 32922, 33471, 132,   33258, 33385, 33413};
  struct Case {
    int mode;
    // In mode 4, for instance, 32922 and 132 are missing because their rules hide them there,
    // while 33471 is present because modes 4 and 5 are the ones that show it.
    std::set<int> shown;  // of the ruled buttons
  } cases[] = {
      {0, {33033, 32922, 132, 33258, 33385}},
      {1, {1081, 33218, 33061, 33033, 33258, 33385, 132}},
      {2, {33046, 33057, 33246, 32922, 132}},
      {3, {33046, 33057, 32922, 132}},
      {4, {33070, 1081, 33218, 33061, 33033, 33471}},
      {5, {33471, 32922}},
      {6, {33033, 32922, 132}},
      {7, {32922, 132}},
      {14, {32922, 132, 33258, 33385}},
      {15, {32922, 132, 33258, 33385, 33413}},
      {16, {32922, 132, 33258, 33385}},
  };
  for (const Case& c : cases) {
    window_->view_mode = c.mode;
    update_menu_checks(*window_);
    for (const ToolbarEntry& entry : ToolbarButtons()) {
      if (entry.style == kSeparator) continue;
      // A button outside ruled is expected in every mode, so a hidden rule added for a new command
      // fails until that command is listed above.
      const bool shown = !ruled.count(entry.command) || c.shown.count(entry.command);
      // Checked first because operator[] below would insert a missing command as not hidden, and a
      // button the frame was never told about would pass as shown.
      ASSERT_TRUE(frame_->toolbar_hidden.count(entry.command));
      EXPECT_EQ(!frame_->toolbar_hidden[entry.command], shown) << "mode " << c.mode << " button " << entry.command;
    }
  }
}

// Goes from all five switches off to all five on, looking at every recorded button each time, so
// buttons without a pressed rule are shown to stay up in both states.
TEST_F(MenuChecksTest, PressedButtonsFollowTheirSwitches) {
  ViewOptions& vo = window_->workspace.viewOptions;
  vo.singleModelView = 0;
  vo.showTriplePoints = 0;
  window_->show_features = 0;
  window_->use_display_list = 0;
  window_->repetition.settings.display_switch = 0;
  update_menu_checks(*window_);
  for (const auto& pressed : frame_->toolbar_pressed) EXPECT_FALSE(pressed.second) << pressed.first;
  vo.singleModelView = 1;
  vo.showTriplePoints = 1;
  window_->show_features = 1;
  window_->use_display_list = 1;
  window_->repetition.settings.display_switch = 1;
  update_menu_checks(*window_);
  const std::set<int> pressed = {33218, 32922, 33070, 33441, 33413};
  // Equality tests both ways: the five listed buttons must be pressed, and all others, such as
  // 32940, must not be.
  for (const auto& state : frame_->toolbar_pressed) EXPECT_EQ(state.second, pressed.count(state.first) == 1) << state.first;
  window_->use_display_list = 0;
}

TEST_F(MenuChecksTest, TooltipsAndImages) {
  EXPECT_EQ(tooltip_text(*window_, 120), "Save Current View\nZoom if Shift pressed\nPrevious region if CTRL pressed");
  EXPECT_EQ(tooltip_text(*window_, 123), "Enter Debug Break");
  // The row of 33246 has a null tooltip, which must arrive as an empty string.
  EXPECT_EQ(tooltip_text(*window_, 33246), "");
  {
    // The scale is written under the view mutex, as tooltip_text reads it, and the block ends the
    // lock before that call.
    std::lock_guard<platform::RecursiveMutex> lock(window_->view_mutex());
    window_->current().scale = 2.5;
  }
  EXPECT_EQ(tooltip_text(*window_, 132), "Zoom = 2.500000X");

  int buttons = 0, separators = 0;
  for (const ToolbarEntry& entry : ToolbarButtons()) {
    if (entry.style == kSeparator) {
      ++separators;
    } else {
      ++buttons;
      // Only buttons are held to the range 0-40, as separators carry -1 for no image.
      EXPECT_GE(entry.image, 0);
      EXPECT_LT(entry.image, kToolbarImageCount);
    }
  }
  EXPECT_EQ(buttons, 30);
  EXPECT_EQ(separators, 7);
  const IconMenu icons = MakeWindowIconMenu();
  EXPECT_EQ(icons.image_width(), 16);
  EXPECT_EQ(icons.image_height(), 15);
  // The icon menu takes images from both tables: 32940 and 33413 have theirs from the toolbar,
  // while 104, 33202 and 123 have theirs from the extra images.
  EXPECT_EQ(icons.image_of(32940), 21);
  EXPECT_EQ(icons.image_of(33413), 39);
  EXPECT_EQ(icons.image_of(104), 13);
  EXPECT_EQ(icons.image_of(33202), 34);
  EXPECT_EQ(icons.image_of(123), 8);
  EXPECT_EQ(icons.image_of(33037), -1);  // the plain square
  EXPECT_EQ(icons.image_of(0), -1);      // separators gave none
  EXPECT_EQ(icons.default_image(), -1);

  window_->zoom_command = 32803;
  EXPECT_EQ(zoom_menu_checked_command(*window_), 32803);
  // 32802 is a real item of the zoom menu, yet it gives 0, because only the other three choices
  // are reported as checked.
  window_->zoom_command = 32802;
  EXPECT_EQ(zoom_menu_checked_command(*window_), 0);
}

// Needs no window, since the menus are plain data. It walks the rows in order and uses depth as
// the number of popups open at that point.
TEST(MenuTableTest, TheMainMenuIsWellFormedAndLacksTheRemovedItems) {
  std::vector<std::string> top;
  std::set<int> commands;
  int depth = 0;
  for (const MenuEntry& entry : MainMenuTable()) {
    switch (entry.row) {
      case MenuRow::kPopup:
        // Only a popup met while none is open belongs to the menu bar; nested ones just add to the
        // depth.
        if (depth == 0) top.push_back(entry.text);
        ++depth;
        break;
      case MenuRow::kEnd:
        --depth;
        // An end row without an open popup takes depth to -1 and stops the test, as the nesting of
        // later rows would mean nothing.
        ASSERT_GE(depth, 0);
        break;
      case MenuRow::kItem:
        ASSERT_GT(depth, 0);
        EXPECT_FALSE(IsRemovedMenuCommand(entry.command)) << entry.command;
        // insert reports false for a command already in the set, so no command may appear on two
        // items. The set is used again below for the toolbar.
        EXPECT_TRUE(commands.insert(entry.command).second) << "twice: " << entry.command;
        break;
      case MenuRow::kSeparator:
        break;
    }
  }
  // Anything above 0 means that a popup was never closed.
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(top, (std::vector<std::string>{"&File", "&SfM", "&View", "V&iP", "Rep", "&Tools", "&Help"}));
  for (int removed : {33459, 33491, 33458, 33101, 33453, 33242, 33035, 33279, 123, 33013, 33426, 33485, 33429,
                      33449, 33447, 33339, 33341, 33349, 33350, 33351, 33391}) {
    EXPECT_TRUE(IsRemovedMenuCommand(removed));
  }
  // Every toolbar command but the toolbar's own has its menu item.
  for (const ToolbarEntry& entry : ToolbarButtons()) {
    // These three are the toolbar's own commands, and separators have command 0; neither is looked
    // for among the menu items.
    if (entry.style == kSeparator || entry.command == 112 || entry.command == 132 || entry.command == 1081) continue;
    EXPECT_TRUE(commands.count(entry.command)) << entry.command;
  }
  std::vector<int> zoom;
  for (const MenuEntry& entry : ZoomMenuTable()) {
    if (entry.row == MenuRow::kItem) zoom.push_back(entry.command);
  }
  // Comparing vectors fixes the order as well as the content.
  EXPECT_EQ(zoom, (std::vector<int>{32802, 32826, 32803, 32805}));
}

}  // namespace
}  // namespace marovane
