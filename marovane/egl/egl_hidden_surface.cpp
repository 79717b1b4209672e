#include "marovane/egl_hidden_surface.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <atomic>
#include <mutex>

#include "platform/thread.h"

namespace marovane {

namespace {

std::atomic<bool> display_opened{false};

}  // namespace

// One display for the whole process, never terminated: contexts of other
// threads may live on it until the process ends.
void* EglProcessDisplay() {
  static EGLDisplay display = [] {
    display_opened = true;
    platform::AddThreadExitHook(&ReleaseEglThread);
    EGLDisplay d = EGL_NO_DISPLAY;
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display) d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && !eglInitialize(d, nullptr, nullptr)) d = EGL_NO_DISPLAY;
    return d;
  }();
  return display;
}

namespace {

class EglHiddenSurface : public GLSurface {
 public:
  EglHiddenSurface() {
    display_ = EglProcessDisplay();
    if (display_ == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return;
    const EGLint config_attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                        EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    bool pbuffer = eglChooseConfig(display_, config_attributes, &config, 1, &found) && found > 0;
    if (!pbuffer) {
      // Surfaceless: any config that renders OpenGL.
      const EGLint any_surface[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
      if (!eglChooseConfig(display_, any_surface, &config, 1, &found) || found == 0) return;
    }
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
    if (context_ == EGL_NO_CONTEXT) return;
    if (pbuffer) {
      const EGLint size[] = {EGL_WIDTH, 100, EGL_HEIGHT, 100, EGL_NONE};
      surface_ = eglCreatePbufferSurface(display_, config, size);
    }
  }
  ~EglHiddenSurface() override {
    if (context_ == EGL_NO_CONTEXT) return;
    if (IsCurrent()) ReleaseCurrent();
    eglDestroyContext(display_, context_);
    if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  }

  bool HasRenderingContext() const override { return context_ != EGL_NO_CONTEXT; }
  // The bound client API is per thread; ours is desktop OpenGL on every
  // thread that uses the context.
  bool IsCurrent() const override {
    return context_ != EGL_NO_CONTEXT && eglBindAPI(EGL_OPENGL_API) && eglGetCurrentContext() == context_;
  }
  bool MakeCurrent() override {
    if (context_ == EGL_NO_CONTEXT || !eglBindAPI(EGL_OPENGL_API)) return false;
    return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
  }
  // Also frees the thread's EGL state, so that no thread (task, pool
  // worker) ends holding it.
  void ReleaseCurrent() override {
    if (eglBindAPI(EGL_OPENGL_API)) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglReleaseThread();
  }
  // A hidden window has no redraw message.
  void PostRedraw(unsigned) override {}

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

}  // namespace

std::unique_ptr<GLSurface> CreateEglHiddenSurface() { return std::make_unique<EglHiddenSurface>(); }

void ReleaseEglThread() {
  if (display_opened) eglReleaseThread();
}

}  // namespace marovane
