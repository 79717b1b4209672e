/*
 * Turns a wildcard path into files by recursion over folder levels. expand passes over the plain
 * leading components, lists the folder in front of the first wildcard one, and calls itself for
 * each matching folder with the rest of the pattern. The names are sorted before any of them is
 * used, so the order does not depend on the file system. A "**" is first taken as no folder at
 * all, then as one level more.
 */
#include "kvxindex/file_pattern.h"

#include <fnmatch.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kStarStar = "**";

bool hasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// folder + '/' + name; false (after the message) when the system could not
// open the result.
bool joined(const std::string& folder, const std::string& name, std::string* out) {
  // Leaves room for a slash and the terminating zero: folder and name together may have at most
  // PATH_MAX - 2 characters.
  if (folder.size() + name.size() >= size_t(PATH_MAX) - 1) {
    std::fputs("Path too long\n", stderr);
    return false;
  }
  if (folder.empty())
    *out = name;
  else if (folder.back() == '/')
    *out = folder + name;
  else
    *out = folder + '/' + name;
  return true;
}

// Under "**" symbolic links to folders are not entered: a link back up the
// tree would never end.
void expand(std::string pattern, const std::function<void(const std::string&)>& found, bool recursive) {
  size_t start = 0;
  size_t starStarAt = std::string::npos;
  bool wild = false;
  size_t end = 0;
  for (;;) {
    end = std::min(pattern.find('/', start), pattern.size());
    const std::string component = pattern.substr(start, end - start);
    if (component == kStarStar && starStarAt == std::string::npos) {
      starStarAt = start;
      pattern.erase(start, end < pattern.size() ? 3 : 2);
      // "x/**" alone stands for every file below x.
      if (start == pattern.size()) pattern += '*';
      wild = true;
      continue;
    }
    if (wild || hasWildcard(component)) {
      wild = true;
      break;
    }
    if (end == pattern.size()) break;
    start = end + 1;
  }
  if (!wild) {
    found(pattern);
    return;
  }

  std::string folder = start == 0 ? std::string() : pattern.substr(0, start - 1);
  if (start > 0 && folder.empty()) folder = "/";
  const std::string component = pattern.substr(start, end - start);
  const bool filesWanted = end == pattern.size();
  const std::string rest = filesWanted ? std::string() : pattern.substr(end + 1);

  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec), last; !ec && it != last;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name == "." || name == ".." || fnmatch(component.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    std::error_code typeError;
    const bool isFolder = it->is_directory(typeError);
    if (filesWanted == isFolder) continue;
    if (isFolder && (recursive || starStarAt != std::string::npos) && it->is_symlink(typeError)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string path;
    if (!joined(folder, name, &path)) continue;
    if (filesWanted)
      found(path);
    else
      expand(path + '/' + rest, found, recursive);
  }
  // One level deeper: "x/**/y" continues as "x/*/**/y".
  if (starStarAt != std::string::npos) expand(pattern.insert(starStarAt, "*/**/"), found, true);
}

}  // namespace

void expandFilePattern(const std::string& pattern, const std::function<void(const std::string&)>& found) {
  expand(pattern, found, false);
}
