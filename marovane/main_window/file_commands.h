// The file commands of the main window: dialogs, opening photographs and
// models, saving results and captured views. GUI thread.
#pragma once

#include "marovane/main_window/file_chooser.h"

namespace marovane {

class BitmapRGBI;
class SfmMainWindow;

// Refused with a status text while a task runs.
void on_file_command(SfmMainWindow& window, int command);
// The open dialog: nonzero when a file was chosen. The first path becomes
// the chooser's current path; a multi-selection of several files fills its
// selected list (emptied otherwise).
int choose_open_file(SfmMainWindow& window, const char* title, FileFilterId filter, bool preview = false,
                     bool multiple = false);
// The save dialog: 0 when cancelled, else the chosen filter's index when it
// is above 1, else 1. The path becomes the current path.
int choose_save_file(SfmMainWindow& window, const char* title, FileFilterId filter);

// "Save NView Match" and its kin: by the extension of the chosen name.
void save_nvm_by_extension(SfmMainWindow& window, int command);
// A captured view into a JPEG, PPM or PGM file; convert_rows: the image
// holds the window's rows (bottom-up BGR padded to 4 bytes), else it is a
// picture already and is taken over.
void save_captured_image(SfmMainWindow& window, BitmapRGBI& image, bool convert_rows);
// The typed coordinates of the control point just picked (view modes 0, 4
// and 5), asked under the window lock until three numbers or a cancel.
void ask_point_coordinates(SfmMainWindow& window);

// How the file commands start their tasks: start_task by default; tests
// record instead.
extern bool (*FileCommandTaskStarter)(SfmMainWindow& window, int task);

}  // namespace marovane
