// The file commands of the main window: dialogs, opening photographs and
// models, saving results and captured views.
#pragma once

namespace marovane {

class SfmMainWindow;

// Refused with a status text while a task runs.
void on_file_command(SfmMainWindow& window, int command);

}  // namespace marovane
