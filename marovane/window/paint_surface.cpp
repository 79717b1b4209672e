/*
 * Translates Qt window events into the Windows-style messages and key codes that the owning main
 * window works with. Mouse handlers fill a PaintMouseEvent and hand it to route_paint_mouse, while
 * key handlers map the key and call on_key. Expose events and redraw messages both end in
 * OnRedrawMessage. Each mouse message also refreshes the shared HeldKeys state before it is
 * routed, so the handlers behind it see the modifiers of that same event.
 */
#include "marovane/window/paint_surface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "marovane/main_window/mouse_handlers.h"
#include "marovane/main_window/sfm_main_window.h"

namespace marovane {

namespace {

// Return and the keypad's Enter both map to this code, so the act-on-release rule covers both.
constexpr int kVirtualReturn = 13;

// The key flags of a mouse message; the held keys follow the event, which
// knows them even when no key event reached the program.
int KeyFlagsOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  // Alt is passed on only here, as the flags have no bit for it. The modifier does not tell left
  // from right, so either Alt key sets left_alt.
  HeldKeys.ctrl = (modifiers & Qt::ControlModifier) != 0;
  HeldKeys.shift = (modifiers & Qt::ShiftModifier) != 0;
  HeldKeys.left_alt = (modifiers & Qt::AltModifier) != 0;
  HeldKeys.extra_button1 = (buttons & Qt::ExtraButton1) != 0;
  int flags = 0;
  if (buttons & Qt::LeftButton) flags |= kKeyLeftButton;
  if (buttons & Qt::RightButton) flags |= kKeyRightButton;
  if (buttons & Qt::MiddleButton) flags |= kKeyMiddleButton;
  if (buttons & Qt::ExtraButton1) flags |= kKeyExtraButton1;
  if (modifiers & Qt::ShiftModifier) flags |= kKeyShift;
  if (modifiers & Qt::ControlModifier) flags |= kKeyControl;
  return flags;
}

struct KeyRow {
  int qt;
  int vk;
};

// Qt names a key by the character it gives, so several rows may share one code: plus and equals
// both yield 0xbb.
constexpr KeyRow kKeys[] = {
    {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},      {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},
    {Qt::Key_Shift, 16},    {Qt::Key_Control, 17}, {Qt::Key_Alt, 18},    {Qt::Key_Pause, 19},
    {Qt::Key_Escape, 27},   {Qt::Key_Space, 32},   {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},      {Qt::Key_Home, 36},    {Qt::Key_Left, 37},   {Qt::Key_Up, 38},
    {Qt::Key_Right, 39},    {Qt::Key_Down, 40},    {Qt::Key_Insert, 45}, {Qt::Key_Delete, 46},
    {Qt::Key_Plus, 0xbb},   {Qt::Key_Equal, 0xbb}, {Qt::Key_Comma, 0xbc}, {Qt::Key_Minus, 0xbd},
    {Qt::Key_Period, 0xbe}, {Qt::Key_Slash, 0xbf}, {Qt::Key_QuoteLeft, 0xc0},
    // The keys of the punctuation row, also as Shift gives them.
    {Qt::Key_Backtab, 9},       {Qt::Key_Underscore, 0xbd}, {Qt::Key_AsciiTilde, 0xc0},
    {Qt::Key_BracketLeft, 0xdb}, {Qt::Key_BraceLeft, 0xdb},  {Qt::Key_Backslash, 0xdc},
    {Qt::Key_Bar, 0xdc},         {Qt::Key_BracketRight, 0xdd}, {Qt::Key_BraceRight, 0xdd},
};

}  // namespace

int VirtualKeyOf(int qt_key) {
  // Qt numbers these keys by their ASCII characters, as Windows does, so A is 65 in both and needs
  // no table row.
  if ((qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) || (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)) return qt_key;
  // Function keys are consecutive in both numberings; F5 gives 0x74.
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 0x70 + (qt_key - Qt::Key_F1);
  for (const KeyRow& row : kKeys) {
    if (row.qt == qt_key) return row.vk;
  }
  return 0;
}

// The first context of the process runs the probe with no samples; later
// windows use the multisample format when there is one.
PaintSurface::PaintSurface(SfmMainWindow* owner)
    : QtGlSurface(MultisampleFormat > 0 ? MultisampleFormat.load() : 0), owner_(owner) {}

void PaintSurface::PostRedraw(unsigned message) {
  if (message == kRedrawMessage) owner_->OnRedrawMessage();
}

void PaintSurface::exposeEvent(QExposeEvent*) {
  // Qt also sends this event when the window becomes hidden, and then there is nothing to draw.
  if (isExposed()) owner_->OnRedrawMessage();
}

void PaintSurface::resizeEvent(QResizeEvent*) {
  TakeSize();
  owner_->ResizeCentred();
}

void PaintSurface::keyPressEvent(QKeyEvent* event) {
  int key = VirtualKeyOf(event->key());
  // Enter acts on release, every other key on press.
  if (key != 0 && key != kVirtualReturn) owner_->on_key(key, event->count() & 0xff);
}

void PaintSurface::keyReleaseEvent(QKeyEvent* event) {
  // A held key can produce repeated release events; skipping those makes one press of Enter act
  // once.
  if (!event->isAutoRepeat() && VirtualKeyOf(event->key()) == kVirtualReturn) owner_->on_key(kVirtualReturn, 1);
}

void PaintSurface::TakeFocus() { requestActivate(); }

// While the grab lasts, a drag keeps delivering moves even when the pointer leaves the window.
void PaintSurface::CaptureMouse() { setMouseGrabEnabled(true); }

void PaintSurface::ReleaseMouse() { setMouseGrabEnabled(false); }

void PaintSurface::ShowCursorShape(int shape) {
  setCursor(shape == kHandCursor ? Qt::PointingHandCursor : shape == kWaitCursor ? Qt::WaitCursor : Qt::ArrowCursor);
}

// The caller supplies the message codes for left and right. Cursor position and held keys are
// updated before the button is examined, so a middle click refreshes them although it routes no
// message. On a release, buttons() no longer contains the released button, so its flag is already
// clear.
void PaintSurface::RouteButton(QMouseEvent* event, unsigned left, unsigned right) {
  owner_->SetCursorPos(event->x(), event->y());
  PaintMouseEvent e;
  e.key_flags = KeyFlagsOf(event->buttons(), event->modifiers());
  e.x = event->x();
  e.y = event->y();
  if (event->button() == Qt::LeftButton) {
    e.message = left;
  } else if (event->button() == Qt::RightButton) {
    e.message = right;
  } else {
    return;
  }
  route_paint_mouse(*owner_, e);
}

void PaintSurface::mouseMoveEvent(QMouseEvent* event) {
  owner_->SetCursorPos(event->x(), event->y());
  PaintMouseEvent e;
  e.message = kMouseMove;
  // A move has no button of its own; the buttons held in these flags are what mark it as a drag.
  e.key_flags = KeyFlagsOf(event->buttons(), event->modifiers());
  e.x = event->x();
  e.y = event->y();
  route_paint_mouse(*owner_, e);
}

void PaintSurface::mousePressEvent(QMouseEvent* event) { RouteButton(event, kLeftButtonDown, kRightButtonDown); }

void PaintSurface::mouseReleaseEvent(QMouseEvent* event) { RouteButton(event, kLeftButtonUp, kRightButtonUp); }

void PaintSurface::mouseDoubleClickEvent(QMouseEvent* event) {
  RouteButton(event, kLeftButtonDoubleClick, kRightButtonDoubleClick);
}

void PaintSurface::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  // A purely horizontal scroll has no vertical delta and sends no message.
  if (delta == 0) return;
  PaintMouseEvent e;
  e.message = kMouseWheel;
  e.key_flags = KeyFlagsOf(event->buttons(), event->modifiers());
  // The window position is truncated while toPoint rounds the screen position: 10.9 becomes 10
  // here and 11 there.
  e.x = static_cast<int>(event->position().x());
  e.y = static_cast<int>(event->position().y());
  e.delta = delta;
  const QPoint global = event->globalPosition().toPoint();
  e.screen_x = global.x();
  e.screen_y = global.y();
  route_paint_mouse(*owner_, e);
  event->accept();
}

}  // namespace marovane
