// The Qt application of window mode: made only when Marovane starts
// without words (the batch modes make none and run without a display). It
// fills the window hooks of the engine (Task Viewer, Get Text, the GL
// helpers) while it is open, keeps the held keys for every thread and gives
// the main windows their frames.
#pragma once

#include <string>

namespace marovane {

// Makes the Qt window system the process's ActiveWindowSystem; nothing is
// opened yet. argv must outlive the program's run.
void InstallQtWindowSystem(int argc, char** argv);

// Whether a Qt application can be made here; the cause when not (no
// DISPLAY, or a display that cannot be reached).
bool CanOpenDisplay(std::string* cause);

}  // namespace marovane
