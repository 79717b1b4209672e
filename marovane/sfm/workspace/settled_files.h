// The folder watch's view of the files of its folder: a file is settled once
// its size and modification time are those of the previous scan (nobody is
// still writing it), and each settled file is handed out once.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace marovane {

class SettledFiles {
 public:
  // The paths, of those given, that have settled since the last scan.
  std::vector<std::string> Scan(const std::vector<std::string>& paths);

 private:
  struct FileState {
    uintmax_t size = 0;
    std::filesystem::file_time_type time{};
    bool operator==(const FileState& o) const { return size == o.size && time == o.time; }
  };
  std::map<std::string, FileState> previous_;
  std::set<std::string> handed_;
};

}  // namespace marovane
