/*
 * Turns mouse and wheel messages into changes of the current view record. A button press starts a
 * drag, and each move picks the mode again from the held buttons and keys and applies the step
 * since the last position; the release applies a final step and ends the drag. Rotations are
 * computed in coordinates centred on the window with y up, as quaternions handed to the record.
 * The record is touched only under the view mutex, and a redraw is posted after the change.
 */
#include "marovane/viewer/navigation.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "marovane/viewer/gl_paint_win.h"

namespace marovane {

namespace {

constexpr double kTrackballRadius = 0.9;
// Both constants are in units of half the longer window side.
constexpr double kTurntableLimit = 0.6;

// Null when the surface has no pointer support, so each caller tests the result.
PointerWindow* PointerOf(GLSurface* surface) { return dynamic_cast<PointerWindow*>(surface); }

}  // namespace

// For r = 0.9 the height is 0.9 at the centre and 0.405 at distance 1. It never reaches zero, so
// drags in the window's corners still turn the view. The centre falls in the first branch, which
// keeps the division away from zero.
double TrackballHeight(double x, double y, double r) {
  const double d2 = x * x + y * y;
  // Inside, the sphere; outside, the hyperbolic sheet that meets it. The
  // test is against half the radius, as the drags were tuned with it.
  if (r / 2 > d2) return std::sqrt(r * r - d2);
  return (r * r / 2) / std::sqrt(d2);
}

void ArcballTransform::ArcballRotate(double x0, double y0, double x1, double y1, double radius) {
  const double a[3] = {x0, y0, TrackballHeight(x0, y0, radius)};
  const double b[3] = {x1, y1, TrackballHeight(x1, y1, radius)};
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  const double distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Half the angle between the two points, from their chord. Points outside the sphere can lie
  // further apart than its diameter, hence the cap at 1.
  const double phi = std::asin(std::min(1.0, distance / (2 * radius)));
  double n[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0]};
  const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Points that coincide or line up with the centre give no axis. Written as a negation so that
  // NaN leaves here too.
  if (!(length > 1e-7)) return;
  for (double& v : n) v /= length;
  const double angle = 2.0 * static_cast<double>(static_cast<float>(phi));
  const double s = std::sin(angle);
  // A quaternion holds half the turn. Its angle here is the full angle between the points, so the
  // view turns by twice that angle.
  const double turn[4] = {std::cos(angle), s * n[0], s * n[1], s * n[2]};
  RotateInView(turn);
}

void ArcballTransform::RollRotate(double x0, double y0, double x1, double y1) {
  const double la = std::sqrt(x0 * x0 + y0 * y0), lb = std::sqrt(x1 * x1 + y1 * y1);
  // A point at the centre has no direction.
  if (!(la > 0) || !(lb > 0)) return;
  const double u[2] = {x0 / la, y0 / la}, v[2] = {x1 / lb, y1 / lb};
  const double gap = std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]));
  // Half the angle between the directions, so the roll follows the pointer one to one: a quarter
  // circle has a gap of 1.414, gives 45 degrees, and turns by 90.
  const double theta = static_cast<float>(std::asin(std::min(1.0, gap / 2)));
  const double s = u[1] * v[0] - u[0] * v[1];
  if (!(std::fabs(s) > 1e-7)) return;
  const double turn[4] = {std::cos(theta), 0, 0, s > 0 ? std::sin(theta) : -std::sin(theta)};
  RotateInView(turn);
}

void ArcballTransform::TurntableRotate(double x0, double x1, double limit) {
  // The clamp keeps the square root real. With limit 0.6, a move of 0.3 gives e = 0.5 in size, a
  // turn of 60 degrees about the model's y axis; 0.6 or more gives a half turn.
  const double e = std::clamp(x0 - x1, -limit, limit) / limit;
  const double turn[4] = {std::sqrt(1 - e * e), 0, e, 0};
  RotateInModel(turn);
}

bool GlPaintWin::SetDragModeFromKeys(int key_flags) {
  const int old_mode = drag_mode;
  const bool left = key_flags & kKeyLeftButton, right = key_flags & kKeyRightButton;
  const bool ctrl = key_flags & kKeyControl, shift = key_flags & kKeyShift;
  bool is_2d;
  {
    std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
    is_2d = current().is_2d != 0;
  }
  int mode = kDragNone;
  // A 2-D view has no rotation or depth drags, so either button pans, zooms or rolls there. In 3-D
  // this holds for the left button alone.
  if (is_2d || !right) {
    // Ctrl before Shift: both on the left button roll.
    if (left || right) mode = ctrl ? kDragRoll : shift ? kDragZoom : kDragPan;
  } else if (shift) {
    mode = kDragDepth;
  } else if (left) {
    mode = kDragTurntable;
  } else if (ctrl) {
    // An axis once chosen stays for the whole drag.
    mode = old_mode == kDragVertical || old_mode == kDragHorizontal ? old_mode : kDragAxisPending;
  } else {
    mode = kDragTrackball;
  }
  drag_mode = mode;
  return mode != old_mode;
}

bool GlPaintWin::HandleMouse(unsigned message, int key_flags, int x, int y) {
  switch (message) {
    case kLeftButtonDown:
    case kRightButtonDown:
      // Cleared first, so that an axis chosen in an earlier drag isn't carried into this one.
      drag_mode = kDragNone;
      SetDragModeFromKeys(key_flags);
      last_mouse_[0] = x;
      last_mouse_[1] = y;
      TakeFocus();
      mouse_captured_ = true;
      if (PointerWindow* pointer = PointerOf(window())) pointer->CaptureMouse();
      ShowCursorShape(kHandCursor);
      return true;
    case kMouseMove:
    case kLeftButtonUp:
    case kRightButtonUp: {
      // The released button may still be in the flags, so it's excluded by message. If the other
      // button is down, the drag goes on in the mode that now applies.
      const bool held = ((key_flags & kKeyLeftButton) && message != kLeftButtonUp) ||
                        ((key_flags & kKeyRightButton) && message != kRightButtonUp);
      if (drag_mode == kDragNone) return false;
      if (held) {
        SetDragModeFromKeys(key_flags);
        DragTo(x, y);
        PostRedraw();
        return true;
      }
      // The last stretch is applied before the drag mode is cleared, since DragTo depends on it.
      DragTo(x, y);
      EndDrag();
      return false;
    }
    default:
      return false;
  }
}

void GlPaintWin::DragTo(int x, int y) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  const int x0 = last_mouse_[0], y0 = last_mouse_[1];
  // Without movement a pending axis stays undecided.
  if (x == x0 && y == y0) return;
  ArcballTransform& record = current();
  int mode = drag_mode;
  switch (mode) {
    case kDragZoom:
      // Each 10 pixels upward zoom by 1.1, so 20 pixels give 1.21.
      record.Zoom(std::pow(1.1, (y0 - y) / 10.0));
      break;
    case kDragPan:
      record.t[0] += x - x0;
      // Window y runs downward and view y upward, hence the swapped order.
      record.t[1] += y0 - y;
      break;
    case kDragDepth:
      record.t[2] += 4.0 * (y - y0);
      break;
    case kDragRoll:
    case kDragTrackball:
    case kDragTurntable:
    case kDragAxisPending:
    case kDragVertical:
    case kDragHorizontal: {
      const double cx = (width_ - 1) / 2.0, cy = (height_ - 1) / 2.0;
      const double r = std::max(cx, cy);
      // A window one pixel in size has no radius to divide by.
      if (!(r > 0)) break;
      const double p0[2] = {(x0 - cx) / r, (cy - y0) / r};
      const double p1[2] = {(x - cx) / r, (cy - y) / r};
      if (mode == kDragAxisPending) {
        // A mostly sideways move turns about the vertical axis, any other about the horizontal
        // one. The choice is stored, so later moves of the drag keep it.
        mode = std::fabs(p0[1] - p1[1]) < std::fabs(p0[0] - p1[0]) ? kDragVertical : kDragHorizontal;
        drag_mode = mode;
      }
      if (mode == kDragRoll) {
        record.RollRotate(p0[0], p0[1], p1[0], p1[1]);
      } else if (mode == kDragTurntable) {
        record.TurntableRotate(p0[0], p1[0], kTurntableLimit);
      } else if (mode == kDragVertical) {
        // Zeroing y keeps the arc level, which leaves only the vertical axis to turn about.
        record.ArcballRotate(p0[0], 0, p1[0], 0, kTrackballRadius);
      } else if (mode == kDragHorizontal) {
        record.ArcballRotate(0, p0[1], 0, p1[1], kTrackballRadius);
      } else {
        record.ArcballRotate(p0[0], p0[1], p1[0], p1[1], kTrackballRadius);
      }
      break;
    }
    default:
      break;
  }
  last_mouse_[0] = x;
  last_mouse_[1] = y;
}

void GlPaintWin::EndDrag() {
  drag_mode = kDragNone;
  mouse_captured_ = false;
  if (PointerWindow* pointer = PointerOf(window())) pointer->ReleaseMouse();
  PostRedraw();
  ShowCursorShape(kArrowCursor);
}

void GlPaintWin::WheelZoom(int key_flags, int delta) {
  {
    // The inner block releases the mutex before the redraw is posted.
    std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
    ArcballTransform& record = current();
    // Only the sign of delta counts: one message is one step, whatever its size. Shift or the
    // extra button takes precedence over Ctrl.
    const double f = delta > 0 ? 1.2 : 1 / 1.2;
    if (key_flags & (kKeyShift | kKeyExtraButton1)) {
      record.point_size *= f;
    } else if (key_flags & kKeyControl) {
      record.camera_size *= f;
    } else {
      record.Zoom(delta > 0 ? 1.2 : static_cast<double>(1.0f / 1.2f));
    }
  }
  PostRedraw();
}

void GlPaintWin::window_to_content(float x, float y, float out[2]) {
  std::lock_guard<platform::RecursiveMutex> lock(view_mutex_);
  const ArcballTransform& record = current();
  // Moves the origin to the window's centre with y up, as the record expects; the results are
  // shifted back to a top left origin with y down.
  const double p[3] = {x - width_ / 2.0, height_ / 2.0 - y, 0};
  double m[3];
  record.ViewToModel(p, m);
  out[0] = static_cast<float>(record.content_width / 2.0 + m[0]);
  out[1] = static_cast<float>(record.content_height / 2.0 - m[1]);
}

void GlPaintWin::window_to_content(int x, int y, int out[2]) {
  float f[2];
  window_to_content(static_cast<float>(x), static_cast<float>(y), f);
  // The conversion drops the fraction toward zero.
  out[0] = static_cast<int>(f[0]);
  out[1] = static_cast<int>(f[1]);
}

void GlPaintWin::TakeFocus() {
  if (PointerWindow* pointer = PointerOf(window())) pointer->TakeFocus();
}

void GlPaintWin::ShowCursorShape(int shape) {
  cursor_shape_ = shape;
  if (PointerWindow* pointer = PointerOf(window())) pointer->ShowCursorShape(shape);
}

}  // namespace marovane
