// The paint window ("PAINTWND"): a QWindow with a compatibility-profile
// OpenGL context (24 depth bits, double-buffered), shown in a widget
// container of the frame. Its context is made current by whichever thread
// holds the window mutex; its redraw message, paint and size changes reach
// the window object at once, without waiting. Made and destroyed on the GUI
// thread, after the render thread has ended.
#pragma once

#include "marovane/viewer/navigation.h"
#include "marovane/window/qt_gl_surface.h"

namespace marovane {

class SfmMainWindow;

class PaintSurface : public QtGlSurface, public PointerWindow {
 public:
  explicit PaintSurface(SfmMainWindow* owner);

  void PostRedraw(unsigned message) override;

  // Navigation's focus, mouse capture and cursor.
  void TakeFocus() override;
  void CaptureMouse() override;
  void ReleaseMouse() override;
  void ShowCursorShape(int shape) override;

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The message of a button event; 0 for buttons the window ignores.
  void RouteButton(QMouseEvent* event, unsigned left, unsigned right);

  SfmMainWindow* owner_;
};

// The Windows virtual-key code of a Qt key (letters and digits as their
// upper-case character); 0 for keys without one.
int VirtualKeyOf(int qt_key);

}  // namespace marovane
