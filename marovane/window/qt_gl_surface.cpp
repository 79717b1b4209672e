#include "marovane/window/qt_gl_surface.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QSurfaceFormat>

namespace marovane {

QtGlSurface::QtGlSurface(int samples) {
  setSurfaceType(QSurface::OpenGLSurface);
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(24);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setSamples(samples);
  // A thread drawing here must never wait for the display's refresh while
  // it holds the window mutex.
  format.setSwapInterval(0);
  setFormat(format);
}

QtGlSurface::~QtGlSurface() {
  if (context_ && IsCurrent()) context_->doneCurrent();
  delete context_;
}

bool QtGlSurface::Init() {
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

bool QtGlSurface::HasRenderingContext() const { return context_ && context_->isValid(); }

bool QtGlSurface::IsCurrent() const { return context_ && QOpenGLContext::currentContext() == context_; }

bool QtGlSurface::MakeCurrent() { return context_ && context_->makeCurrent(this); }

void QtGlSurface::ReleaseCurrent() {
  if (context_) context_->doneCurrent();
}

void QtGlSurface::SwapBuffers() {
  // Swapping a window that is not on screen is undefined; its first expose
  // asks for a frame.
  if (context_ && exposed_) context_->swapBuffers(this);
}

bool QtGlSurface::event(QEvent* event) {
  if (event->type() == QEvent::Expose || event->type() == QEvent::Hide) exposed_ = isExposed();
  return QWindow::event(event);
}

void QtGlSurface::TakeSize() {
  const qreal ratio = devicePixelRatio();
  width_ = static_cast<int>(width() * ratio);
  height_ = static_cast<int>(height() * ratio);
}

}  // namespace marovane
