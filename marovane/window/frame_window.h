// The frame of one main window ("Register", 664 x 544) holding the paint
// window's container. It forwards its messages (move, size, activation,
// close) to its SfmMainWindow; posts from any thread are queued on the GUI
// thread and never wait. Owned by its SfmMainWindow.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "marovane/main_frame.h"

namespace marovane {

class PaintSurface;

class FrameWindow : public QMainWindow, public MainFrame {
 public:
  explicit FrameWindow(SfmMainWindow* owner);
  ~FrameWindow() override;

  void* Handle() override { return static_cast<QWidget*>(this); }
  void Show() override;
  GLSurface* CreatePaintWindow() override;
  void DestroyPaintWindow() override;
  void LayoutChildren() override;
  void PostClose() override;
  void PostCommand(int command) override;
  void PostMenuRefresh() override;
  void SetStatusText(const char* text) override;
  void PostCall(std::function<void()> call) override;
  void SetOnTop(bool on) override;

  PaintSurface* paint_window() const { return paint_; }
  QWidget* paint_container() const { return container_; }

  // Image List: its window, and while it is docked and shown its place at
  // the client's left, the paint window filling the rest.
  std::unique_ptr<ImageListWindow> CreateImageListWindow(ThumbnailViewer* viewer) override;
  QWidget* image_list_widget() const { return image_list_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  SfmMainWindow* owner_;
  QWidget* client_;
  QWidget* container_ = nullptr;
  PaintSurface* paint_ = nullptr;
  bool closed_ = false;

  // Image List
  void PlaceDockedImageList();
  QPointer<QWidget> image_list_;
};

}  // namespace marovane
