/*
 * Both functions have empty bodies and ignore their arguments.
 */
#include "marovane/image_list.h"

#include "marovane/sfm_main_window.h"

namespace marovane {

void show_image_list(SfmMainWindow&, int) {}
void on_image_list_file(SfmMainWindow&, const char*, int) {}

}  // namespace marovane
