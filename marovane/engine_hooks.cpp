#include "marovane/engine_hooks.h"

#include "marovane/features/gpu_library.h"
#include "marovane/sfm/vi_var.h"

void InstallEngineHooks() {
  SetDetectionModeHook = &SetDetectionMode;
  SetMatcherModeHook = &SetMatcherMode;
}
