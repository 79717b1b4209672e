/*
 * Carries out the window's miscellaneous commands: a number is offered to the number dialogs first
 * and then looked up in a table whose rows run a small function on the window. Most rows flip a
 * setting, in the window, its workspace or a global, and some then pass the new value on or ask
 * for a redraw. The longer actions, such as the detector dialogs, the locked view and the help
 * pages, are helpers above the table. Starting a task goes past the table to the shared task
 * thread link.
 */
#include "marovane/main_window/window_commands.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/system_services.h"
#include "marovane/features/base/task.h"
#include "marovane/features/base/task_log_window.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/main_window/menu_checks.h"
#include "marovane/main_window/numeric_dialogs.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/main_window/task_link.h"
#include "marovane/main_window/view_capture.h"
#include "marovane/main_window/view_commands.h"
#include "marovane/viewer/feature_drawing.h"

namespace marovane {

namespace {

using W = SfmMainWindow&;

// Any nonzero value counts as on: 0 becomes 1, while 1 and also 3 become 0.
template <typename T>
void Toggle(T& value) {
  value = value ? 0 : 1;
}

// A text dialog over the frame; false when cancelled.
bool AskText(W w, const char* title, int size, const char* start, std::string* text) {
  // One byte more than the requested size leaves room for the terminator: a size of 200 gives 201
  // bytes, and the dialog is told that full size.
  std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
  void* parent = w.frame() ? w.frame()->Handle() : nullptr;
  // Only the result 1 counts as accepted. On any other the caller's text is left untouched.
  if (ShowGetTextDialog(parent, buffer.data(), size + 1, title, start) != 1) return false;
  text->assign(buffer.data());
  return true;
}

// The detection mode changes only after the dialog is accepted; the text then goes with mode 3 as
// its parameters.
void CustomDetector(W w) {
  std::string text;
  if (AskText(w, "Quillon Param", 200, "-v 1 -fo -1 -tc2 7680", &text)) SetDetectionMode(3, text.c_str());
}

// Works like CustomDetector, but the text names a server and its port and goes with mode -1.
void RemoteDetector(W w) {
  std::string text;
  if (AskText(w, "server port", 200, "YOUR-Quillon-server 7777 -fo -1", &text)) SetDetectionMode(-1, text.c_str());
}

// "Lock Current View": the display list replays the frame it records next.
void LockView(W w) {
  // Unlocking only drops the switch and returns; the recording below is for locking alone.
  if (w.use_display_list) {
    w.use_display_list = 0;
    return;
  }
  // Both flags are set under the window lock, so a thread holding it never sees replay switched on
  // without the request to record. The redraw asks for the frame that gets recorded.
  std::lock_guard<platform::RecursiveTimedMutex> lock(w.mutex());
  w.use_display_list = 1;
  w.record_display_list = 1;
  w.PostRedraw();
}

// The addresses are the user's settings; without one the status says so.
void OpenAddress(W w, const char* variable, const char* what) {
  // A variable that is unset and one that is set but empty are treated alike.
  const char* url = std::getenv(variable);
  if (!url || !url[0]) {
    std::string text = std::string("No ") + what + " address is set (" + variable + ")";
    w.set_status_text(text.c_str());
    return;
  }
  if (!OpenUrlOrFolder(url)) w.set_status_text((std::string("Cannot open ") + url).c_str());
}

void OpenReadme(W w) {
  // The name is appended without a separator, so ProgramFolder has to end with one.
  const std::string readme = ProgramFolder + kReadmeName;
  // A minimum size of 0 makes this a test for existence, which an empty file passes too.
  if (!FileSizeAtLeast(readme, 0)) {
    w.set_status_text((readme + " is missing").c_str());
    return;
  }
  if (!OpenUrlOrFolder(readme)) w.set_status_text((std::string("Cannot open ") + readme).c_str());
}

// The action is a plain function pointer, so the lambdas in the table cannot capture anything and
// get the window as their argument.
struct MiscRow {
  int command;
  void (*run)(W w);
};

// The numbers the number dialogs (menus) take are not listed here.
const MiscRow kMiscCommands[] = {
    {104, [](W w) { show_about(w); }},
    {105, [](W w) { w.close_window(); }},
    {112, [](W w) { update_view_title(w, 1); }},
    {120, [](W w) { run_capture_command(w, 120); }},
    {125, [](W w) { run_capture_command(w, 125); }},
    {32841, [](W) { create_main_window(); }},
    {32842,
     [](W) {
       // The log is trimmed before the quit is posted. Without an active window system there is no
       // loop to end and nothing is posted.
       TrimTaskLog(1);
       if (ActiveWindowSystem) ActiveWindowSystem->PostQuit();
     }},
    {33035, [](W) { ScaledSampsonSwitch = ScaledSampsonSwitch ? 0 : 1; }},
    {33119, [](W w) { w.refresh_gl_windows(); }},
    {33152,
     [](W w) {
       // The settings are read first, because the folders handed to the repetition manager come
       // from them; in the other order it would get the previous ones.
       w.workspace.params.Load(nullptr);
       w.ApplyRepetitionFolders();
     }},
    {33161, [](W w) { w.aligner.faster_transform = !w.aligner.faster_transform; }},
    {33172, [](W) { SetDetectionMode(1, nullptr); }},
    {33180, &CustomDetector},
    {33182, [](W) { SetDetectionMode(0, nullptr); }},
    {33184, [](W w) { w.workspace.SetInitializationPair(); }},
    {33185, [](W w) { Toggle(w.workspace.params.radialDistortion); }},
    {33191, [](W w) { Toggle(w.workspace.params.multiThreadedMatching); }},
    {33201, [](W w) { w.workspace.params.removeUnstableTracks = !w.workspace.params.removeUnstableTracks; }},
    {33203,
     [](W w) {
       // The toggle comes first, so the task thread is given the new value.
       Toggle(w.lower_priority);
       SetTaskThreadBackground(w.lower_priority);
     }},
    {33210, [](W w) { Toggle(w.workspace.params.searchMultipleModels); }},
    {33228,
     [](W w) {
       // The match file code reads its own global copy of this mode, so both have to change
       // together.
       Toggle(w.workspace.params.fileTitleMode);
       MatchFileTitleMode = w.workspace.params.fileTitleMode;
     }},
    {33229, [](W w) { Toggle(w.workspace.params.lessVisualizationData); }},
    {33244,
     [](W w) {
       SetFeatureColourByScale(0);
       w.SignalRedraw();
     }},
    {33250, [](W w) { w.aligner.WriteMatchInfo(); }},
    {33256, [](W) { FacadeDisplaySwitch = FacadeDisplaySwitch ? 0 : 1; }},
    {33275, [](W) { SetMatcherMode(1, 1, -1); }},
    {33279, [](W) { PoseAmbiguityCheck = PoseAmbiguityCheck ? 0 : 1; }},
    {33296,
     [](W) {
       std::atomic<int>& mutual = GetFeatureSettings().mutualBestMatch;
       mutual = mutual ? 0 : 1;
     }},
    {33298, [](W) { SmallFeaturesSwitch = SmallFeaturesSwitch ? 0 : 1; }},
    {33372, &RemoteDetector},
    {33384,
     [](W w) {
       // The two states are 0 and 3, so Toggle does not fit: 0 becomes 3, and any other value
       // returns to 0.
       std::atomic<int>& value = w.repetition.settings.row_mode;
       value = value == 0 ? 3 : 0;
     }},
    {33441, &LockView},
    {33451,
     [](W w) {
       w.dark_background = w.dark_background ? 0 : 1;
       w.workspace.PostRefresh();
     }},
    {33459, [](W w) { Toggle(w.workspace.params.forceCompressedIndexing); }},
    {33460, [](W) { Toggle(PreferGpuBundle); }},
    {33465,
     [](W w) {
       // The flag changes even without a frame; with one, the frame follows it.
       Toggle(w.on_top);
       if (w.frame()) w.frame()->SetOnTop(w.on_top != 0);
     }},
    {33476, [](W w) { OpenAddress(w, kDocumentationUrlVariable, "documentation"); }},
    {33477,
     [](W) {
       std::atomic<int>& async = GetFeatureSettings().asynchronousWrite;
       async = async ? 0 : 1;
     }},
    {33478, [](W) { SetMatcherMode(2, 1, -1); }},
    {33484, &OpenReadme},
    {33499,
     [](W) {
       std::atomic<int>& filter = GetFeatureSettings().noStationaryPoints;
       filter = filter ? 0 : 1;
     }},
    {33502, [](W w) { OpenAddress(w, kForumUrlVariable, "forum"); }},
    {33505,
     [](W w) {
       w.vision_flip = w.vision_flip ? 0 : 1;
       w.workspace.PostRefresh();
     }},
};

}  // namespace

// The dialogs go first, and a command they take never reaches the table. In the table the first
// row with the number runs and ends the search.
void on_misc_command(SfmMainWindow& window, int command) {
  if (on_numeric_dialog_command(window, command)) return;
  for (const MiscRow& row : kMiscCommands) {
    if (row.command == command) return row.run(window);
  }
}

// Every window starts its tasks through the same link object, which is how a task of one window
// keeps another from starting a second.
bool start_task(SfmMainWindow& window, int task) { return TaskThreadLink.start(window, task); }

// Lets callers that know the window only by its forward declaration set the status text.
void set_status_text(SfmMainWindow& window, const char* text) { window.set_status_text(text); }

}  // namespace marovane
