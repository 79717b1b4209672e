#include "marovane/egl/egl_hidden_surface.h"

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

const EGLint kHiddenConfig[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
const EGLint kPaintConfig[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                               EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_DEPTH_SIZE, 24,
                               EGL_NONE};

// What differs between the hidden window and a paint surface.
struct SurfaceKind {
  const EGLint* config;
  // Without a pbuffer config: a context on no surface at all.
  bool surfaceless_fallback;
  // The hidden window frees the thread's EGL state at every release, so
  // that no thread (task, pool worker) ends holding it; a paint surface
  // keeps it until ReleaseEglThread, as freeing it per frame costs a
  // millisecond.
  bool release_frees_thread;
  // A paint surface swaps and has a size.
  bool paints;
};

constexpr SurfaceKind kHidden = {kHiddenConfig, true, true, false};
constexpr SurfaceKind kPaint = {kPaintConfig, false, false, true};

class EglSurface : public GLSurface {
 public:
  EglSurface(const SurfaceKind& kind, int width, int height, std::function<void()> on_redraw)
      : kind_(kind), width_(width), height_(height), on_redraw_(std::move(on_redraw)) {
    display_ = EglProcessDisplay();
    if (display_ == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return;
    EGLConfig config = nullptr;
    EGLint found = 0;
    const bool pbuffer = eglChooseConfig(display_, kind.config, &config, 1, &found) && found > 0;
    if (!pbuffer) {
      if (!kind.surfaceless_fallback) return;
      // Surfaceless: any config that renders OpenGL.
      const EGLint any_surface[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
      if (!eglChooseConfig(display_, any_surface, &config, 1, &found) || found == 0) return;
    }
    if (pbuffer) {
      const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
      surface_ = eglCreatePbufferSurface(display_, config, size);
      if (surface_ == EGL_NO_SURFACE && !kind.surfaceless_fallback) return;
    }
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, nullptr);
  }
  ~EglSurface() override {
    if (context_ != EGL_NO_CONTEXT) {
      if (IsCurrent()) ReleaseCurrent();
      eglDestroyContext(display_, context_);
    }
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
  void ReleaseCurrent() override {
    if (eglBindAPI(EGL_OPENGL_API)) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (kind_.release_frees_thread) eglReleaseThread();
  }
  void PostRedraw(unsigned) override {
    if (on_redraw_) on_redraw_();
  }
  void SwapBuffers() override {
    if (kind_.paints) eglSwapBuffers(display_, surface_);
  }
  int Width() const override { return kind_.paints ? width_ : 0; }
  int Height() const override { return kind_.paints ? height_ : 0; }

 private:
  const SurfaceKind& kind_;
  int width_, height_;
  std::function<void()> on_redraw_;
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
};

}  // namespace

std::unique_ptr<GLSurface> CreateEglHiddenSurface() { return std::make_unique<EglSurface>(kHidden, 100, 100, nullptr); }

std::unique_ptr<GLSurface> CreateEglPbufferSurface(int width, int height, std::function<void()> on_redraw) {
  auto surface = std::make_unique<EglSurface>(kPaint, width, height, std::move(on_redraw));
  if (!surface->HasRenderingContext()) return nullptr;
  return surface;
}

void ReleaseEglThread() {
  if (display_opened) eglReleaseThread();
}

}  // namespace marovane
