// The Image List's window: a tool window titled "Image List" holding a GL
// surface of its own (double-buffered, its own context, painted on the GUI
// thread) and a vertical scroll bar that gives the list its scroll codes.
// Docked, it is a child at the frame's left, which the frame's layout
// places; floating, a tool window beside the frame. Closing only hides it;
// files and folders dropped on it join the list.
#pragma once

#include <QPointer>
#include <QWidget>

#include "marovane/main_window/image_list.h"
#include "marovane/window/qt_gl_surface.h"

class QLabel;
class QScrollBar;

namespace marovane {

class ImageListSurface : public QtGlSurface {
 public:
  explicit ImageListSurface(ThumbnailViewer* viewer);
  ~ImageListSurface() override;

  void PostRedraw(unsigned message) override;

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
  // A left-button drag of the floating list moves it, from any point.
  QPoint press_;
  bool may_move_ = false;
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
  bool GetScreenRect(int rect[4]) const override;
  void ShowEmptyHint(bool shown) override;

  ImageListSurface* surface() const { return surface_; }
  QLabel* hint() const { return hint_; }
  QWidget* surface_container() const { return container_; }
  QScrollBar* scroll_bar() const { return bar_; }
  QWidget* edge() const { return edge_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* object, QEvent* event) override;

 private:
  ThumbnailViewer* viewer_;
  QWidget* frame_;
  QWidget* dock_parent_;
  ImageListSurface* surface_;
  QWidget* container_;
  QScrollBar* bar_;
  QLabel* hint_;
  // The docked list's right edge, dragged to resize it.
  QWidget* edge_;
  bool ready_ = false;
};

// The list's hold on its window. The widget is a child of the frame, which
// may destroy it first; then the list is left with a window that has no
// surface and shows nothing.
class ImageListWindowHandle : public ImageListWindow {
 public:
  explicit ImageListWindowHandle(QtImageListWindow* widget) : widget_(widget) {}
  ~ImageListWindowHandle() override { delete widget_.data(); }

  GLSurface* Surface() override { return widget_ ? widget_->Surface() : nullptr; }
  int ClientWidth() const override { return widget_ ? widget_->ClientWidth() : 0; }
  int ClientHeight() const override { return widget_ ? widget_->ClientHeight() : 0; }
  bool IsShown() const override { return widget_ && widget_->IsShown(); }
  void SetShown(bool shown) override {
    if (widget_) widget_->SetShown(shown);
  }
  void SetScrollBar(int maximum, int position) override {
    if (widget_) widget_->SetScrollBar(maximum, position);
  }
  void RequestPaint() override {
    if (widget_) widget_->RequestPaint();
  }
  void SetDocked(bool docked) override {
    if (widget_) widget_->SetDocked(docked);
  }
  void GetRect(int rect[4]) const override {
    if (widget_) {
      widget_->GetRect(rect);
    } else {
      rect[0] = rect[1] = rect[2] = rect[3] = 0;
    }
  }
  void MoveTo(int x, int y) override {
    if (widget_) widget_->MoveTo(x, y);
  }
  bool GetOwnerRect(int rect[4]) const override { return widget_ && widget_->GetOwnerRect(rect); }
  int ScreenLeft() const override { return widget_ ? widget_->ScreenLeft() : 0; }
  bool GetScreenRect(int rect[4]) const override { return widget_ && widget_->GetScreenRect(rect); }
  void ShowEmptyHint(bool shown) override {
    if (widget_) widget_->ShowEmptyHint(shown);
  }

  QtImageListWindow* widget() const { return widget_; }

 private:
  QPointer<QtImageListWindow> widget_;
};

}  // namespace marovane
