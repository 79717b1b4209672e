/*
 * Points the engine's hooks at their implementations; a hidden-surface creator installed earlier
 * is kept, while the two mode hooks are overwritten on every call.
 */
#include "marovane/engine_hooks.h"

#include "marovane/egl_hidden_surface.h"
#include "marovane/features/detection_driver.h"
#include "marovane/features/gpu_features.h"
#include "marovane/features/gpu_library.h"
#include "marovane/sfm/vi_var.h"

void InstallEngineHooks() {
  InstallGpuDetectorHooks();
  InstallGpuMatcherHooks();
  SetDetectionModeHook = &SetDetectionMode;
  SetMatcherModeHook = &SetMatcherMode;
  if (!CreateHiddenGLSurfaceHook) CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
}
