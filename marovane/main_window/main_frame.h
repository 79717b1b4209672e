// What the main window needs of the window system, as interfaces: the
// application (opened once in window mode, its message loop and quit), and
// one frame per main window with its paint child. marovane/window/
// implements them with Qt; tests implement them without a display. All
// calls are for the GUI thread, except the posts, which come from any thread
// and never wait.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace marovane {

class GLSurface;
class ImageListWindow;
class ThumbnailViewer;

class SfmMainWindow;
class FileDialogProvider;

class MainFrame {
 public:
  virtual ~MainFrame() = default;
  // The frame as the Task Viewer docks beside it.
  virtual void* Handle() = 0;
  virtual void Show() = 0;
  // Makes the paint child ("PAINTWND") anew; it belongs to the frame and
  // lives until DestroyPaintWindow. Null when it could not be made.
  virtual GLSurface* CreatePaintWindow() = 0;
  virtual void DestroyPaintWindow() = 0;
  virtual void LayoutChildren() = 0;
  // Queued: the close request (WM_CLOSE), a command, the check-mark refresh.
  virtual void PostClose() = 0;
  virtual void PostCommand(int command) = 0;
  virtual void PostMenuRefresh() = 0;
  virtual void SetStatusText(const char* text) = 0;

  // Image List: its window, floating beside the frame until docked; null
  // when the window system has none.
  virtual std::unique_ptr<ImageListWindow> CreateImageListWindow(ThumbnailViewer* viewer);

  // Console: the command edit and the keys.
  // Shows the hidden command edit of the status bar with the focus.
  virtual void ShowCommandEdit() {}
  // The keyboard goes to the paint window.
  virtual void FocusPaintWindow() {}
  // Resizes the frame, keeping its position, so that the paint window's
  // client area becomes width x height; reached receives the size it has
  // then, once the window system has applied the change.
  virtual void ResizeDrawArea(int width, int height, std::function<void(int, int)> reached) {
    (void)width, (void)height, (void)reached;
  }
  // menus group: check marks, toolbar states, the title and About.
  // The check mark of a menu item; items that are not there are skipped.
  virtual void SetMenuCheck(int /*command*/, bool /*checked*/) {}
  // A toolbar button hidden (taking no room) or shown, pushed in or not.
  virtual void SetToolbarButton(int /*command*/, bool /*hidden*/, bool /*pressed*/) {}
  virtual void SetFrameTitle(const char* /*text*/) {}
  // The About dialog, modal.
  virtual void ShowAbout() {}
  // files: the frame's open and save dialogs (null: none, every dialog
  // counts as cancelled); the picture of "Copy Current View" (bottom-up BGR
  // rows padded to 4 bytes) on the clipboard; the wait cursor of file
  // commands that work on the GUI thread.
  virtual FileDialogProvider* FileDialogs() { return nullptr; }
  virtual void CopyPictureToClipboard(const unsigned char* /*dib_rows*/, int /*width*/, int /*height*/) {}
  virtual void SetWaitCursor(bool /*on*/) {}
  // dispatch: runs call on the GUI thread, queued from any thread without
  // waiting (the frame messages 1031-1036 and what tasks do to the window);
  // a call still queued when the frame goes is dropped.
  virtual void PostCall(std::function<void()> call) { (void)call; }
  // dispatch: "Window on Top": topmost or normal, without moving, sizing or
  // activating the frame (best effort: a window manager may refuse).
  virtual void SetOnTop(bool on) { (void)on; }
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Makes the application object; false with the cause when there is no
  // display.
  virtual bool Open(std::string* error) = 0;
  // A frame titled "Register", 664 x 544, for the window; null on failure.
  virtual std::unique_ptr<MainFrame> CreateFrame(SfmMainWindow* window) = 0;
  // Runs until PostQuit.
  virtual void RunMessageLoop() = 0;
  virtual void PostQuit() = 0;
  // Destroys the application object.
  virtual void Close() = 0;
};

// The window system of this process: set by the window layer (or a test)
// before window mode starts.
extern WindowSystem* ActiveWindowSystem;

}  // namespace marovane
