// The main window's own command groups: the commands no other handler
// takes, and the tasks the window starts on the task thread.
#pragma once

namespace marovane {

class SfmMainWindow;

void on_misc_command(SfmMainWindow& window, int command);
// Starts the task on the task thread with this window as its owner; false
// when a task runs already.
bool start_task(SfmMainWindow& window, int task);

}  // namespace marovane
