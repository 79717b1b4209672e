// Qt's GL headers only: glew.h stays in glew_loader.cpp.
#include "apps/scenegen/glUtils/src/offscreen_context.h"

#include <QDebug>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

namespace {

QSurfaceFormat compatibilityFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setVersion(2, 1);
  format.setDepthBufferSize(24);
  return format;
}

}  // namespace

OffscreenContext::OffscreenContext() : surface_(new QOffscreenSurface) {
  surface_->setFormat(compatibilityFormat());
  surface_->create();
}

// The context has to be gone before the surface it draws to; surface_ is a member, so it is
// destroyed only after this body.
OffscreenContext::~OffscreenContext() { release(); }

bool OffscreenContext::makeCurrent() {
  if (!context_) {
    if (!surface_->isValid()) {
      qDebug() << "no off-screen GL surface: is there a display with GL?";
      return false;
    }
    context_ = new QOpenGLContext;
    context_->setFormat(compatibilityFormat());
    if (!context_->create()) {
      qDebug() << "no GL context for the worker thread";
      // Sets context_ back to null, so a later call starts with a new context instead of reusing
      // the one that failed.
      release();
      return false;
    }
  }
  if (!context_->makeCurrent(surface_.get())) {
    qDebug() << "the worker's GL context does not become current";
    return false;
  }
  // A failed load is tried again on the next call.
  if (!glew_) glew_ = loadGlewEntryPoints();
  return glew_;
}

// The GLEW flag goes with the context: one made by a later makeCurrent() loads its entry points
// again.
void OffscreenContext::release() {
  if (!context_) return;
  context_->doneCurrent();
  delete context_;
  context_ = nullptr;
  glew_ = false;
}
