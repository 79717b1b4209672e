// The file commands of the main window: dialogs, opening photographs and
// models, saving results and captured views.
#pragma once

namespace marovane {

class SfmMainWindow;

// Refused with a status text while a task runs.
void on_file_command(SfmMainWindow& window, int command);
// The coordinate dialog of a picked control point (view modes 0, 4, 5).
void ask_point_coordinates(SfmMainWindow& window);

}  // namespace marovane
