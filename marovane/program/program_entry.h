// The entry of Marovane: the command line chooses one mode from a table,
// the batch modes store their paths and detector arguments, run one task on
// the task thread with the log in the console, wait for it and shut down.
// Everything here runs on the process's first thread.
#pragma once

#include <string>
#include <vector>

#include "marovane/main_window/task_link.h"

namespace marovane {

enum class ProgramMode { kWindow, kSfm, kQuillon, kFlickr, kTest, kUsage };

// What a command line asks for, read from its words alone.
struct CommandLinePlan {
  ProgramMode mode = ProgramMode::kWindow;
  int task = 0;           // 0: none
  bool log_file = false;  // a log file in the program folder
  std::string option_word;
  std::string input;
  std::string output;
  std::string user_data;
  std::vector<std::string> detector_words;
};

// words are the command-line words after the program name (at most 100 are
// read).
CommandLinePlan PlanCommandLine(int count, const char* const* words);
// The usage text, through the log.
void LogUsage();
// What the window calls up into, the console and the task thread: once
// before a main window is made (window mode, and tests that make windows).
void InstallWindowCalls();
// The whole program; returns its exit code: 0 when the task ran to its end,
// 1 when its input could not be read, it failed or was aborted, 2 after the
// usage text. Without words the main window opens (0 after a normal quit,
// 1 without a display or a window).
int app_main(int count, const char* const* words);

constexpr int kMaxCommandWords = 100;
constexpr int kExitUsage = 2;

}  // namespace marovane
