// Path helpers shared by the whole program. Paths written by the original
// platform may hold '\\', so both separators are understood; on Linux '/' is
// the one written. Pure functions of their arguments, callable from any
// thread.
#pragma once

#include <string>

namespace marovane {

// folder = up to and including the last '\\' (else the last '/'), name = the
// rest without its extension, ext = the text after the rest's last '.'. Any
// output may be null.
void SplitPath(const std::string& path, std::string* folder, std::string* name, std::string* ext);
// folder + name + "." + ext
std::string JoinPath(const std::string& folder, const std::string& name, const std::string& ext);
// Leading blanks skipped, the rest made absolute against the working
// directory ("." and ".." resolved by text).
void ExpandToFullPath(std::string& path);
// Cut after the last '\\' (else the last '/'); empty without a separator.
void TruncateToFolder(std::string& path);
// Pointer after the last separator of either kind, else path itself.
const char* FindFileName(const char* path);
// The file name without the text from its last '.'.
std::string ExtractFileTitle(const std::string& path);
// Replaces the text after the file name's last '.' with ext; nothing when
// the file name has no '.'.
void ReplaceExtension(std::string& path, const std::string& ext);
// In place: '\\' becomes '/', a double quote a blank.
void NormalizePathChars(std::string& path);
// name = the file-name part without its extension, ext = after its last '.'
// (empty when it has none). Either output may be null.
void SplitNameAndExtension(const std::string& path, std::string* name, std::string* ext);
// Pointer behind the last '.' of the file-name part; null when there is none
// or path is null.
const char* GetFileExtension(const char* path);
// As GetFileExtension on the last n characters of a longer path.
const char* GetTailExtension(const char* path, int n);
// path relative to the folder base (ending with a separator), or path itself
// when they share no folder or are two or more levels apart on both sides.
std::string MakeRelativePath(const std::string& base, const std::string& path);

}  // namespace marovane
