/*
 * Runs the life of the main windows: creation, the frame's messages, closing, and the whole of
 * window mode from opening the window system to shut-down. live_windows owns the windows that were
 * made successfully, and window_error carries the reason for a failure out to RunWindowMode. Other
 * code reaches a window through the post functions, whose calls come back through the frame to
 * main_window_proc or on_command. Wherever a paint window or a whole window goes, its render
 * thread is stopped first.
 */
#include "marovane/main_window/sfm_main_window.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/log_session.h"
#include "marovane/main_window/command_routes.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/main_window/image_list.h"
#include "marovane/main_window/menu_checks.h"
#include "marovane/main_window/task_link.h"
#include "marovane/main_window/view_commands.h"

namespace marovane {

// The defaults are empty calls and not null, so on_key and main_window_proc can call them without
// a test.
ConsoleCallsOfWindow ConsoleLink = {[](SfmMainWindow&, int, int) {}, [](SfmMainWindow&) {}};
WindowSystem* ActiveWindowSystem = nullptr;
void (*WindowModeStartedHook)() = nullptr;

namespace {

// The live main windows, in creation order (GUI thread only).
std::vector<SfmMainWindow*> live_windows;
// Why the last main window could not be made.
std::string window_error;

// View indices that the constructor marks as 2D; the views not listed here are left as they are.
constexpr int k2DViews[] = {0, 1, 2, 6, 9, 11, 13, 14, 15};

void* FrameHandle(SfmMainWindow* window) { return window->frame() ? window->frame()->Handle() : nullptr; }

}  // namespace

// aligner and repetition receive this while the window is still being built; file_chooser and
// workspace are declared before them and are complete by then.
SfmMainWindow::SfmMainWindow() : aligner(this), repetition(this) {
  workspace.AttachWindow(this);
  sources.aligner = &aligner;
  sources.repetition = &repetition;
  sources.workspace = &workspace;
  MatchFile::SetLogFunction(&LogPrintf);
  Mark2DViews(static_cast<int>(std::size(k2DViews)), k2DViews);
  ApplyRepetitionFolders();
}

void SfmMainWindow::ApplyRepetitionFolders() {
  const SfmParams& p = workspace.params;
  repetition.SetFolders(p.repDatabaseFolder, p.repExperimentFolder, p.repMiddleburyFolder);
}

// The task thread forgets the window first, before any part of it is taken down. frame_ is null
// here when create_main_window could not get a frame, hence the test.
SfmMainWindow::~SfmMainWindow() {
  TaskThreadLink.forget(this);
  StopRenderThread();
  // The models' images free their textures while the context still has its surface.
  for (VIPModel& model : aligner.models) model.Clear();
  DetachPaintSurface();
  if (frame_) frame_->DestroyPaintWindow();
  frame_.reset();
}

// The frame must be attached already. The refresh, title and Task Viewer calls run even when the
// paint window failed; the caller learns of the failure from the result.
bool SfmMainWindow::on_main_window_create() {
  bool painted = register_paint_window();
  frame_->PostMenuRefresh();
  update_view_title(*this, 0);
  SetTaskLogTopmost(1, frame_->Handle());
  return painted;
}

// Either everything is set up and the render thread runs, or nothing is left: a surface that
// cannot be attached is detached again and its paint window destroyed. The size is set before the
// thread starts, so no frame is drawn with the old one.
bool SfmMainWindow::register_paint_window() {
  GLSurface* surface = frame_->CreatePaintWindow();
  if (!surface) {
    window_error = "the paint window has no OpenGL context";
    LogPrintf("ERROR: %s\r\n", window_error.c_str());
    return false;
  }
  if (!AttachPaintSurface(surface)) {
    window_error = "the paint window's OpenGL context cannot be used";
    LogPrintf("ERROR: %s\r\n", window_error.c_str());
    DetachPaintSurface();
    frame_->DestroyPaintWindow();
    return false;
  }
  ResizeCentred();
  StartRenderThread();
  return true;
}

void SfmMainWindow::refresh_gl_windows() {
  LogPrintf("Update OpenGL ...\r\n");
  if (image_list) image_list->Refresh();
  // The old thread ends before its window and context go; it takes the
  // window mutex per frame, so it is joined outside the mutex.
  StopRenderThread();
  {
    std::lock_guard<platform::RecursiveTimedMutex> lock(mutex());
    DetachPaintSurface();
    frame_->DestroyPaintWindow();
    // Texture and list ids belong to the context that made them. Kept past this point, they would
    // name nothing, or something else, in the new context.
    workspace.ForgetGLResources();
    browser.ForgetTextures();
    aligner.ResetGLObjects();
    // This starts the new render thread while the mutex is still held, so its first frame waits
    // until the children are laid out.
    register_paint_window();
    frame_->LayoutChildren();
  }
  LogPrintf("Reload textures...\r\n");
}

// Frame messages may come before the frame is attached (while it is made).
void SfmMainWindow::on_frame_moved() {
  if (frame_) DockTaskLog(frame_->Handle());
  if (image_list) image_list->FollowOwner();
}

void SfmMainWindow::on_frame_resized() {
  if (!frame_) return;
  DockTaskLog(frame_->Handle());
  frame_->LayoutChildren();
}

// Only a window that is not the last waits for its task: closing the last
// one ends the program, whose shut-down stops the task itself.
bool SfmMainWindow::on_close() {
  // The count is tested first, so defer_close is not even called for the last window.
  if (LiveMainWindowCount() > 1 && TaskThreadLink.defer_close(this)) return false;
  StopRenderThread();
  return true;
}

// Only posts the close, so a command handler can call it and still return into a living window.
void SfmMainWindow::close_window() {
  if (!frame_ || (LiveMainWindowCount() > 1 && TaskThreadLink.defer_close(this))) return;
  StopRenderLoop();
  frame_->PostClose();
}

void SfmMainWindow::on_application_activated(bool active) {
  if (frame_) SetTaskLogTopmost(active ? 1 : 0, frame_->Handle());
}

void SfmMainWindow::on_key(int key, int repeat) { ConsoleLink.key(*this, key, repeat); }

void SfmMainWindow::on_command(int command) {
  if (!frame_) return;
  // The window is used again after the dispatch, so a handler must not delete it directly.
  DispatchCommand(*this, command);
  post_menu_refresh();
}

// wparam is the file's code for an Image List message and the command number for a command. A null
// text becomes an empty string before it reaches the Image List handler.
int SfmMainWindow::main_window_proc(int message, int wparam, const char* text) {
  switch (message) {
    case kMessageConsoleLine:
      ConsoleLink.line(*this);
      return 1;
    case kMessageLayoutChildren:
      if (frame_) frame_->LayoutChildren();
      return 1;
    case kMessageImageListFile:
      on_image_list_file(*this, text ? text : "", wparam);
      return 1;
    case kMessageMenuRefresh:
      update_menu_checks(*this);
      return 1;
    case kMessageCommand:
      on_command(wparam);
      return 1;
    default:
      return 0;
  }
}

void SfmMainWindow::set_status_text(const char* text) {
  if (frame_) frame_->SetStatusText(text);
}

void SfmMainWindow::post_menu_refresh() {
  if (frame_) frame_->PostMenuRefresh();
}

void SfmMainWindow::post_command(int command) {
  if (frame_) frame_->PostCommand(command);
}

void SfmMainWindow::post_console_command() {
  post_to_gui([this] { main_window_proc(kMessageConsoleLine, 0, nullptr); });
}

void SfmMainWindow::post_layout_children() {
  post_to_gui([this] { main_window_proc(kMessageLayoutChildren, 0, nullptr); });
}

void SfmMainWindow::post_image_list_file(const std::string& name, int code) {
  // The name is captured by value because the call runs after this function has returned; the copy
  // lives in the closure as long as c_str() is in use.
  post_to_gui([this, name, code] { main_window_proc(kMessageImageListFile, code, name.c_str()); });
}

void SfmMainWindow::post_to_gui(std::function<void()> call) {
  if (frame_) frame_->PostCall(std::move(call));
}

// Until the push into live_windows this function owns the window and deletes it on each failure;
// the destructor copes with a missing frame or paint window.
bool create_main_window() {
  if (!ActiveWindowSystem) return false;
  auto* window = new SfmMainWindow;
  std::unique_ptr<MainFrame> frame = ActiveWindowSystem->CreateFrame(window);
  if (!frame) {
    window_error = "the frame window could not be made";
    delete window;
    return false;
  }
  // on_main_window_create uses the frame without a null test, so the frame has to be attached
  // first.
  window->AttachFrame(std::move(frame));
  if (!window->on_main_window_create()) {
    delete window;
    return false;
  }
  live_windows.push_back(window);
  window->frame()->Show();
  ShowTaskLog(1);
  DockTaskLog(FrameHandle(window));
  return true;
}

// A window that is not in the list is ignored. That covers a window whose creation failed, and one
// being deleted by DestroyAllMainWindows, so neither is deleted twice.
void main_window_destroyed(SfmMainWindow* window) {
  auto found = std::find(live_windows.begin(), live_windows.end(), window);
  if (found == live_windows.end()) return;
  window->StopRenderThread();
  if (live_windows.size() == 1) {
    // The last window stays until the shut-down.
    if (ActiveWindowSystem) ActiveWindowSystem->PostQuit();
    return;
  }
  // Erased before the delete, so LiveMainWindow cannot return a window that is being destroyed.
  live_windows.erase(found);
  delete window;
}

int LiveMainWindowCount() { return static_cast<int>(live_windows.size()); }

SfmMainWindow* LiveMainWindow(int index) {
  return index >= 0 && index < LiveMainWindowCount() ? live_windows[index] : nullptr;
}

void StopAllRenderThreads() {
  for (SfmMainWindow* window : live_windows) window->StopRenderThread();
}

void DestroyAllMainWindows() {
  StopAllRenderThreads();
  std::vector<SfmMainWindow*> windows;
  // The list is emptied before the first delete: a main_window_destroyed call arriving meanwhile
  // finds nothing, and the loop runs over a vector that nobody changes.
  windows.swap(live_windows);
  for (SfmMainWindow* window : windows) delete window;
}

int RunWindowMode() {
  if (!ActiveWindowSystem) {
    std::fprintf(stderr, "ERROR: this build of Marovane has no window system\n");
    return 1;
  }
  std::string error;
  if (!ActiveWindowSystem->Open(&error)) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return 1;
  }
  // Comes before the window is made, because creation writes to the log and shows the Task Viewer.
  InitLogWindowOrConsole(ProgramFolder.c_str(), 1);
  bool made = create_main_window();
  if (made) {
    if (WindowModeStartedHook) WindowModeStartedHook();
    ActiveWindowSystem->RunMessageLoop();
  }
  // Render threads end before the task does (it may edit what they draw)
  // and before their windows and the application object go.
  StopAllRenderThreads();
  ShutdownLogAndTask();
  DestroyAllMainWindows();
  ActiveWindowSystem->Close();
  // The shut-down above runs for a failed creation too. window_error lives outside the window
  // object, so the cause can still be printed after the window was deleted.
  if (!made) {
    std::fprintf(stderr, "ERROR: the main window could not be made: %s\n", window_error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace marovane
