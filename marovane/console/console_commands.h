// Keys of the main window and its one-line text console. Keys are one table
// of key, view modes and effect; console words are tables of word, prefix or
// exact, and group (console_keys.cpp, console_words.cpp). Everything here
// runs on the GUI thread.
#pragma once

#include <string>

namespace marovane {

class SfmMainWindow;

// Virtual keys as the window layer hands them over (Windows' numbering;
// letters and digits are their upper-case character).
namespace vk {
constexpr int kBack = 8, kTab = 9, kReturn = 13, kPause = 19, kEscape = 27, kSpace = 32;
constexpr int kPrior = 33, kNext = 34, kLeft = 37, kUp = 38, kRight = 39, kDown = 40;
constexpr int kInsert = 45, kDelete = 46;
constexpr int kF1 = 0x70, kF2 = 0x71, kF3 = 0x72, kF4 = 0x73, kF5 = 0x74, kF6 = 0x75, kF11 = 0x7a;
constexpr int kEqual = 0xbb, kMinus = 0xbd, kBackquote = 0xc0;
constexpr int kLeftBracket = 0xdb, kBackslash = 0xdc, kRightBracket = 0xdd;
}  // namespace vk

// Gives the window its calls into the console (ConsoleLink): once before a
// main window is made.
void InstallConsole();

// on_key: one key of the paint window or the frame (Enter only from the
// paint window, on release); the repeat count is not used.
void handle_key(SfmMainWindow& window, int key, int repeat);
// Runs the last history line (frame message 1031).
void run_console_command(SfmMainWindow& window);
// The text after "nv".
void run_nv_command(SfmMainWindow& window, const char* text);
// Shows the command edit and gives it the focus.
void show_command_edit(SfmMainWindow& window);
// Mode 16: the analyzer's view rotation; mode 4: the current image's camera
// (turned 90 degrees about x with Shift); then retitled with the pending
// rotation. Otherwise nothing.
void set_view_from_model(SfmMainWindow& window);

// What the command edit does on the release of a key.
enum class CommandEditAction {
  kNone,      // not a key of the edit, or Enter in an empty edit
  kShowText,  // text replaced; the caret goes to its end
  kCancel,    // Escape: the focus to the active window, the edit hidden
  kEntered,   // Enter: the line is in the history and posted to run
              // (message 1031); the edit is emptied and hidden
};
// Tab cycles the history (newest first, then back to an empty edit),
// Escape cancels, Enter stores the line (at most 512 characters). text is
// the edit's text, replaced for kShowText.
CommandEditAction command_edit_key_up(SfmMainWindow& window, int key, std::string* text);
constexpr int kCommandEditMaxLength = 512;

// F11: the photo id is the leading digits of the file name. The page
// address comes from MAROVANE_PHOTO_URL with the id in place of its "%s";
// empty without the variable (or without an id).
std::string PhotoIdOfFileName(const std::string& file_name);
std::string PhotoPageAddress(const std::string& photo_id);

}  // namespace marovane
