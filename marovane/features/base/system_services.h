// Outside programs, files, folders and machine facts for the engine. The
// command runner blocks its caller until the program ends; everything here
// may be called from any thread.
#pragma once

#include <string>

namespace marovane {

// Runs genuine user shell text with /bin/sh -c and waits; 1 when it exits
// with code 0 or 1, else 0 (also when it cannot start). Anything that
// carries a path runs through platform::RunProgram instead.
int RunHiddenCommand(const std::string& command);
// Opens a web address or a file with the desktop's handler, or shows a
// folder; "/select," followed by a path opens the path's folder. Does not
// wait. 1 when the handler started.
int OpenUrlOrFolder(const std::string& target);

// Size + 1 when the path exists with at least min_size bytes (a folder
// counts as 0), else 0.
int FileSizeAtLeast(const std::string& path, int min_size);
// Creates the file or truncates it to zero length; 1 on success.
int CreateEmptyFile(const std::string& path);
// 1 when the folder is there or was made (parents are not made); else logs
// "Unable to create folder: %s\r\n" and returns 0.
int CreateFolder(const std::string& path);
// Milliseconds since the first call (a steady clock).
int GetMilliseconds();
int GetProcessorCount();
int GetPhysicalMemoryMB();

}  // namespace marovane
