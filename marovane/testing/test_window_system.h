// A window system for tests without a display: frames that record what
// the window asks of them, paint windows that are EGL pbuffers.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/main_window/file_chooser.h"
#include "marovane/main_window/sfm_main_window.h"
#include "marovane/program/program_entry.h"
#include "marovane/egl/egl_hidden_surface.h"

namespace marovane {

struct FakeSystem;

// An Image List window without a display: what the list asked of it.
class FakeImageListWindow : public ImageListWindow {
 public:
  GLSurface* Surface() override { return surface.get(); }
  int ClientWidth() const override { return width; }
  int ClientHeight() const override { return height; }
  bool IsShown() const override { return shown; }
  void SetShown(bool show) override { shown = show; }
  void SetScrollBar(int maximum, int position) override {
    scroll_maximum = maximum;
    scroll_position = position;
  }
  void RequestPaint() override { ++paint_requests; }
  void SetDocked(bool dock) override {
    if (docked && !dock) rect[3] += 100;
    docked = dock;
  }
  void GetRect(int out[4]) const override {
    for (int i = 0; i < 4; ++i) out[i] = rect[i];
  }
  void MoveTo(int x, int y) override {
    int w = rect[2] - rect[0], h = rect[3] - rect[1];
    rect[0] = x;
    rect[1] = y;
    rect[2] = x + w;
    rect[3] = y + h;
  }
  bool GetOwnerRect(int out[4]) const override {
    for (int i = 0; i < 4; ++i) out[i] = owner_rect[i];
    return true;
  }

  std::unique_ptr<GLSurface> surface;
  int width = 600, height = 500;
  bool shown = false, docked = false;
  int scroll_maximum = 0, scroll_position = 0;
  int paint_requests = 0;
  int rect[4] = {0, 0, 208, 460};
  int owner_rect[4] = {300, 100, 964, 644};
};

class FakeFrame : public MainFrame {
 public:
  FakeFrame(FakeSystem* system, SfmMainWindow* window) : system_(system), window_(window) {}
  void* Handle() override { return this; }
  void Show() override { shown = true; }
  GLSurface* CreatePaintWindow() override;
  void DestroyPaintWindow() override { paint_.reset(); }
  void LayoutChildren() override { ++layouts; }
  // The posts may come from a task thread.
  void PostClose() override { close_posted = true; }
  void PostCommand(int command) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_commands.push_back(command);
  }
  void PostMenuRefresh() override { ++menu_refreshes; }
  void SetStatusText(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    status_text = text ? text : "";
    status_texts.push_back(status_text);
  }
  void PostCall(std::function<void()> call) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_calls.push_back(std::move(call));
  }
  void SetOnTop(bool on) override { on_top = on; }
  std::unique_ptr<ImageListWindow> CreateImageListWindow(ThumbnailViewer*) override {
    auto made = std::make_unique<FakeImageListWindow>();
    image_list_window = made.get();
    ++image_list_windows_made;
    return made;
  }
  // Console: the edit shown, the paint window focused, the drawing area
  // resized at once to what was asked.
  void ShowCommandEdit() override { ++command_edit_shows; }
  void FocusPaintWindow() override { ++paint_focuses; }
  void ResizeDrawArea(int width, int height, std::function<void(int, int)> reached) override {
    draw_area_width = width;
    draw_area_height = height;
    if (reached) reached(width, height);
  }

  void SetMenuCheck(int command, bool checked) override { menu_checks[command] = checked; }
  void SetToolbarButton(int command, bool hidden, bool pressed) override {
    toolbar_hidden[command] = hidden;
    toolbar_pressed[command] = pressed;
  }
  void SetFrameTitle(const char* text) override {
    title = text ? text : "";
    ++titles_set;
  }
  void ShowAbout() override { ++about_shown; }
  FileDialogProvider* FileDialogs() override { return file_dialogs; }
  void CopyPictureToClipboard(const unsigned char* dib_rows, int width, int height) override {
    clipboard_width = width;
    clipboard_height = height;
    const size_t stride = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
    clipboard_rows.assign(dib_rows, dib_rows + stride * height);
  }
  void SetWaitCursor(bool on) override { wait_cursor = on; }

  // What the window system does with a posted close: WM_CLOSE, then the
  // frame is destroyed, unless the window keeps it (its task runs). False
  // when kept.
  bool DeliverClose() {
    close_posted = false;
    if (!window_->on_close()) return false;
    main_window_destroyed(window_);
    return true;
  }
  // Runs the posted calls on the calling thread (the test's GUI thread), also
  // those they post; their number.
  int DeliverPosted() {
    int delivered = 0;
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (posted_calls.empty()) return delivered;
        call = std::move(posted_calls.front());
        posted_calls.pop_front();
      }
      call();
      ++delivered;
    }
  }
  // Under the posts' lock: the status text and every text shown so far.
  std::string Status() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_text;
  }
  std::vector<std::string> StatusTexts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_texts;
  }
  std::vector<int> PostedCommands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_commands;
  }

  bool shown = false;
  std::atomic<bool> close_posted{false};
  std::atomic<int> menu_refreshes{0};
  std::string status_text;
  std::vector<std::string> status_texts;
  std::vector<int> posted_commands;
  std::deque<std::function<void()>> posted_calls;
  bool on_top = false;
  int paint_windows_made = 0;
  int layouts = 0;
  FakeImageListWindow* image_list_window = nullptr;
  int image_list_windows_made = 0;
  int command_edit_shows = 0;
  int paint_focuses = 0;
  int draw_area_width = 0;
  int draw_area_height = 0;

  // menus group: check marks, toolbar states and title as last set.
  std::map<int, bool> menu_checks;
  std::map<int, bool> toolbar_hidden;
  std::map<int, bool> toolbar_pressed;
  std::string title;
  int titles_set = 0;
  int about_shown = 0;

  // The dialogs a test scripts (null: every dialog cancels), the last
  // clipboard picture and the cursor.
  FileDialogProvider* file_dialogs = nullptr;
  int clipboard_width = 0;
  int clipboard_height = 0;
  std::vector<unsigned char> clipboard_rows;
  bool wait_cursor = false;

 private:
  FakeSystem* system_;
  SfmMainWindow* window_;
  std::mutex mutex_;
  std::unique_ptr<GLSurface> paint_;
};

struct FakeSystem : WindowSystem {
  // The window's keys reach the console, its tasks the task thread.
  FakeSystem() { InstallWindowCalls(); }
  bool Open(std::string* error) override {
    *error = "no display: DISPLAY is not set";
    return open_works;
  }
  std::unique_ptr<MainFrame> CreateFrame(SfmMainWindow* window) override {
    if (!frames_work) return nullptr;
    auto frame = std::make_unique<FakeFrame>(this, window);
    frames.push_back(frame.get());
    windows.push_back(window);
    return frame;
  }
  void RunMessageLoop() override {}
  void PostQuit() override { ++quits; }
  void Close() override {}

  bool open_works = true;
  bool frames_work = true;
  bool paint_works = true;
  // Size of the paint windows made from now on.
  int paint_width = 120;
  int paint_height = 80;
  int quits = 0;
  std::vector<FakeFrame*> frames;
  std::vector<SfmMainWindow*> windows;
};

inline GLSurface* FakeFrame::CreatePaintWindow() {
  if (!system_->paint_works) return nullptr;
  SfmMainWindow* window = window_;
  paint_ = CreateEglPbufferSurface(system_->paint_width, system_->paint_height, [window] { window->OnRedrawMessage(); });
  if (paint_) ++paint_windows_made;
  return paint_.get();
}

}  // namespace marovane
