// Window mode for a test: the Qt window system, the script run once the
// first main window is shown, and a normal end (0) when the script has
// closed the windows.
#pragma once

#include <gtest/gtest.h>

#include <QTimer>

#include "marovane/main_window/sfm_main_window.h"
#include "marovane/program/program_entry.h"
#include "marovane/window/window_application.h"

namespace marovane {

inline void RunScriptInWindowMode(void (*script)()) {
  static char name[] = "Marovane";
  static char* argv[] = {name, nullptr};
  static void (*current)() = nullptr;
  current = script;
  InstallQtWindowSystem(1, argv);
  InstallWindowCalls();
  WindowModeStartedHook = [] { QTimer::singleShot(0, [] { current(); }); };
  EXPECT_EQ(RunWindowMode(), 0);
  WindowModeStartedHook = nullptr;
  ActiveWindowSystem = nullptr;
}

}  // namespace marovane
