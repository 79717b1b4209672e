// Keys of the main window and its one-line text console.
#pragma once

namespace marovane {

class SfmMainWindow;

void handle_key(SfmMainWindow& window, int key, int repeat);
// Runs the last history line (frame message 1031).
void run_console_command(SfmMainWindow& window);
void show_command_edit(SfmMainWindow& window);

}  // namespace marovane
