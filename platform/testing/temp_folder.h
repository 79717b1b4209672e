// Test support: a fresh private folder under the temporary directory,
// removed with everything in it when the object goes. A folder that cannot
// be made ends the test program with a message (nothing could be tested).
// Test and benchmark code only; the one such helper of the tree.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "mv_test_") {
    std::error_code error;
    std::string base = std::filesystem::temp_directory_path(error).string();
    if (error || base.empty()) base = "/tmp";
    std::string pattern = base + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      std::fprintf(stderr, "ERROR: cannot make a temporary folder [%s]\n", pattern.c_str());
      std::abort();
    }
    path_ = std::string(name.data()) + "/";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder with a trailing '/' (Folder: the same, the name the readers'
  // tests know).
  const std::string& path() const { return path_; }
  const std::string& Folder() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

}  // namespace platform
