/*
 * Creates the file and keeps only its path, which also serves as the sign of success and tells the
 * destructor what to remove.
 */
#include "platform/temp_file.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  struct stat info;
  std::string result = folder && *folder && stat(folder, &info) == 0 && S_ISDIR(info.st_mode) ? folder : "/tmp";
  if (result.back() != '/') result += '/';
  return result;
}

TemporaryFile::TemporaryFile(const std::string& suffix) {
  std::string pattern = TemporaryFolder() + "marovane-XXXXXX" + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  // mkstemps overwrites the six X in place, so it needs a writable, terminated buffer; the suffix
  // length tells it where they end.
  name.push_back('\0');
  int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return;
  close(fd);
  path_ = name.data();
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

}  // namespace platform
