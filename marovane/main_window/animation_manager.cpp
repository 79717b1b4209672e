/*
 * Carries out the text commands that edit, save, load and play the window's list of viewpoints.
 * Split separates the command word from an optional index; commands without an index are handled
 * first, and the rest share one range check. A record is a copy of the current view, to which
 * FillViewpoint adds what was being shown. Playback reads the records through WindowViewpoints,
 * and its ApplyContent puts the shown content back. The view mutex guards the list between
 * commands and playback.
 */
#include "marovane/main_window/animation_manager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/main_window/sfm_main_window.h"

namespace marovane {

namespace {

// Values of window.animation_mode; the run command treats any other value as not playing.
constexpr int kPlayOnce = 19;
constexpr int kPlayLoop = 20;
// The 17 values of a line, each at least one character, with their
// separators and the line end: a count needing more than the file holds is
// refused.
constexpr long kMinLineBytes = 34;
// The repetition display types the analyzer knows.
constexpr int kMaxDisplayType = 22;

const char kUsage[] =
    "animation manager: am <cmd>\r\nadd [F4] | run [F5] | set # | view # |\r\ninsert # | del # | tsec # # | clear "
    "|\r\nsave <filename> | load <filename>\r\n";

// Packs the display type into the low 16 bits and the item above them: type 3 with item 5 gives 5
// * 65536 + 3 = 327683. Without an analyzer the result is -1. ApplyContent unpacks it.
int AnalyzerDisplay(SfmMainWindow& window) {
  RepetitionAnalyzer* analyzer = window.repetition.current();
  if (!analyzer) return -1;
  return static_cast<int>((static_cast<unsigned>(analyzer->display_type) & 0xffffu) |
                          (static_cast<unsigned>(analyzer->display_item) << 16));
}

// The viewpoint fields of a record copied from the current view.
void FillViewpoint(SfmMainWindow& window, ArcballTransform& record) {
  // The meaning of primary_index and secondary_index depends on the mode, so ApplyContent must
  // branch on the same modes as this function.
  const int mode = window.view_mode;
  SfmWorkspace& workspace = window.workspace;
  record.view_mode = mode;
  if (mode == 0) {
    record.primary_index = workspace.currentImage;
  } else if (mode == 4) {
    record.primary_index = workspace.currentModel;
  } else if (mode == 15) {
    record.primary_index = AnalyzerDisplay(window);
  } else {
    record.primary_index = -1;
  }
  record.secondary_index = mode == 4 ? workspace.currentImage : window.show_features.load();
  record.display_variant = mode == 4 ? workspace.viewOptions.viewSwitch7 : MatchMatrixVariant.load();
  // Every filled record starts at one second; tsec changes it afterwards.
  record.duration_ms = 1000;
}

// Gives playback access to the window's list. It keeps a reference, so the window must outlive it.
class WindowViewpoints : public ViewpointHost {
 public:
  explicit WindowViewpoints(SfmMainWindow& window) : window_(window) {}

  int ViewpointCount() override {
    std::lock_guard<platform::RecursiveMutex> lock(window_.view_mutex());
    return static_cast<int>(window_.animation.viewpoints.size());
  }

  // Hands out a copy made under the lock, because a command may reallocate the list at any later
  // moment. A bad index returns false and leaves out unchanged.
  bool CopyViewpoint(int index, ArcballTransform* out) override {
    std::lock_guard<platform::RecursiveMutex> lock(window_.view_mutex());
    const auto& list = window_.animation.viewpoints;
    if (index < 0 || index >= static_cast<int>(list.size())) return false;
    *out = list[index];
    return true;
  }

  float Speed() override {
    std::lock_guard<platform::RecursiveMutex> lock(window_.view_mutex());
    return window_.animation.speed;
  }

  // The reverse of FillViewpoint. Records may come from a file or from a time when other images
  // and models were loaded, so image and model indices are checked and ones out of range leave the
  // current choice alone.
  void ApplyContent(const ArcballTransform& viewpoint) override {
    SfmWorkspace& workspace = window_.workspace;
    const int mode = viewpoint.view_mode;
    const int images = workspace.ImageCount();
    auto is_image = [images](int i) { return i >= 0 && i < images; };
    if (mode == 0 && is_image(viewpoint.primary_index)) workspace.currentImage = viewpoint.primary_index;
    if (mode == 4 && viewpoint.primary_index >= 0 && viewpoint.primary_index < static_cast<int>(workspace.models.size())) {
      workspace.currentModel = viewpoint.primary_index;
    }
    if (mode == 15) {
      RepetitionAnalyzer* analyzer = window_.repetition.current();
      int type = viewpoint.primary_index & 0xffff;
      // -1 marks a record made without an analyzer.
      if (analyzer && viewpoint.primary_index != -1 && type <= kMaxDisplayType) {
        analyzer->display_type = type;
        analyzer->display_item = viewpoint.primary_index >> 16;
      }
    }
    if (mode == 4) {
      if (is_image(viewpoint.secondary_index)) workspace.currentImage = viewpoint.secondary_index;
      int& type = workspace.viewOptions.viewSwitch7;
      // A variant of -1 steps to the next of four types on each application, so 3 is followed by
      // 0.
      type = viewpoint.display_variant == -1 ? (type + 1) % 4 : viewpoint.display_variant;
    } else {
      window_.show_features = viewpoint.secondary_index;
      MatchMatrixVariant = viewpoint.display_variant;
    }
  }

  int ImageCount() override { return window_.workspace.ImageCount(); }
  void SetCurrentImage(int index) override { window_.workspace.currentImage = index; }

 private:
  SfmMainWindow& window_;
};

// The first word and, after it, an index when one follows.
struct Words {
  std::string command;
  bool has_index = false;
  int index = -1;
  // The text after the index (for "name"), and after the command word.
  std::string after_index;
  std::string after_command;
};

// Splits "name 2 Harbour" into the command "name", index 2 and the rest " Harbour", leading blank
// included. Null arguments count as empty text.
Words Split(const char* args) {
  Words words;
  const char* p = args ? args : "";
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
  words.command.assign(start, p);
  words.after_command = p;
  char* end = nullptr;
  long value = std::strtol(p, &end, 10);
  if (end != p) {
    words.has_index = true;
    // A number outside -1 to 2^30 becomes -1 before the narrowing to int; the caller's range check
    // then rejects it.
    words.index = value < -1 || value > 1 << 30 ? -1 : static_cast<int>(value);
    words.after_index = end;
  }
  return words;
}

// The argument after the command word, without blanks; empty when none.
std::string FirstArgument(const std::string& text) {
  // Extraction stops at white space, so a file name containing a blank is cut there.
  std::istringstream in(text);
  std::string word;
  in >> word;
  return word;
}

}  // namespace

// Writes the count, then 17 values per viewpoint: seven integers and ten real numbers. Captions
// are not stored, nor is the matrix, which loading rebuilds from the quaternion. %g keeps six
// significant digits.
bool SaveViewpoints(const std::string& path, const std::vector<ArcballTransform>& list) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  std::fprintf(file, "%d\n", static_cast<int>(list.size()));
  for (const ArcballTransform& v : list) {
    std::fprintf(file, "%d %d %d %d %d %d %d %g %g %g %g %g %g %g %g %g %g\n", v.view_mode, v.primary_index,
                 v.secondary_index, v.display_variant, v.duration_ms, v.content_width, v.content_height, v.scale,
                 v.t[0], v.t[1], v.t[2], v.q[0], v.q[1], v.q[2], v.q[3], v.camera_size, v.point_size);
  }
  // The error flag must be read before the file is closed, and fclose is checked too because
  // buffered data may fail to reach the disk only then.
  bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

// Reads the count and then one line per viewpoint, skipping blank lines. On false the caller's
// list is untouched, since the work is done on a copy.
bool LoadViewpoints(const std::string& path, std::vector<ArcballTransform>& list) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const long size = static_cast<long>(in.tellg());
  in.seekg(0, std::ios::beg);
  std::string line;
  auto next_line = [&in, &line] {
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") != std::string::npos) return true;
    }
    return false;
  };
  if (!next_line()) return false;
  char* end = nullptr;
  long count = std::strtol(line.c_str(), &end, 10);
  if (end == line.c_str() || count <= 0) return false;
  // Checked before resizing, so a false count cannot cause a huge allocation: a file of 340 bytes
  // may announce at most 10 viewpoints.
  if (count > size / kMinLineBytes) {
    LogPrintf("ERROR: %s: %ld viewpoints cannot fit in %ld bytes\r\n", path.c_str(), count, size);
    return false;
  }
  // Starting from the present list lets a short line, or a file that ends early, keep the old
  // values at the same position. Captions survive in this way too.
  std::vector<ArcballTransform> read = list;
  read.resize(static_cast<size_t>(count));
  for (ArcballTransform& v : read) {
    if (!next_line()) break;
    int ints[7] = {v.view_mode, v.primary_index, v.secondary_index, v.display_variant, v.duration_ms,
                   v.content_width, v.content_height};
    double doubles[10] = {v.scale, v.t[0], v.t[1], v.t[2], v.q[0], v.q[1], v.q[2], v.q[3], v.camera_size,
                          v.point_size};
    // As many values as parse, in order; the rest stay.
    const char* p = line.c_str();
    int parsed = 0;
    for (; parsed < 17; ++parsed) {
      char* after = nullptr;
      if (parsed < 7) {
        long value = std::strtol(p, &after, 10);
        // long may be wider than int, so the range is tested before narrowing. The first bad value
        // ends the line.
        if (after == p || value < -2147483647L - 1 || value > 2147483647L) break;
        ints[parsed] = static_cast<int>(value);
      } else {
        double value = std::strtod(p, &after);
        if (after == p || !std::isfinite(value)) break;
        doubles[parsed - 7] = value;
      }
      p = after;
    }
    v.view_mode = ints[0];
    v.primary_index = ints[1];
    v.secondary_index = ints[2];
    v.display_variant = ints[3];
    v.duration_ms = ints[4];
    v.content_width = ints[5];
    v.content_height = ints[6];
    v.scale = doubles[0];
    for (int i = 0; i < 3; ++i) v.t[i] = doubles[1 + i];
    for (int i = 0; i < 4; ++i) v.q[i] = doubles[4 + i];
    v.camera_size = doubles[8];
    v.point_size = doubles[9];
    // The matrix is derived from q and would otherwise still show the old rotation.
    QuaternionToMatrix4(v.q, v.matrix);
  }
  // A view mode that does not exist would select no view record.
  std::vector<ArcballTransform> kept;
  for (const ArcballTransform& v : read) {
    if (v.view_mode >= 0 && v.view_mode < kViewModeCount) kept.push_back(v);
  }
  if (kept.size() < read.size()) {
    LogPrintf("WARNING: %s: %d viewpoints of unknown view modes skipped\r\n", path.c_str(),
              static_cast<int>(read.size() - kept.size()));
  }
  // The new list can be empty when every view mode was unknown; that still counts as loaded.
  list.swap(kept);
  return true;
}

// Runs one command with the view mutex held, so playback cannot read a half-edited list. The paths
// that post a redraw or print the usage text release it first.
void animation_manager(SfmMainWindow& window, const char* args) {
  Words words = Split(args);
  AnimationState& state = window.animation;
  std::unique_lock<platform::RecursiveMutex> lock(window.view_mutex());
  std::vector<ArcballTransform>& list = state.viewpoints;
  const std::string& c = words.command;
  if (c == "add") {
    list.push_back(window.current());
    FillViewpoint(window, list.back());
    LogPrintf("Current view added to #%02d\r\n", static_cast<int>(list.size()) - 1);
    return;
  }
  if (c == "title") {
    window.caption_flag = window.caption_flag ? 0 : 1;
    return;
  }
  if (c == "clear") {
    list.clear();
    return;
  }
  if (c == "noname") {
    for (ArcballTransform& v : list) v.caption[0] = '\0';
    return;
  }
  // While playing, run switches between once and loop. Otherwise it starts a single pass, provided
  // the list is not empty.
  if (c == "run") {
    int mode = window.animation_mode;
    if (mode == kPlayOnce) {
      window.animation_mode = kPlayLoop;
      LogPrintf("Animation loop started.\r\n");
    } else if (mode == kPlayLoop) {
      window.animation_mode = kPlayOnce;
      LogPrintf("Animation loop stoped.\r\n");
    } else if (!list.empty()) {
      // The host is created once and kept in the animation state, because sources.viewpoints only
      // points to it.
      if (!state.host) state.host = std::make_unique<WindowViewpoints>(window);
      window.sources.viewpoints = state.host.get();
      window.animation_mode = kPlayOnce;
      lock.unlock();
      ShowTaskLog(0);
      window.PostRedraw();
    }
    return;
  }
  if (c == "save" || c == "load") {
    // Taken from the text after the command word, not after the index, so a name that begins with
    // digits stays whole.
    std::string name = FirstArgument(words.after_command);
    if (name.empty()) name = "capture.txt";
    if (c == "save") {
      if (SaveViewpoints(name, list)) LogPrintf("%d viewpoints saved to %s\r\n", static_cast<int>(list.size()), name.c_str());
    } else if (LoadViewpoints(name, list)) {
      LogPrintf("%d viewpoints loaded\r\n", static_cast<int>(list.size()));
    }
    return;
  }
  if (c == "speed") {
    const char* text = words.after_command.c_str();
    char* end = nullptr;
    float speed = std::strtof(text, &end);
    // Rejects missing text, infinity, NaN, zero and negative speeds; the old speed then stays.
    if (end == text || !std::isfinite(speed) || speed <= 0) {
      LogPrintf("ERROR: the animation speed must be a positive number\r\n");
      return;
    }
    state.speed = speed;
    LogPrintf("Set animation speed to %fx\r\n", speed);
    return;
  }
  // The commands below need the index of an existing record. insert therefore cannot append or
  // fill an empty list; add does that.
  const bool valid = words.has_index && words.index >= 0 && words.index < static_cast<int>(list.size());
  const int i = words.index;
  if (valid && c == "name") {
    // Cut to leave room for the terminating zero in the caption.
    list[i].SetCaption(words.after_index.substr(0, sizeof list[i].caption - 1).c_str());
  } else if (valid && c == "view") {
    ArcballTransform viewpoint = list[i];
    window.view_mode = viewpoint.view_mode;
    window.SetCurrentView(viewpoint.view_mode, -1);
    if (viewpoint.view_mode == 4 && window.workspace.Image(viewpoint.secondary_index)) {
      window.workspace.currentImage = viewpoint.secondary_index;
    }
    // Written after the mode switch above, so that the stored view goes to the mode it was
    // recorded in.
    window.current() = viewpoint;
    lock.unlock();
    window.PostRedraw();
  } else if (valid && c == "set") {
    // Replaces the whole record; FillViewpoint also puts its duration back to 1000 ms.
    list[i] = window.current();
    FillViewpoint(window, list[i]);
  } else if (valid && c == "insert") {
    // The new record takes position i and the old one moves to i + 1.
    list.insert(list.begin() + i, window.current());
    FillViewpoint(window, list[i]);
  } else if (valid && c == "del") {
    list.erase(list.begin() + i);
  } else if (valid && c == "tsec") {
    char* end = nullptr;
    const char* text = words.after_index.c_str();
    long t = std::strtol(text, &end, 10);
    // The value is in milliseconds: "tsec 2 1500" makes viewpoint 2 last 1.5 seconds. Missing,
    // negative or too large values change nothing.
    if (end != text && t >= 0 && t <= 2147483647L) list[i].duration_ms = static_cast<int>(t);
  } else if (!valid) {
    lock.unlock();
    LogPrintf("%s", kUsage);
  }
}

}  // namespace marovane
