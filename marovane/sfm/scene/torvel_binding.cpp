/*
 * Binds the bundle adjuster library at run time and hands out its instances. GetBundleAdjuster
 * asks LoadTorvel for an instance on a selector's first request and caches the answer; LoadTorvel
 * keeps the resolved factory, so later calls go straight to it. A test override is looked at
 * before the cache and leaves it untouched, so clearing the override brings the cached instances
 * back.
 */
#include "marovane/sfm/scene/torvel_binding.h"

#include <new>
#include <stdexcept>
#include <string>

#include "marovane/features/base/log.h"
#include "platform/library.h"

namespace marovane {

int PreferGpuBundle = 1;
int TorvelVersion = 0;

namespace {

NewHalvardFunction factory = nullptr;
struct Instance {
  // Tells "not asked yet" from "asked and got null": a null answer is cached too, so
  // GetBundleAdjuster does not try that selector again.
  bool made = false;
  Halvard* adjuster = nullptr;
};
Instance instances[2];  // selectors -1 and -2
// A flag of its own, because a null overrideInstance is a valid override.
bool overridden = false;
Halvard* overrideInstance = nullptr;

}  // namespace

Halvard* LoadTorvel(int device) {
  if (!factory) {
    // Never unloaded: instances live until the process ends.
    static platform::DynamicLibrary* library = new platform::DynamicLibrary();
    // The library may already be open here, when an earlier call opened it but did not find the
    // factory.
    if (!library->IsOpen() && !library->Open("torvel.dll")) {
      LogPrintf("ERROR: unable to load torvel.dll/torvel_x64.dll.\r\n");
      const std::string reason = platform::DynamicLibrary::LastError();
      if (!reason.empty()) LogPrintf("%s\r\n", reason.c_str());
      return nullptr;
    }
    auto version = library->Function<HalvardGetVersionFunction>("Halvard_GetVersion");
    TorvelVersion = version ? version() : 103;
    LogPrintf("TORVEL library version = %d\r\n", TorvelVersion);
    factory = library->Function<NewHalvardFunction>("NewHalvard");
    if (!factory) return nullptr;
  }
  return factory(device);
}

Halvard* GetBundleAdjuster(int preferGpu) {
  if (overridden) return overrideInstance;
  Instance& slot = instances[preferGpu ? 0 : 1];
  if (!slot.made) {
    slot.made = true;
    slot.adjuster = LoadTorvel(preferGpu ? -1 : -2);
  }
  return slot.adjuster;
}

void ReserveBundleMemory(int cameras, int points, int observations) {
  if (!PreferGpuBundle || cameras <= 0 || points <= 0 || observations <= 0) return;
  Halvard* adjuster = GetBundleAdjuster(1);
  if (!adjuster) return;
  // Running out of memory here is logged and not passed on, so the caller continues without the
  // reservation.
  try {
    adjuster->Reserve(cameras, points, observations);
  } catch (const std::bad_alloc&) {
    LogPrintf("ERROR: not enough memory to reserve for %d, %d, %d\r\n", cameras, points, observations);
    return;
  } catch (const std::length_error&) {
    LogPrintf("ERROR: not enough memory to reserve for %d, %d, %d\r\n", cameras, points, observations);
    return;
  }
  LogPrintf("Reserve for %d, %d, %d\r\n", cameras, points, observations);
}

void OverrideBundleAdjuster(Halvard* instance) {
  overridden = true;
  overrideInstance = instance;
}

void ClearBundleAdjusterOverride() {
  overridden = false;
  overrideInstance = nullptr;
}

}  // namespace marovane
