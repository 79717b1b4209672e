/*
 * Supplies do-nothing bodies and zeroed switches; the number dialogs answer false, meaning the
 * command is not theirs.
 */
#include "marovane/pending_handlers.h"

namespace marovane {

void show_about(SfmMainWindow&) {}
std::atomic<int> ScaledSampsonSwitch{0};
std::atomic<int> SmallFeaturesSwitch{0};
std::atomic<int> FacadeDisplaySwitch{0};
bool on_numeric_dialog_command(SfmMainWindow&, int) { return false; }
void run_capture_command(SfmMainWindow&, int) {}

}  // namespace marovane
