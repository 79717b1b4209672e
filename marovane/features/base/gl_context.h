// The OpenGL context record of a window, as the engine sees it: a window
// with its rendering context, a redraw message and one recursive mutex that
// whoever draws into the window or changes what it shows must hold. The
// engine includes no GL: the window layer attaches a GLSurface that does the
// context operations. A record without a window locks nothing, so engine code
// runs unchanged in the batch modes. The record owns its mutex, and its
// window when it made a hidden one itself; any thread may lock it.
#pragma once

#include <atomic>
#include <memory>

#include "platform/sync.h"

namespace marovane {

// One window with its rendering context, provided by the window layer.
class GLSurface {
 public:
  virtual ~GLSurface() = default;
  virtual bool HasRenderingContext() const = 0;
  // Whether the rendering context is current on the calling thread.
  virtual bool IsCurrent() const = 0;
  // Takes the device context and makes the rendering context current on the
  // calling thread; false when it could not.
  virtual bool MakeCurrent() = 0;
  // No context current, device context released.
  virtual void ReleaseCurrent() = 0;
  // Posts the redraw message to the window; returns at once.
  virtual void PostRedraw(unsigned message) = 0;
  // False once the window was destroyed from outside (by the system).
  virtual bool IsAlive() const { return true; }
  // False while the window is not on screen (not yet shown, hidden): no frame
  // is drawn or swapped then.
  virtual bool IsExposed() const { return true; }
  // Shows the back buffer of a double-buffered window; the caller holds the
  // context current. Nothing for a single-buffered surface.
  virtual void SwapBuffers() {}
  // Client size in pixels; 0 for a surface that has none.
  virtual int Width() const { return 0; }
  virtual int Height() const { return 0; }
};

class GLContext {
 public:
  // With create_hidden, a hidden 100 x 100 window with its own rendering
  // context is made through CreateHiddenGLSurfaceHook (none without a
  // window layer).
  explicit GLContext(bool create_hidden = false);
  virtual ~GLContext();
  GLContext(const GLContext&) = delete;
  GLContext& operator=(const GLContext&) = delete;

  // Makes the hidden window again (when an owned one is no longer usable).
  bool CreateHiddenWindow();
  // Drops the window (deleting it when owned) and the redraw message.
  void Destroy();
  // Posts the redraw message when there is a window and a message.
  void PostRedraw();
  // Whether the window exists: 0 without one; an owned window that is gone
  // is made again first.
  int IsHiddenWindowAlive();
  // The window layer attaches its paint window (not owned).
  void AttachWindow(GLSurface* window, unsigned redraw_message);

  GLSurface* window() const { return window_.load(); }
  unsigned redraw_message() const { return redraw_message_; }
  bool owns_window() const { return owned_window_ != nullptr; }
  // The window mutex: guards everything the window's render thread draws.
  platform::RecursiveTimedMutex& mutex() { return mutex_; }

  // Point at the camera-glyph size and point size of the current view.
  double* camera_size = nullptr;
  double* point_size = nullptr;
  // 1000 once the font lists exist, else 0.
  int font_list_base = 0;

 private:
  // Read without the mutex by the scope locks, so atomic.
  std::atomic<GLSurface*> window_{nullptr};
  std::unique_ptr<GLSurface> owned_window_;
  unsigned redraw_message_ = 0;
  platform::RecursiveTimedMutex mutex_;
};

// Makes a hidden window with a rendering context; set by the window layer,
// null by default.
extern std::unique_ptr<GLSurface> (*CreateHiddenGLSurfaceHook)();

// Takes the context's mutex and makes its rendering context current for a
// scope. Holds nothing for a null context, a context without a window, or
// one already current on this thread; the end of the scope undoes exactly
// what was done.
class ScopedGLContext {
 public:
  explicit ScopedGLContext(GLContext* context);
  ~ScopedGLContext();
  ScopedGLContext(const ScopedGLContext&) = delete;
  ScopedGLContext& operator=(const ScopedGLContext&) = delete;
  bool holds_mutex() const { return locked_ != nullptr; }
  bool made_current() const { return made_current_; }

 private:
  GLContext* locked_ = nullptr;
  bool made_current_ = false;
};

// Takes only the context's mutex for a scope (the context is not made
// current): for code that changes data a window draws. Nothing for a null
// context or one without a window.
class ScopedGLMutex {
 public:
  explicit ScopedGLMutex(GLContext* context);
  ~ScopedGLMutex();
  ScopedGLMutex(const ScopedGLMutex&) = delete;
  ScopedGLMutex& operator=(const ScopedGLMutex&) = delete;
  bool holds_mutex() const { return locked_ != nullptr; }

 private:
  GLContext* locked_ = nullptr;
};

}  // namespace marovane
