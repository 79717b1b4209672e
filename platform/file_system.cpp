/*
 * Wraps POSIX file calls in functions that take strings and report failure as a plain value:
 * false, -1, an empty result or the fallback "./". ListFolder and ListSubFolders share one scan,
 * which filters the entries and sorts them with NameLess. AbsolutePath works on text and asks the
 * system for nothing but the working directory, so the path need not exist.
 */
#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace platform {
namespace {

std::string ReadProgramFolder() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size() - 1);
  if (n <= 0) return "./";
  // readlink writes no terminator, so its returned length sets the end of the text.
  buffer.resize(static_cast<size_t>(n));
  size_t slash = buffer.find_last_of('/');
  if (slash == std::string::npos) return "./";
  // Keeps the slash: "/opt/mv/marovane" gives "/opt/mv/".
  return buffer.substr(0, slash + 1);
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// keep(name, is_folder) picks the entries. A folder that cannot be opened gives the same empty
// list as one without matches.
template <typename Keep>
std::vector<std::string> Scan(const std::string& folder, Keep keep) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> dir(opendir(folder.empty() ? "." : folder.c_str()));
  if (!dir) return names;
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // stat follows links: a link to a folder counts as a folder, and a link whose target is gone
    // is left out.
    if (stat((base + name).c_str(), &st) != 0) continue;
    if (keep(name, S_ISDIR(st.st_mode))) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NameLess);
  return names;
}

}  // namespace

const std::string& ProgramFolder() {
  static const std::string folder = ReadProgramFolder();
  return folder;
}

std::string CurrentDirectory() {
  std::string buffer(4096, '\0');
  if (!getcwd(&buffer[0], buffer.size())) return "./";
  buffer.resize(buffer.find('\0'));
  // The root is already "/" and gets no second slash.
  if (buffer.empty() || buffer.back() != '/') buffer += '/';
  return buffer;
}

std::string AbsolutePath(const std::string& path, const std::string& base) {
  if (path.empty()) return "";
  // The added "/" may double one that base ends with; the empty part this makes is dropped below.
  // A relative base is put under the working directory next.
  std::string joined = path[0] == '/' ? path : (base.empty() ? CurrentDirectory() : base) + "/" + path;
  if (joined[0] != '/') joined = CurrentDirectory() + joined;
  // Remove "." and ".." by text; a trailing separator is kept.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < joined.size()) {
    size_t j = joined.find('/', i);
    if (j == std::string::npos) j = joined.size();
    std::string part = joined.substr(i, j - i);
    if (part == "..") {
      // At the root there is nothing to drop, so "/../x" becomes "/x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  if (out.empty()) return "/";
  // The slash follows path, not base: "./a/./b/" on "/data" gives "/data/a/b/".
  if (path.back() == '/') out += '/';
  return out;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  return S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t ModifiedTime(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  // Seconds are scaled to nanoseconds before the rest is added: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool IsPlainFile(std::FILE* file) {
  struct stat st;
  return file && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

bool MakeFolder(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0777) == 0) return true;
  // An existing entry is a success only if it is a folder or a link to one; a file of that name
  // gives false.
  return errno == EEXIST && IsFolder(path);
}

bool CreateEmptyFile(const std::string& path) {
  if (path.empty()) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool RemoveFile(const std::string& path) { return !path.empty() && unlink(path.c_str()) == 0; }

namespace {
int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // FTW_DEPTH reports a folder as FTW_DP after its contents, when rmdir can find it empty. The -1
  // stops the walk at the first failure.
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : -1;
}
}  // namespace

bool RemoveFolderTree(const std::string& path) {
  if (path.empty()) return false;
  struct stat info;
  // lstat looks at a link itself, so a link to a folder is unlinked below and not walked. A
  // missing name counts as removed.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0;
  // Depth first, links as links, never leaving the tree through a mount.
  return nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

bool NameLess(const std::string& a, const std::string& b) {
  int c = strcasecmp(a.c_str(), b.c_str());
  // Names that differ only in case fall back to byte order, "A.jpg" before "a.jpg", so the sorted
  // list does not depend on the order readdir gives.
  return c != 0 ? c < 0 : a < b;
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::vector<std::string> ListFolder(const std::string& folder, const std::vector<std::string>& extensions) {
  return Scan(folder, [&](const std::string& name, bool is_folder) {
    if (is_folder) return false;
    if (extensions.empty()) return true;
    // The last dot counts: "a.tar.gz" has the extension "gz". Callers pass extensions without the
    // dot.
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    const char* ext = name.c_str() + dot + 1;
    for (const std::string& e : extensions) {
      if (strcasecmp(ext, e.c_str()) == 0) return true;
    }
    return false;
  });
}

std::vector<std::string> ListSubFolders(const std::string& folder) {
  return Scan(folder, [](const std::string&, bool is_folder) { return is_folder; });
}

}  // namespace platform
