// Marovane's main window object, one per "Register" frame: the viewer of
// eighteen view modes with its render thread, the reconstruction workspace
// and the research components it holds, and the life of its frame, which it
// reaches only through MainFrame (so its commands run without a display).
// Everything here is for the GUI thread; tasks reach the window through
// posts and the data they change under the window mutex.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marovane/main_window/animation_manager.h"
#include "marovane/main_window/file_chooser.h"
#include "marovane/main_window/image_list.h"
#include "marovane/main_window/main_frame.h"
#include "marovane/main_window/view_capture.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/viewer/main_view.h"
#include "marovane/vip/model_aligner.h"

namespace marovane {

class SfmMainWindow : public MainView {
 public:
  // The workspace is attached to the window at once.
  SfmMainWindow();
  // Stops and joins the render thread before anything it draws goes.
  ~SfmMainWindow() override;

  // Frame messages.
  // WM_CREATE: the paint window with its context and render thread, the
  // check-mark refresh and the Task Viewer on top. False without a paint
  // window.
  bool on_main_window_create();
  // WM_MOVE, WM_ACTIVATE and WM_SIZE: the Task Viewer docks beside the frame.
  void on_frame_moved();
  void on_frame_resized();
  // WM_CLOSE: the render thread is stopped and joined before the frame goes;
  // true. While this window's task runs and other windows live, the close
  // waits: the task is asked to stop, the status bar says so, the frame is
  // closed again when the task has ended, and this returns false (the frame
  // stays).
  bool on_close();
  // "&Close Window": the same wait, else the render loop stops and the
  // close is posted.
  void close_window();
  // WM_ACTIVATEAPP: the Task Viewer floats on top only while active.
  void on_application_activated(bool active);
  // Keys of the paint window (Enter on release, others on press).
  void on_key(int key, int repeat);
  // WM_COMMAND: the route table sends it to its handler group; every command
  // is followed by a check-mark refresh (1036).
  void on_command(int command);
  // The frame's private messages and WM_COMMAND as the frame delivers them
  // on the GUI thread: 1031 the console line, 1032 the layout, 1033 a file of
  // the Image List (text, code in wparam), 1036 the check marks, 273 a
  // command (wparam). 1 when handled.
  int main_window_proc(int message, int wparam, const char* text);

  // Posts, from any thread, never waiting: the status bar's first field, the
  // frame messages and a command; post_to_gui runs a call on the GUI thread
  // (dropped when the frame goes first).
  void set_status_text(const char* text);
  void post_menu_refresh();
  void post_command(int command);
  void post_console_command();
  void post_layout_children();
  void post_image_list_file(const std::string& name, int code);
  void post_to_gui(std::function<void()> call);

  // The "PAINTWND" child: a new window, context and render thread.
  bool register_paint_window();
  // "Refresh GL Windows": a new paint window and context; the ids of the old
  // context are forgotten.
  void refresh_gl_windows();

  // The frame this window lives in (set once, right after its creation).
  void AttachFrame(std::unique_ptr<MainFrame> frame) { frame_ = std::move(frame); }
  MainFrame* frame() { return frame_.get(); }

  // The file dialogs' state; its current path is what file commands and
  // tasks read.
  FileChooser file_chooser;
  // Members go in reverse order: repetition, aligner, workspace.
  SfmWorkspace workspace;
  ModelAligner aligner;
  RepetitionManager repetition;
  // Hands the repetition folders of vi.var to the manager.
  void ApplyRepetitionFolders();

  // The Image List, made on first use.
  std::unique_ptr<ThumbnailViewer> image_list;
  int on_top = 0;
  int lower_priority = 0;
  // Last choice of the zoom drop-down: 32803 "2X", 32805 "Fit", 32826 "0.5X".
  int zoom_command = 32805;
  int show_overlap = 0;
  // Ctrl held at "Save/Copy Current View": reuse the cached region.
  int capture_reuse = 0;
  // Zoom of a Shift-"Save Current View" (console "czoom").
  int capture_zoom = 4;
  CaptureRegionCache capture_region;
  AnimationState animation;
  // Console lines entered, oldest first, and the cursor while Tab cycles
  // them.
  std::vector<std::string> history;
  int history_cursor = 0;

 private:
  std::unique_ptr<MainFrame> frame_;
};

// Keys and the console line belong to the console (console/, above the
// window), which installs its two calls here (InstallConsole); until then
// they do nothing.
struct ConsoleCallsOfWindow {
  void (*key)(SfmMainWindow& window, int key, int repeat);
  void (*line)(SfmMainWindow& window);
};
extern ConsoleCallsOfWindow ConsoleLink;

// Creates one main window with its frame (at start-up, "New  &Window" and
// the console's "new"); false when it could not be made.
bool create_main_window();
// WM_DESTROY of a frame: the last window posts the quit message and stays
// until the process ends; any other is destroyed.
void main_window_destroyed(SfmMainWindow* window);
int LiveMainWindowCount();
// The live window at index (creation order), or null.
SfmMainWindow* LiveMainWindow(int index);
// At the quit: every window's render thread stopped, then the windows
// destroyed, before the application object goes.
void StopAllRenderThreads();
void DestroyAllMainWindows();

// Window mode: the application, the Task Viewer and the main window, the
// message loop until the quit, and the shut-down. 0 after a normal quit; 1
// with an "ERROR: " line on standard error when there is no display or no
// main window could be made.
int RunWindowMode();
// Called once the first main window is shown, before the message loop runs
// (tests drive the program from there); null by default.
extern void (*WindowModeStartedHook)();

// Commands of the frame's life.
constexpr int kCommandCloseWindow = 105;
constexpr int kCommandNewWindow = 32841;
constexpr int kCommandExitProgram = 32842;
constexpr int kCommandToggleTaskViewer = 32940;
constexpr int kCommandRefreshGLWindows = 33119;
constexpr int kCommandWindowOnTop = 33465;

// The frame's private messages.
constexpr int kMessageConsoleLine = 1031;
constexpr int kMessageLayoutChildren = 1032;
constexpr int kMessageImageListFile = 1033;
constexpr int kMessageMenuRefresh = 1036;
constexpr int kMessageCommand = 273;  // WM_COMMAND

}  // namespace marovane
