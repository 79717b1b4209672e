/*
 * Sets up an EGL pbuffer with a desktop OpenGL context and presents it as a GLSurface. The
 * constructor makes the context last and stops at the first failure, so the context handle alone
 * shows whether setup succeeded, and the factory returns null without it. EGL keeps its bound API
 * per thread, so the methods that query or change the current context bind OpenGL first.
 */
#include "marovane/viewer/egl_pbuffer_surface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "marovane/egl_hidden_surface.h"

namespace marovane {

namespace {

class EglPbufferSurface : public GLSurface {
 public:
  EglPbufferSurface(int width, int height, std::function<void()> on_redraw)
      : width_(width), height_(height), on_redraw_(std::move(on_redraw)) {
    display_ = EglProcessDisplay();
    if (display_ == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return;
    // EGL treats the colour and depth sizes as minimums, so the chosen config may have more bits.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                 EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24,
                                 EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    // eglChooseConfig can succeed with no match, hence the separate test of found.
    if (!eglChooseConfig(display_, attributes, &config, 1, &found) || found == 0) return;
    const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display_, config, size);
    if (surface_ == EGL_NO_SURFACE) return;
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
  }
  // A surface without a context is still freed here, which covers a constructor that stopped at
  // eglCreateContext.
  ~EglPbufferSurface() override {
    if (context_ != EGL_NO_CONTEXT) {
      if (IsCurrent()) ReleaseCurrent();
      eglDestroyContext(display_, context_);
    }
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  }

  bool valid() const { return context_ != EGL_NO_CONTEXT; }
  bool HasRenderingContext() const override { return context_ != EGL_NO_CONTEXT; }
  // True only on the thread where this context is current, since EGL answers for the calling
  // thread.
  bool IsCurrent() const override {
    return context_ != EGL_NO_CONTEXT && eglBindAPI(EGL_OPENGL_API) && eglGetCurrentContext() == context_;
  }
  bool MakeCurrent() override {
    if (context_ == EGL_NO_CONTEXT || !eglBindAPI(EGL_OPENGL_API)) return false;
    return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
  }
  // The thread's EGL state stays until ReleaseEglPbufferThread: freeing it
  // per frame costs a millisecond.
  void ReleaseCurrent() override {
    if (eglBindAPI(EGL_OPENGL_API)) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  // The callback runs inside this call on the caller's thread, so one that posts another redraw
  // recurses.
  void PostRedraw(unsigned) override {
    if (on_redraw_) on_redraw_();
  }
  // EGL defines a swap on a pbuffer as having no effect.
  void SwapBuffers() override { eglSwapBuffers(display_, surface_); }
  int Width() const override { return width_; }
  int Height() const override { return height_; }

 private:
  int width_, height_;
  std::function<void()> on_redraw_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

}  // namespace

std::unique_ptr<GLSurface> CreateEglPbufferSurface(int width, int height, std::function<void()> on_redraw) {
  auto surface = std::make_unique<EglPbufferSurface>(width, height, std::move(on_redraw));
  if (!surface->valid()) return nullptr;
  return surface;
}

void ReleaseEglPbufferThread() { ReleaseEglThread(); }

}  // namespace marovane
