/*
 * Fills the function pointers through which lower layers reach the detector, matcher, image reader
 * and numerics, so it has to run before they are used.
 */
#include "marovane/program/engine_hooks.h"

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/features/detection/gpu_library.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/image/devil_loader.h"
#include "marovane/sfm/config/vi_var.h"

namespace marovane {

void InstallEngineHooks() {
  InstallGpuDetectorHooks();
  InstallGpuMatcherHooks();
  SetDetectionModeHook = &SetDetectionMode;
  SetMatcherModeHook = &SetMatcherMode;
  // A surface maker set earlier is kept, unlike the other pointers assigned here, which are
  // overwritten.
  if (!CreateHiddenGLSurfaceHook) CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
  LoadImageWithDevILHook = &LoadImageWithDevIL;
  WarmUpNumericsHook = &WarmUpSvd;
}

}  // namespace marovane
