/*
 * Defines the shared matching settings with their defaults and the GPU hooks as null, so callers
 * must test a hook before calling it.
 */
#include "marovane/features/base/matching_settings.h"

namespace marovane {

std::atomic<float> EssentialRatioThreshold{0.75f};
std::atomic<float> PoseErrorThreshold{50.0f};
std::atomic<int> PoseAmbiguityCheck{0};

bool (*GpuMatcherActive)() = nullptr;
int (*GpuMatch)(int, int, const uint8_t*, const uint8_t*, int, int32_t*, float, float) = nullptr;
void (*GpuMatcherReleaseOnThread)() = nullptr;
int (*GpuGuidedMatchHook)(int, int, const uint8_t*, const uint8_t*, const float*, const float*, int,
                          const double*, float, const float*, float, float, float, int, int32_t*) = nullptr;

LooseThresholds::LooseThresholds() {
  EssentialRatioThreshold = 0.01f;
  PoseErrorThreshold = 10000.0f;
}

LooseThresholds::~LooseThresholds() {
  // Writes the fixed defaults, not values saved at construction, so the lifetimes of two objects
  // must not overlap.
  EssentialRatioThreshold = 0.75f;
  PoseErrorThreshold = 50.0f;
}

}  // namespace marovane
