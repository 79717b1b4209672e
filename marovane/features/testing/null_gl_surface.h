// A window surface that draws nothing, for tests and tools that only need a
// window to be attached (so that the GLContext mutex is really taken).
#pragma once

#include "marovane/features/base/gl_context.h"

namespace marovane {

class NullGLSurface : public GLSurface {
 public:
  bool HasRenderingContext() const override { return true; }
  bool IsCurrent() const override { return false; }
  bool MakeCurrent() override { return true; }
  void ReleaseCurrent() override {}
  void PostRedraw(unsigned) override {}
};

}  // namespace marovane
