/*
 * Both commands have empty bodies and ignore their arguments.
 */
#include "marovane/file_commands.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void on_file_command(SfmMainWindow&, int) {}
void ask_point_coordinates(SfmMainWindow&) {}

}  // namespace marovane
