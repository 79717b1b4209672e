// The hidden window of a GLContext without a display: an EGL context on a
// 100 x 100 pbuffer (or no surface at all) of the Mesa surfaceless platform.
// When EGL gives no context the surface still exists, without a rendering
// context, so callers take their path without GL. A surface is made current
// by the thread that holds its GLContext's mutex.
#pragma once

#include <memory>

#include "marovane/features/gl_context.h"

// Never null.
std::unique_ptr<GLSurface> CreateEglHiddenSurface();
