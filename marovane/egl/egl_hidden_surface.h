// GL surfaces without a display, on the process's one EGL display (Mesa's
// surfaceless platform): the hidden window of a GLContext, and pbuffers of
// any size for the viewer's tests and benchmarks. Both are made by one
// set-up; a surface is made current by the thread that holds its GLContext's
// mutex.
#pragma once

#include <functional>
#include <memory>

#include "marovane/features/base/gl_context.h"

namespace marovane {

// The hidden window: an EGL context on a 100 x 100 pbuffer (or no surface at
// all). When EGL gives no context the surface still exists, without a
// rendering context, so callers take their path without GL. Never null.
std::unique_ptr<GLSurface> CreateEglHiddenSurface();

// A paint surface: a pbuffer of the size with 24 depth bits and a desktop
// OpenGL (compatibility) context. Null when EGL gives no pbuffer context of
// that size. A pbuffer has no message queue: a posted redraw calls on_redraw
// (when given) at once.
std::unique_ptr<GLSurface> CreateEglPbufferSurface(int width, int height, std::function<void()> on_redraw = {});

// The process's one EGL display (Mesa's surfaceless platform, else the
// default one), opened on first use; EGL_NO_DISPLAY when none opens. Every
// EGL surface of the program is made on it.
void* EglProcessDisplay();

// Frees the calling thread's EGL state (releasing a hidden surface does it
// too). Mesa's state torn down by the thread's own exit races its driver
// threads and has corrupted the heap, so once the display is open every
// thread started by platform::Thread calls it when its body returns; any
// other thread that created or used an EGL surface calls it before it ends.
void ReleaseEglThread();

}  // namespace marovane
