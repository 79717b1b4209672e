/*
 * Handles the commands that ask the user for integers. on_numeric_dialog_command looks the command
 * up in kDialogs, opens a text dialog filled with the row's start text, parses the answer and
 * passes the numbers to the row's apply call. An apply call runs after a complete and valid parse,
 * so it never sees a zero, a negative or a half-read set.
 */
#include "marovane/main_window/numeric_dialogs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/window_commands.h"

namespace marovane {

namespace {

constexpr int kComputeMissingMatches = 33033;

// The two calls are plain function pointers, so the lambdas in the table cannot capture; what they
// need comes in through the window. count may not exceed 3, the length of the array the answer is
// parsed into.
struct NumberDialog {
  int command;
  const char* title;
  int size;  // characters of the text
  std::string (*start_text)(SfmMainWindow& window);
  int count;  // integers asked for
  void (*apply)(SfmMainWindow& window, const int* values);
};

const NumberDialog kDialogs[] = {
    {33307, "Quillon SetMaxDimension", 16, [](SfmMainWindow&) { return std::to_string(GpuMaxDimension.load()); }, 1,
     [](SfmMainWindow&, const int* v) { SetGpuMaxDimension(v[0]); }},
    {33373, "QuillonMatch Set Max SIFT", 16,
     [](SfmMainWindow&) { return std::to_string(GetFeatureSettings().gpuMatchMaxFeatures.load()); }, 1,
     [](SfmMainWindow&, const int* v) { SetGpuMatchMaxFeatures(v[0]); }},
    {33494, "#camera #point #observation", 1024, [](SfmMainWindow&) { return std::string("0 0 0"); }, 3,
     [](SfmMainWindow&, const int* v) { ReserveBundleMemory(v[0], v[1], v[2]); }},
    {33498, "Set the range of neighbouring frames to match", 16,
     [](SfmMainWindow& w) { return std::to_string(w.workspace.params.sequenceRange); }, 1,
     [](SfmMainWindow& w, const int* v) {
       // The range is stored before the task starts, so the task finds the new value.
       w.workspace.params.sequenceRange = v[0];
       start_task(w, kComputeMissingMatches);
     }},
};

// count positive integers separated by blanks, nothing else.
bool ParsePositiveIntegers(const char* text, int count, int* values) {
  std::vector<std::string> words;
  std::string word;
  for (const char* p = text;; ++p) {
    // The ending zero counts as a blank, so the last word is stored before the loop ends. isspace
    // is undefined for negative values, hence the cast.
    if (*p == 0 || std::isspace(static_cast<unsigned char>(*p))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (*p == 0) break;
    } else {
      word += *p;
    }
  }
  if (static_cast<int>(words.size()) != count) return false;
  for (int i = 0; i < count; ++i) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(words[i].c_str(), &end, 10);
    // "12a" stops at the a and fails; 2147483648 fails as too large, through ERANGE where long has
    // 32 bits and through INT_MAX where it has 64. Numbers before a bad word are already in
    // values, so a caller must ignore values on false.
    if (*end != 0 || errno == ERANGE || value <= 0 || value > INT_MAX) return false;
    values[i] = static_cast<int>(value);
  }
  return true;
}

}  // namespace

bool ParsePositiveInteger(const char* text, int* value) { return text && ParsePositiveIntegers(text, 1, value); }

bool on_numeric_dialog_command(SfmMainWindow& window, int command) {
  for (const NumberDialog& dialog : kDialogs) {
    if (dialog.command != command) continue;
    std::vector<char> buffer(dialog.size + 1, 0);
    void* parent = window.frame() ? window.frame()->Handle() : nullptr;
    const std::string start = dialog.start_text(window);
    if (ShowGetTextDialog(parent, buffer.data(), static_cast<int>(buffer.size()), dialog.title, start.c_str()) != 1) {
      return true;
    }
    int values[3] = {};
    if (ParsePositiveIntegers(buffer.data(), dialog.count, values)) dialog.apply(window, values);
    return true;
  }
  return false;
}

}  // namespace marovane
