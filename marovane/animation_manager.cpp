/*
 * Accepts an animation command and returns with the window unchanged.
 */
#include "marovane/animation_manager.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void animation_manager(SfmMainWindow&, const char*) {}

}  // namespace marovane
