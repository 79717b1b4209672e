/*
 * Guards a window with one recursive mutex and lends its rendering context to a scope. The scope
 * locks first look at the window pointer without the mutex, so a record without a window costs no
 * lock; ScopedGLContext looks again once it holds the mutex. Their destructors undo only what the
 * constructors noted in locked_ and made_current_.
 */
#include "marovane/features/base/gl_context.h"

namespace marovane {

std::unique_ptr<GLSurface> (*CreateHiddenGLSurfaceHook)() = nullptr;

GLContext::GLContext(bool create_hidden) {
  if (create_hidden) CreateHiddenWindow();
}

GLContext::~GLContext() { Destroy(); }

bool GLContext::CreateHiddenWindow() {
  std::unique_ptr<GLSurface> hidden = CreateHiddenGLSurfaceHook ? CreateHiddenGLSurfaceHook() : nullptr;
  // A failed attempt leaves the present window and redraw message as they were.
  if (!hidden) return false;
  std::lock_guard<platform::RecursiveTimedMutex> lock(mutex_);
  // A hidden window has no redraw message: posting a redraw does nothing.
  if (!owned_window_) redraw_message_ = 0;
  owned_window_ = std::move(hidden);
  window_ = owned_window_.get();
  return true;
}

void GLContext::Destroy() {
  std::lock_guard<platform::RecursiveTimedMutex> lock(mutex_);
  window_ = nullptr;
  owned_window_.reset();
  redraw_message_ = 0;
  font_list_base = 0;
}

void GLContext::PostRedraw() {
  GLSurface* window = window_.load();
  if (window && redraw_message_ != 0) window->PostRedraw(redraw_message_);
}

int GLContext::IsHiddenWindowAlive() {
  std::lock_guard<platform::RecursiveTimedMutex> lock(mutex_);
  GLSurface* window = window_.load();
  if (!window) return 0;
  if (owned_window_ && !window->IsAlive()) {
    // Locks the mutex a second time, which works because it is recursive. If no new window can be
    // made, the dead one stays and the result is 0.
    CreateHiddenWindow();
    window = window_.load();
  }
  return window && window->IsAlive() ? 1 : 0;
}

void GLContext::AttachWindow(GLSurface* window, unsigned redraw_message) {
  std::lock_guard<platform::RecursiveTimedMutex> lock(mutex_);
  owned_window_.reset();
  window_ = window;
  redraw_message_ = redraw_message;
}

ScopedGLContext::ScopedGLContext(GLContext* context) {
  if (!context || !context->window() || context->window()->IsCurrent()) return;
  context->mutex().lock();
  locked_ = context;
  // The window may have gone while we waited.
  GLSurface* window = context->window();
  if (window && window->HasRenderingContext()) made_current_ = window->MakeCurrent();
}

ScopedGLContext::~ScopedGLContext() {
  if (!locked_) return;
  // Release before unlocking: a rendering context can be current on only one thread, so the next
  // holder could not take it otherwise.
  if (made_current_ && locked_->window()) locked_->window()->ReleaseCurrent();
  locked_->mutex().unlock();
}

ScopedGLMutex::ScopedGLMutex(GLContext* context) {
  if (!context || !context->window()) return;
  context->mutex().lock();
  locked_ = context;
}

ScopedGLMutex::~ScopedGLMutex() {
  if (locked_) locked_->mutex().unlock();
}

}  // namespace marovane
