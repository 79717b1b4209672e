/*
 * The three handlers have empty bodies, so calling them leaves the window unchanged.
 */
#include "marovane/console_commands.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void handle_key(SfmMainWindow&, int, int) {}
void run_console_command(SfmMainWindow&) {}
void show_command_edit(SfmMainWindow&) {}

}  // namespace marovane
