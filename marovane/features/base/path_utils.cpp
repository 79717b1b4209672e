/*
 * Splits, joins and rewrites paths as plain text; only ExpandToFullPath asks the platform layer.
 * Splitting, truncating and titles find the folder with FolderEnd, while the extension helpers
 * take the last separator of either kind. The two agree unless a '/' follows the last '\\'.
 */
#include "marovane/features/base/path_utils.h"

#include <cstring>

#include "platform/file_system.h"

namespace marovane {

namespace {

// Position of the last '\\', else of the last '/'; npos without either.
size_t FolderEnd(const std::string& path) {
  size_t back = path.find_last_of('\\');
  return back != std::string::npos ? back : path.find_last_of('/');
}

size_t FileNameStart(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? 0 : sep + 1;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void SplitPath(const std::string& path, std::string* folder, std::string* name, std::string* ext) {
  size_t end = FolderEnd(path);
  size_t start = end == std::string::npos ? 0 : end + 1;
  std::string rest = path.substr(start);
  // Searched only behind the folder, so a '.' in a folder name never counts. img.01.JPG gives
  // img.01 and JPG; .cfg gives an empty name and cfg.
  size_t dot = rest.find_last_of('.');
  // rest is a copy and path is not read after this line, so an output may be the same string as
  // path.
  if (folder) *folder = path.substr(0, start);
  if (name) *name = dot == std::string::npos ? rest : rest.substr(0, dot);
  if (ext) *ext = dot == std::string::npos ? "" : rest.substr(dot + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name, const std::string& ext) {
  // The '.' is added even when ext is empty, so joining a/, b and "" gives "a/b." and not the path
  // that was split.
  return folder + name + "." + ext;
}

void ExpandToFullPath(std::string& path) {
  size_t first = path.find_first_not_of(' ');
  if (first == std::string::npos) return;
  std::string full = platform::AbsolutePath(path.substr(first));
  // An empty result leaves path as it was, leading blanks included.
  if (!full.empty()) path = full;
}

void TruncateToFolder(std::string& path) {
  size_t end = FolderEnd(path);
  path.resize(end == std::string::npos ? 0 : end + 1);
}

const char* FindFileName(const char* path) {
  if (!path) return nullptr;
  const char* name = path;
  // A path ending in a separator gives a pointer to its terminating null, not a null pointer.
  for (const char* p = path; *p; ++p) {
    if (IsSeparator(*p)) name = p + 1;
  }
  return name;
}

std::string ExtractFileTitle(const std::string& path) {
  size_t end = FolderEnd(path);
  std::string title = path.substr(end == std::string::npos ? 0 : end + 1);
  size_t dot = title.find_last_of('.');
  if (dot != std::string::npos) title.resize(dot);
  return title;
}

void ReplaceExtension(std::string& path, const std::string& ext) {
  size_t dot = path.find_last_of('.');
  // In ./dir.v2/file the last '.' is at 5 and the file name starts at 9, so the path stays
  // unchanged.
  if (dot == std::string::npos || dot < FileNameStart(path)) return;
  path.replace(dot + 1, std::string::npos, ext);
}

void NormalizePathChars(std::string& path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
    if (c == '"') c = ' ';
  }
}

void SplitNameAndExtension(const std::string& path, std::string* name, std::string* ext) {
  std::string file = path.substr(FileNameStart(path));
  size_t dot = file.find_last_of('.');
  if (name) *name = dot == std::string::npos ? file : file.substr(0, dot);
  if (ext) *ext = dot == std::string::npos ? "" : file.substr(dot + 1);
}

const char* GetFileExtension(const char* path) {
  if (!path) return nullptr;
  const char* dot = std::strrchr(FindFileName(path), '.');
  return dot ? dot + 1 : nullptr;
}

const char* GetTailExtension(const char* path, int n) {
  if (!path) return nullptr;
  size_t length = std::strlen(path);
  // The cut comes before the search, so a '.' further left is not seen: the last 3 characters of
  // x.jpeg are peg, which gives null. A negative n searches the whole path.
  if (n >= 0 && length > static_cast<size_t>(n)) path += length - n;
  return GetFileExtension(path);
}

std::string MakeRelativePath(const std::string& base, const std::string& path) {
  // Equal first characters also guarantee that k is at least 1 after the loop below, so stepping
  // it back cannot wrap.
  if (base.empty() || path.empty() || base[0] != path[0]) return path;
  size_t k = 0;
  while (k < base.size() && k < path.size() && base[k] == path[k]) ++k;
  // Back to the last separator both share (a difference right at a
  // separator of base must not count as shared).
  --k;
  while (k > 0 && !IsSeparator(base[k])) --k;
  // Sharing only the root or a first letter is not enough for a relative path.
  if (k == 0) return path;
  // Separators after k, a doubled one counted once.
  auto levels = [k](const std::string& s, std::string* prefix) {
    int count = 0;
    for (size_t i = k + 1; i < s.size(); ++i) {
      if (IsSeparator(s[i]) && (i + 1 >= s.size() || s[i + 1] != s[i])) {
        if (prefix) *prefix += s[i] == '\\' ? "..\\" : "../";
        ++count;
      }
    }
    return count;
  };
  std::string out;
  // For /data/set1/ and /data/set2/img.jpg, k stops at 5, the '/' behind data. One separator
  // follows in base, so the result is ../ and set2/img.jpg.
  int up = levels(base, &out);
  int down = levels(path, nullptr);
  if (up > 1 && down > 1) return path;
  return out + path.substr(k + 1);
}

}  // namespace marovane
