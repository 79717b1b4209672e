// A paint surface without a display: an EGL pbuffer of any size with 24
// depth bits and a desktop OpenGL (compatibility) context, on Mesa's
// surfaceless platform. For GL tests and benchmarks; the context is made
// current by whichever thread holds its GLContext's mutex.
#pragma once

#include <functional>
#include <memory>

#include "marovane/features/base/gl_context.h"

namespace marovane {

// Null when EGL gives no pbuffer context of that size. A pbuffer has no
// message queue: a posted redraw calls on_redraw (when given) at once.
std::unique_ptr<GLSurface> CreateEglPbufferSurface(int width, int height, std::function<void()> on_redraw = {});

// Frees the calling thread's EGL state when pbuffers exist; a thread that
// drew into one calls it before it ends (Mesa's state torn down by the
// thread's exit races its driver threads).
void ReleaseEglPbufferThread();

}  // namespace marovane
