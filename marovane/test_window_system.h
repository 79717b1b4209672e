// A window system for tests without a display: frames that record what
// the window asks of them, paint windows that are EGL pbuffers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "marovane/sfm_main_window.h"
#include "marovane/viewer/egl_pbuffer_surface.h"

namespace marovane {

struct FakeSystem;

class FakeFrame : public MainFrame {
 public:
  FakeFrame(FakeSystem* system, SfmMainWindow* window) : system_(system), window_(window) {}
  void* Handle() override { return this; }
  void Show() override { shown = true; }
  GLSurface* CreatePaintWindow() override;
  void DestroyPaintWindow() override { paint_.reset(); }
  void LayoutChildren() override {}
  void PostClose() override { close_posted = true; }
  void PostCommand(int command) override { posted_commands.push_back(command); }
  void PostMenuRefresh() override { ++menu_refreshes; }
  void SetStatusText(const char* text) override { status_text = text ? text : ""; }

  // What the window system does with a posted close: WM_CLOSE, then the
  // frame is destroyed.
  void DeliverClose() {
    close_posted = false;
    window_->on_close();
    main_window_destroyed(window_);
  }

  bool shown = false;
  bool close_posted = false;
  int menu_refreshes = 0;
  std::string status_text;
  std::vector<int> posted_commands;
  int paint_windows_made = 0;

 private:
  FakeSystem* system_;
  SfmMainWindow* window_;
  std::unique_ptr<GLSurface> paint_;
};

struct FakeSystem : WindowSystem {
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
