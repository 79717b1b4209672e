// The crash message of the program: on an access violation (SIGSEGV) on any
// thread a fixed text is written to standard output and to one registered
// file descriptor (the log file), and the default action follows (the
// process ends with its core dump). The handler only calls write(2), so it is
// safe whatever the crashing thread held. Install once, on the first thread.
#pragma once

#include <cstdio>

namespace platform {

// text must stay valid for the life of the process. false when the handler
// could not be installed.
bool InstallCrashMessage(const char* text);
// The file the crash message also goes to; null for none. The file should be
// unbuffered, or what it holds in its buffer is lost in a crash. Any thread.
void SetCrashLogFile(FILE* file);

}  // namespace platform
