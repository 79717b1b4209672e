// How the window reaches the task thread, which sits above it (program/):
// one record of calls that the program installs at start-up
// (InstallTaskThread), and the paths a task reads that the entry or the
// window's dialogs leave. Until the calls are installed no task starts.
#pragma once

#include <string>

namespace marovane {

class SfmMainWindow;

struct TaskThreadCalls {
  // A task owned by the window; false when nothing was started.
  bool (*start)(SfmMainWindow& window, int task);
  // A task without owner window.
  void (*start_detached)(int task);
  // A task runs, or is about to.
  bool (*active)();
  // The window's close waits for its running task; false when none runs.
  bool (*defer_close)(SfmMainWindow* window);
  // The window is being destroyed: the task thread forgets it.
  void (*forget)(SfmMainWindow* window);
};
extern TaskThreadCalls TaskThreadLink;

// The batch paths: the option word ("sfm...", or the fixed calibration the
// window asks for), the output path, and the user-data path (in "quillon"
// mode the rest of the first word, e.g. "+ascii"; in "flickr" mode the tag
// text).
extern std::string BatchOptionWord;
extern std::string BatchOutputPath;
extern std::string BatchUserDataPath;

// The download, which the window also starts (without owning it).
constexpr int kTaskDownload = 33101;

}  // namespace marovane
