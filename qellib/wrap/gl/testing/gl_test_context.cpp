// Qt's GL headers only: glew.h stays in gl_framebuffer.cpp.
#include <wrap/gl/testing/gl_test_context.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cstdio>

namespace qel {
namespace gltest {

namespace {
QOffscreenSurface* surface = nullptr;
QOpenGLContext* context = nullptr;
// True once the entry points are loaded for the current context; it goes back to false when that
// context is released.
bool glew = false;
}  // namespace

// The context is let go before it is deleted, and its surface follows. With the pointers null
// again, a later MakeContextCurrent builds a new pair.
void ReleaseContext() {
  if (context != nullptr) context->doneCurrent();
  delete context;
  delete surface;
  context = nullptr;
  surface = nullptr;
  glew = false;
}

bool MakeContextCurrent() {
  if (context == nullptr) {
    // Qt needs its application object before surfaces and contexts can be created.
    if (QGuiApplication::instance() == nullptr) {
      std::fprintf(stderr, "GL test: no application object\n");
      return false;
    }
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    // The drawer relies on fixed-function calls such as glBegin, display lists and the matrix
    // stacks, which a core profile drops.
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    surface = new QOffscreenSurface;
    surface->setFormat(format);
    surface->create();
    context = new QOpenGLContext;
    context->setFormat(format);
    if (!surface->isValid() || !context->create()) {
      std::fprintf(stderr, "GL test: no OpenGL context (is there a display? run under xvfb-run -a)\n");
      delete context;
      context = nullptr;
      return false;
    }
  }
  if (!context->makeCurrent(surface)) {
    std::fprintf(stderr, "GL test: the context does not become current\n");
    return false;
  }
  // Loading waits until the context is current and is tried again on the next call if it failed.
  if (!glew) glew = LoadGlew();
  return glew;
}

}  // namespace gltest
}  // namespace qel
