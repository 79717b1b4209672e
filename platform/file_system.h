// Folders, files and paths of the running process. No chdir ever happens:
// paths are resolved against explicit base folders. Folder scans are sorted
// case-insensitively and match extensions case-insensitively, so image
// numbering is stable. All functions are reentrant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Folder of the executable file (from /proc/self/exe) with a trailing '/';
// "./" when it cannot be read.
const std::string& ProgramFolder();
// The working directory with a trailing '/'; "./" when it cannot be read.
std::string CurrentDirectory();
// path made absolute against base (a folder; the working directory when
// empty), with "." and ".." removed by text, as Windows does. Empty when path
// is empty.
std::string AbsolutePath(const std::string& path, const std::string& base = "");

// Size in bytes, 0 for a folder, -1 when nothing of that name exists.
int64_t FileSize(const std::string& path);
bool IsFolder(const std::string& path);
// Last modification in nanoseconds since the epoch; -1 when nothing of that
// name exists.
int64_t ModifiedTime(const std::string& path);
// The open stream reads a plain file: not a folder, pipe or device, so a seek
// to its end gives its size.
bool IsPlainFile(std::FILE* file);
// Creates one folder (parents must exist); true when it is there afterwards.
bool MakeFolder(const std::string& path);
// Creates the file or truncates it to zero length; true on success.
bool CreateEmptyFile(const std::string& path);
bool RemoveFile(const std::string& path);
// Removes the folder and everything inside it without following links (a
// link is removed, never what it points to); a link given as path is only
// unlinked. True when nothing of that name is left.
bool RemoveFolderTree(const std::string& path);

// Names (not paths) of the files in folder whose extension equals one of
// extensions without regard to case (all files when extensions is empty),
// sorted by name without regard to case.
std::vector<std::string> ListFolder(const std::string& folder, const std::vector<std::string>& extensions = {});
// Sub-folder names of folder, without "." and "..", sorted the same way.
std::vector<std::string> ListSubFolders(const std::string& folder);
// Case-insensitive order of two names (ASCII letters folded), then byte order.
bool NameLess(const std::string& a, const std::string& b);
// Equal with ASCII letters folded (extensions such as "JPG" and "jpg").
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace platform
