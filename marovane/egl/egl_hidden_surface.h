// The hidden window of a GLContext without a display: an EGL context on a
// 100 x 100 pbuffer (or no surface at all) of the Mesa surfaceless platform.
// When EGL gives no context the surface still exists, without a rendering
// context, so callers take their path without GL. A surface is made current
// by the thread that holds its GLContext's mutex.
#pragma once

#include <memory>

#include "marovane/features/base/gl_context.h"

namespace marovane {

// Never null.
std::unique_ptr<GLSurface> CreateEglHiddenSurface();

// The process's one EGL display (Mesa's surfaceless platform, else the
// default one), opened on first use; EGL_NO_DISPLAY when none opens. Every
// EGL surface of the program is made on it.
void* EglProcessDisplay();

// Frees the calling thread's EGL state (releasing a surface does it too).
// Mesa's state torn down by the thread's own exit races its driver threads
// and has corrupted the heap, so once the display is open every thread
// started by platform::Thread calls it when its body returns; any other
// thread that created or used a hidden surface calls it before it ends.
void ReleaseEglThread();

}  // namespace marovane
