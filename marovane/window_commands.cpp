/*
 * Accepts commands without acting on them and answers false to every task start.
 */
#include "marovane/window_commands.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void on_misc_command(SfmMainWindow&, int) {}
bool start_task(SfmMainWindow&, int) { return false; }

}  // namespace marovane
