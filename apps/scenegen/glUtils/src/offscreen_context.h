// A hidden GL context for a worker thread: the surface is made on the GUI
// thread (in the constructor), the compatibility-profile context in the
// thread that first makes it current, which must also release it before it
// ends. Qt's GL headers stay in offscreen_context.cpp, apart from glew.h.
#pragma once

#include <memory>

class QOffscreenSurface;
class QOpenGLContext;

class OffscreenContext {
 public:
  OffscreenContext();  // GUI thread
  ~OffscreenContext();  // GUI thread, after release()
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;

  // Creates the context on first use and loads GLEW; false with a log line
  // when there is no GL.
  bool makeCurrent();
  // Frees the context in the thread that used it.
  void release();

 private:
  std::unique_ptr<QOffscreenSurface> surface_;
  QOpenGLContext* context_ = nullptr;
  bool glew_ = false;
};

// Loads GLEW in the current context; false when the framebuffer, mipmap or
// draw-buffer entry points are missing. Defined in a file with glew.h.
bool loadGlewEntryPoints();
