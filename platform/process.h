// Running outside programs. Programs whose arguments carry paths run from an
// argument vector, never through a shell, so no path can change what runs;
// only genuine shell text typed by a user goes to /bin/sh -c. Any thread may
// call these; each blocks its caller until the program ends.
#pragma once

#include <string>
#include <vector>

namespace platform {

// How a program ended.
struct ProgramResult {
  bool started = false;
  bool signalled = false;  // ended by a signal
  int exit_code = -1;      // valid when started and not signalled
};

// Runs argv[0] (looked up on PATH when it has no '/') with the other words as
// its arguments. stdin_file, stdout_file and stderr_file, when not empty,
// become its standard input, output and error (output files are created or
// truncated); a stderr_file equal to stdout_file shares that one file.
ProgramResult RunProgramFor(const std::vector<std::string>& argv, const std::string& stdin_file = "",
                            const std::string& stdout_file = "", const std::string& stderr_file = "");
// 1 when the program ran and exited with code 0 or 1, else 0 (not started,
// other codes, or killed by a signal).
int RunProgram(const std::vector<std::string>& argv, const std::string& stdin_file = "",
               const std::string& stdout_file = "", const std::string& stderr_file = "");
// Runs user-written shell text with /bin/sh -c; 1 for exit codes 0 and 1.
int RunShellCommand(const std::string& shell_text);
// Starts a program without waiting for it (it is reaped in the background);
// true when it started.
bool StartProgram(const std::vector<std::string>& argv);

// Ends the process at once with code, after flushing the standard streams;
// no exit routines run (other threads may still be working).
[[noreturn]] void EndProcessNow(int code);

}  // namespace platform
