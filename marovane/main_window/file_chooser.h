// The file dialogs' state of one main window: its current path is the path
// that file commands and tasks read. The dialogs themselves come from the
// frame's FileDialogProvider (Qt in window mode, a script in tests); without
// one every dialog counts as cancelled.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace marovane {

// The filter lists of the dialogs, each description and pattern pairs in one
// NUL-separated text that ends with two NULs.
enum class FileFilterId {
  kImages,
  kJpeg,
  kImagesOrList,
  kText,
  kFeatures,
  kModel,
  kModelSave,
  kKml,
  k3DModel,
  kVrml,
  kPly,
  kSweep,
  kReconstruction,
  kMvs,
};
constexpr int kFileFilterCount = 14;

// The double-NUL-terminated list of a filter.
const char* FileFilterText(FileFilterId id);
// (description, pattern) pairs of a double-NUL-terminated list; an odd
// description at the end is dropped.
std::vector<std::pair<std::string, std::string>> SplitFilterList(const char* list);

struct OpenDialogRequest {
  void* parent = nullptr;
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;
  // The preview pane with the thumbnail of the selected image.
  bool preview = false;
  bool multiple = false;
  // The previous choice, or empty.
  std::string initial_name;
};

struct SaveDialogRequest {
  void* parent = nullptr;
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;
  std::string initial_name;
};

// Modal dialogs of one frame. GUI thread.
class FileDialogProvider {
 public:
  virtual ~FileDialogProvider() = default;
  // Full paths of every file chosen (in the dialog's order); false when
  // cancelled.
  virtual bool ChooseOpen(const OpenDialogRequest& request, std::vector<std::string>* paths) = 0;
  // 0 when cancelled, else the chosen filter's position counted from 1;
  // an existing file is only chosen after the overwrite prompt.
  virtual int ChooseSave(const SaveDialogRequest& request, std::string* path) = 0;
};

struct FileChooser {
  // The first chosen path: what commands and tasks read.
  std::string current_path;
  // Full paths of a multi-selection, every one kept; empty after a single
  // selection.
  std::vector<std::string> selected;
  // Initial names of the next save and open dialogs.
  std::string last_save_name;
  std::string last_open_name;
  // The pick list a deletion used up: its entries count as done (-1) until
  // the window picks again.
  std::vector<unsigned> used_pick;
};

}  // namespace marovane
