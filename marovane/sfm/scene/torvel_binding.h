// The run-time binding of the bundle adjuster library ("torvel.dll", here
// libtorvel.so from the system path or the program folder): the factory
// resolved once, and one adjuster instance per device selector, made on its
// first request and kept until the process ends. No lock: only the thread
// that runs the reconstruction uses the binding and its instances.
#pragma once

#include "standins/torvel/include/torvel/halvard.h"

namespace marovane {

// The "Prefer GPU-TORVEL" switch: 1 uses the selector -1 instance, 0 the -2 one.
extern int PreferGpuBundle;
// The library's version (103 when it does not say); only logged.
extern int TorvelVersion;

// Loads the library on the first call (again after a failure) and returns a
// new instance for the device, or null.
Halvard* LoadTorvel(int device);
// The cached instance of selector -1 (preferGpu non-zero) or -2.
Halvard* GetBundleAdjuster(int preferGpu);
// Reserves adjuster storage when the GPU instance is preferred; positive
// numbers only.
void ReserveBundleMemory(int cameras, int points, int observations);

// Tests: every request gets this instance (null: none, as without the
// library) until the override is cleared.
void OverrideBundleAdjuster(Halvard* instance);
void ClearBundleAdjusterOverride();

}  // namespace marovane
