// The Image List's window: a tool window titled "Image List" holding a GL
// surface of its own (double-buffered, its own context, painted on the GUI
// thread) and a vertical scroll bar that gives the list its scroll codes.
// Docked, it is a child at the frame's left, which the frame's layout
// places; floating, a tool window beside the frame. Closing only hides it;
// files and folders dropped on it join the list.
#pragma once

#include <QOpenGLContext>
#include <QWidget>
#include <QWindow>

#include <atomic>

#include "marovane/image_list.h"

class QScrollBar;

namespace marovane {

class ImageListSurface : public QWindow, public GLSurface {
 public:
  explicit ImageListSurface(ThumbnailViewer* viewer);
  ~ImageListSurface() override;
  bool Init();

  bool HasRenderingContext() const override;
  bool IsCurrent() const override;
  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  void PostRedraw(unsigned message) override;
  void SwapBuffers() override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  ThumbnailViewer* viewer_;
  QOpenGLContext* context_ = nullptr;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
};

class QtImageListWindow : public QWidget, public ImageListWindow {
 public:
  // frame: the main frame it floats beside and docks into.
  QtImageListWindow(ThumbnailViewer* viewer, QWidget* frame, QWidget* dock_parent);
  ~QtImageListWindow() override;

  GLSurface* Surface() override;
  int ClientWidth() const override;
  int ClientHeight() const override;
  bool IsShown() const override { return isVisible(); }
  void SetShown(bool shown) override;
  void SetScrollBar(int maximum, int position) override;
  void RequestPaint() override;
  void SetDocked(bool docked) override;
  void GetRect(int rect[4]) const override;
  void MoveTo(int x, int y) override;
  bool GetOwnerRect(int rect[4]) const override;
  int ScreenLeft() const override;

  ImageListSurface* surface() const { return surface_; }
  QWidget* surface_container() const { return container_; }
  QScrollBar* scroll_bar() const { return bar_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  ThumbnailViewer* viewer_;
  QWidget* frame_;
  QWidget* dock_parent_;
  ImageListSurface* surface_;
  QWidget* container_;
  QScrollBar* bar_;
  bool ready_ = false;
};

}  // namespace marovane
