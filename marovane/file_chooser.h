// The file dialogs' state of one main window: its current path is the path
// that file commands and tasks read.
#pragma once

#include <string>
#include <vector>

namespace marovane {

struct FileChooser {
  std::string current_path;
  std::vector<std::string> selected;
};

}  // namespace marovane
