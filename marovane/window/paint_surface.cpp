#include "marovane/window/paint_surface.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "marovane/sfm_main_window.h"

namespace marovane {

namespace {

constexpr int kVirtualReturn = 13;

struct KeyRow {
  int qt;
  int vk;
};

constexpr KeyRow kKeys[] = {
    {Qt::Key_Backspace, 8}, {Qt::Key_Tab, 9},      {Qt::Key_Return, 13}, {Qt::Key_Enter, 13},
    {Qt::Key_Shift, 16},    {Qt::Key_Control, 17}, {Qt::Key_Alt, 18},    {Qt::Key_Pause, 19},
    {Qt::Key_Escape, 27},   {Qt::Key_Space, 32},   {Qt::Key_PageUp, 33}, {Qt::Key_PageDown, 34},
    {Qt::Key_End, 35},      {Qt::Key_Home, 36},    {Qt::Key_Left, 37},   {Qt::Key_Up, 38},
    {Qt::Key_Right, 39},    {Qt::Key_Down, 40},    {Qt::Key_Insert, 45}, {Qt::Key_Delete, 46},
    {Qt::Key_Plus, 0xbb},   {Qt::Key_Equal, 0xbb}, {Qt::Key_Comma, 0xbc}, {Qt::Key_Minus, 0xbd},
    {Qt::Key_Period, 0xbe}, {Qt::Key_Slash, 0xbf}, {Qt::Key_QuoteLeft, 0xc0},
};

}  // namespace

int VirtualKeyOf(int qt_key) {
  if ((qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) || (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z)) return qt_key;
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 0x70 + (qt_key - Qt::Key_F1);
  for (const KeyRow& row : kKeys) {
    if (row.qt == qt_key) return row.vk;
  }
  return 0;
}

PaintSurface::PaintSurface(SfmMainWindow* owner) : owner_(owner) {
  setSurfaceType(QSurface::OpenGLSurface);
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(24);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  // The first context of the process runs the probe with no samples; later
  // windows use the multisample format when there is one.
  format.setSamples(MultisampleFormat > 0 ? MultisampleFormat.load() : 0);
  // A render thread must never wait for the display's refresh while it
  // holds the window mutex.
  format.setSwapInterval(0);
  setFormat(format);
}

PaintSurface::~PaintSurface() {
  if (context_ && IsCurrent()) context_->doneCurrent();
  delete context_;
}

bool PaintSurface::Init() {
  create();
  context_ = new QOpenGLContext;
  context_->setFormat(requestedFormat());
  if (!context_->create() && requestedFormat().samples() > 0) {
    // No multisampled context after all: the window is made again without.
    destroy();
    QSurfaceFormat format = requestedFormat();
    format.setSamples(0);
    setFormat(format);
    create();
    context_->setFormat(format);
    context_->create();
  }
  if (!context_->isValid()) return false;
  TakeSize();
  return true;
}

bool PaintSurface::HasRenderingContext() const { return context_ && context_->isValid(); }

bool PaintSurface::IsCurrent() const { return context_ && QOpenGLContext::currentContext() == context_; }

bool PaintSurface::MakeCurrent() { return context_ && context_->makeCurrent(this); }

void PaintSurface::ReleaseCurrent() {
  if (context_) context_->doneCurrent();
}

void PaintSurface::PostRedraw(unsigned message) {
  if (message == kRedrawMessage) owner_->OnRedrawMessage();
}

void PaintSurface::SwapBuffers() {
  if (context_) context_->swapBuffers(this);
}

void PaintSurface::TakeSize() {
  qreal ratio = devicePixelRatio();
  width_ = static_cast<int>(width() * ratio);
  height_ = static_cast<int>(height() * ratio);
}

void PaintSurface::exposeEvent(QExposeEvent*) {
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
  if (!event->isAutoRepeat() && VirtualKeyOf(event->key()) == kVirtualReturn) owner_->on_key(kVirtualReturn, 1);
}

void PaintSurface::mouseMoveEvent(QMouseEvent* event) { owner_->SetCursorPos(event->x(), event->y()); }

void PaintSurface::mousePressEvent(QMouseEvent* event) {
  owner_->SetCursorPos(event->x(), event->y());
  if (event->button() == Qt::ExtraButton1) HeldKeys.extra_button1 = true;
}

void PaintSurface::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::ExtraButton1) HeldKeys.extra_button1 = false;
}

}  // namespace marovane
