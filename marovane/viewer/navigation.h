// Mouse navigation of a paint window: the mouse messages and key flags it
// understands (the Win32 values the handlers were written against), the drag
// modes, and what it asks of its window (focus, mouse capture, cursor). The
// GlPaintWin members that turn drags and wheel notches into changes of the
// current view record are declared in gl_paint_win.h and live in
// navigation.cpp.
#pragma once

namespace marovane {

// Mouse messages.
constexpr unsigned kMouseMove = 0x200;
constexpr unsigned kLeftButtonDown = 0x201;
constexpr unsigned kLeftButtonUp = 0x202;
constexpr unsigned kLeftButtonDoubleClick = 0x203;
constexpr unsigned kRightButtonDown = 0x204;
constexpr unsigned kRightButtonUp = 0x205;
constexpr unsigned kRightButtonDoubleClick = 0x206;
constexpr unsigned kMouseWheel = 0x20a;

// Key flags of a mouse message: buttons and keys held.
constexpr int kKeyLeftButton = 0x1;
constexpr int kKeyRightButton = 0x2;
constexpr int kKeyShift = 0x4;
constexpr int kKeyControl = 0x8;
constexpr int kKeyMiddleButton = 0x10;
constexpr int kKeyExtraButton1 = 0x20;

// One wheel notch.
constexpr int kWheelNotch = 120;

enum DragMode {
  kDragNone = 0,
  kDragPan = 1,
  kDragDepth = 2,       // along the view axis
  kDragZoom = 3,        // by vertical movement
  kDragRoll = 4,        // about the view axis
  kDragTrackball = 5,
  kDragTurntable = 6,   // about the model's y axis
  kDragAxisPending = 7,  // constrained trackball, axis not chosen yet
  kDragVertical = 8,    // trackball about the vertical axis
  kDragHorizontal = 9,  // trackball about the horizontal axis
};

// The height of (x, y) on the trackball of radius r: the sphere near the
// centre, the hyperbolic sheet beyond.
double TrackballHeight(double x, double y, double r);

enum CursorShape { kArrowCursor = 0, kHandCursor = 1, kWaitCursor = 2 };

// What navigation asks of the paint window beyond drawing; a window layer's
// GLSurface implements it too (surfaces without it are left alone).
class PointerWindow {
 public:
  virtual ~PointerWindow() = default;
  virtual void TakeFocus() {}
  virtual void CaptureMouse() {}
  virtual void ReleaseMouse() {}
  virtual void ShowCursorShape(int shape) { (void)shape; }
};

}  // namespace marovane
