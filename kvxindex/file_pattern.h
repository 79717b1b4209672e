// Expands a path pattern with "*" and "?" in any component, and "**" as a
// component of its own for any depth of folders, into the matching files.
// Folders are '/'-separated; names are matched without regard to case and
// visited in byte order. Runs on the calling thread; no state.
#pragma once

#include <functional>
#include <string>

// Calls found once per matching file; a pattern without wildcards is passed
// on as it is, whether the file exists or not. Paths too long for the
// system are reported on the error stream and left out.
void expandFilePattern(const std::string& pattern, const std::function<void(const std::string&)>& found);
