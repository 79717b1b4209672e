// A QWindow with an OpenGL context of its own (compatibility profile, 24
// depth bits, 8 bits a channel, double-buffered, no wait for the display's
// refresh): the GL surface the paint window and the Image List share.
// Made and destroyed on the GUI thread.
#pragma once

#include <QWindow>

#include <atomic>

#include "marovane/features/base/gl_context.h"

class QOpenGLContext;

namespace marovane {

class QtGlSurface : public QWindow, public GLSurface {
 public:
  // samples: the multisample count asked for (0 none).
  explicit QtGlSurface(int samples);
  ~QtGlSurface() override;
  // Creates the native window and the context (without samples when a
  // multisampled one cannot be made); false without a context.
  bool Init();

  bool HasRenderingContext() const override;
  bool IsCurrent() const override;
  bool MakeCurrent() override;
  void ReleaseCurrent() override;
  void SwapBuffers() override;
  int Width() const override { return width_; }
  int Height() const override { return height_; }
  bool IsExposed() const override { return exposed_; }

 protected:
  // Keeps the exposure where the render thread can read it, before the
  // window's own expose handler runs.
  bool event(QEvent* event) override;
  // The size in device pixels, read by other threads through Width/Height.
  void TakeSize();

 private:
  QOpenGLContext* context_ = nullptr;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<bool> exposed_{false};
};

}  // namespace marovane
