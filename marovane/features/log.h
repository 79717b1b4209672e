// The one log call of Marovane: every subsystem reports through LogPrintf.
// Texts go to the log window or the console, and to the run's log file.
// Callable from any thread.
#pragma once

#include <atomic>

// While above 0, LogPrintf and LogString print nothing.
extern std::atomic<int> LogQuietCount;

int LogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int LogString(const char* text);
