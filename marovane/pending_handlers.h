// Entry points of the window's other command groups that on_misc_command
// calls, declared as those groups declare them, with empty bodies (and the
// switches they define) in pending_handlers.cpp until each group's own file
// defines them; then the matching part of both files goes.
#pragma once

#include <atomic>

namespace marovane {

class SfmMainWindow;

// Menus (menu_checks.h): the About dialog; the switches only their check
// marks show.
void show_about(SfmMainWindow& window);
extern std::atomic<int> ScaledSampsonSwitch;
extern std::atomic<int> SmallFeaturesSwitch;
extern std::atomic<int> FacadeDisplaySwitch;
// Menus (numeric_dialogs.h): the number dialogs; true when the command is one.
bool on_numeric_dialog_command(SfmMainWindow& window, int command);
// Files (view_capture.h): "Save Current View" and "Copy Current View".
void run_capture_command(SfmMainWindow& window, int command);

}  // namespace marovane
