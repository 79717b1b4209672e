#include "marovane/engine_hooks.h"

#include "marovane/egl_hidden_surface.h"
#include "marovane/features/gpu_library.h"
#include "marovane/sfm/vi_var.h"

void InstallEngineHooks() {
  SetDetectionModeHook = &SetDetectionMode;
  SetMatcherModeHook = &SetMatcherMode;
  if (!CreateHiddenGLSurfaceHook) CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
}
