// Check marks of the menus and the toolbar's hidden and pressed buttons,
// refreshed after every command (frame message 1036), with the toolbar's
// button table, its tooltips and the images of the image strip that menu
// items share with the buttons. Everything is a data table that
// update_menu_checks interprets; the frame only applies the results. GUI
// thread.
#pragma once

#include <atomic>
#include <string>

namespace marovane {

class SfmMainWindow;

// One check mark: shown when checked (window) is true.
struct CheckRule {
  int command;
  bool (*checked)(const SfmMainWindow& window);
};
struct CheckRuleTable {
  const CheckRule* rules;
  int count;
  const CheckRule* begin() const { return rules; }
  const CheckRule* end() const { return rules + count; }
};
// The 61 check marks in the order they are set.
CheckRuleTable MenuCheckRules();
bool HasCheckRule(int command);

enum ToolbarStyle : unsigned char { kButton = 0, kSeparator = 1, kDropDown = 2 };

struct ToolbarEntry {
  int image;  // index into the image strip, -1 for a separator
  int command;
  ToolbarStyle style;
  bool pressed;         // initial state
  const char* tooltip;  // null: none (132 formats its own)
};
struct ToolbarTable {
  const ToolbarEntry* entries;
  int count;
  const ToolbarEntry* begin() const { return entries; }
  const ToolbarEntry* end() const { return entries + count; }
};
// The 37 entries, left to right.
ToolbarTable ToolbarButtons();

// The image strip (bitmap 129): 16 x 15 images, light grey as transparent.
constexpr int kToolbarImageWidth = 16;
constexpr int kToolbarImageHeight = 15;
constexpr int kToolbarImageCount = 41;

// Images of commands on no button, for their menu items.
struct CommandImage {
  int command;
  int image;
};
struct CommandImageTable {
  const CommandImage* entries;
  int count;
  const CommandImage* begin() const { return entries; }
  const CommandImage* end() const { return entries + count; }
};
CommandImageTable ExtraMenuImages();

// A button's visibility and pressed state in the window's present state.
struct ToolbarButtonState {
  bool hidden;
  bool pressed;
};
ToolbarButtonState toolbar_button_state(const SfmMainWindow& window, int command);
// Whether a button is ever shown pushed in.
bool HasPressedRule(int command);

// The tooltip of a button (123 has one too); 132 "Zoom = %fX" with the
// current view's scale. Empty for none.
std::string tooltip_text(const SfmMainWindow& window, int command);

// The drop-down of button 132 checks the item of the last zoom choice; 0
// when none of "2X", "0.5X" and "Fit" is it.
int zoom_menu_checked_command(const SfmMainWindow& window);

// Sets every check mark and toolbar state through the frame.
void update_menu_checks(SfmMainWindow& window);

// Command 104: the About dialog, modal.
void show_about(SfmMainWindow& window);

// Process-wide switches that only their check marks show ("Scaled Sampson",
// and "Use Small Features", checked while it is 0).
extern std::atomic<int> ScaledSampsonSwitch;
extern std::atomic<int> SmallFeaturesSwitch;

}  // namespace marovane
