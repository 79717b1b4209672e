// The number dialogs of the main window's settings ("Set Maximum DIM",
// "Set Maximum SIFT", "Reserve Memory", "Compute Sequence Match"): one table
// row per command with its title, text length, start text and what a valid
// answer does. A cancel, or an answer that is not a positive integer (three
// of them for "Reserve Memory"), changes nothing. GUI thread.
#pragma once

namespace marovane {

class SfmMainWindow;

// True when the command is one of these dialogs (then it has been handled).
bool on_numeric_dialog_command(SfmMainWindow& window, int command);

// The whole text is one integer above 0 (blanks around it allowed).
bool ParsePositiveInteger(const char* text, int* value);

}  // namespace marovane
