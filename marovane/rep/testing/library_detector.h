// Test support: our feature library as the analysis's detector, loaded from
// the program folder with an EGL hidden window, and put away again (modes,
// hooks and arguments as they were). Test code only.
#pragma once

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/gl_context.h"
#include "marovane/features/detection/detection_driver.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/features/detection/gpu_library.h"

namespace marovane {

class LibraryDetector {
 public:
  LibraryDetector() : saved_surface_(CreateHiddenGLSurfaceHook), saved_adapter_(HasGpuAdapter) {
    HasGpuAdapter = 1;
    DetectionMode = 1;
    CreateHiddenGLSurfaceHook = &CreateEglHiddenSurface;
    InstallGpuDetectorHooks();
  }
  ~LibraryDetector() {
    GpuDetector = GpuDetectorHooks();
    GpuLibrary::Get().Reset();
    DetectionMode = 1;
    HasGpuAdapter = saved_adapter_;
    CreateHiddenGLSurfaceHook = saved_surface_;
  }
  LibraryDetector(const LibraryDetector&) = delete;
  LibraryDetector& operator=(const LibraryDetector&) = delete;
  bool Ready() { return GpuLibrary::Get().GetDetector(0, nullptr) != nullptr; }

 private:
  std::unique_ptr<GLSurface> (*saved_surface_)();
  int saved_adapter_;
};

}  // namespace marovane
