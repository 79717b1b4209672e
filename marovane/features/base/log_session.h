// Start and end of the log of a run: the Task Viewer or the console with its
// Ctrl+C handling, the log file, and the shut-down of log and task. Called by
// the entry point on the first thread, before any other thread starts
// (InitLogWindowOrConsole) and as its last call (ShutdownLogAndTask).
#pragma once

namespace marovane {

// gui non-zero: the Task Viewer; 0: the console, with Ctrl+C watched. Then
// names and opens the log file under folder (null: no log file).
void InitLogWindowOrConsole(const char* folder, int gui);
// One Ctrl+C press: the first two ask the work to stop, the third closes the
// log file and ends the process with code 1 (aborted).
void ConsoleCtrlHandler();
// Ends a running task (abort flag, up to 10 s for it to end by itself), the
// Task Viewer and the log file; an empty log file is deleted. When the task
// did not end, the process ends here with code 1 (aborted).
void ShutdownLogAndTask();
// How long shut-down waits for a running task, in milliseconds; for tests.
extern int ShutdownTaskWaitMs;

}  // namespace marovane
