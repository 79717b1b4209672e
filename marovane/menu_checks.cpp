/*
 * Gives the menu refresh an empty body, so a call changes nothing.
 */
#include "marovane/menu_checks.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void update_menu_checks(SfmMainWindow&) {}

}  // namespace marovane
