// The main window's own command groups: the commands no other handler
// takes, and the tasks the window starts on the task thread.
#pragma once

namespace marovane {

class SfmMainWindow;

// One table row per command: switches, detector and matcher modes, the
// frame's life, help pages; any other number does nothing. GUI thread.
void on_misc_command(SfmMainWindow& window, int command);
// Starts the task on the task thread with this window as its owner; false
// when a task runs already (status "Cannot have more than one task thread")
// or the command was "Quit Running Task", which only raises the abort flag.
bool start_task(SfmMainWindow& window, int task);
// The first field of the status bar; from any thread.
void set_status_text(SfmMainWindow& window, const char* text);

// The help pages: the environment variables of the two addresses, and the
// readme the build copies beside the program.
constexpr const char* kDocumentationUrlVariable = "MAROVANE_DOC_URL";
constexpr const char* kForumUrlVariable = "MAROVANE_FORUM_URL";
constexpr const char* kReadmeName = "README.md";

}  // namespace marovane
