// Process-wide settings of verification that vi.var does not carry (the pose
// thresholds, loosened by the manual-update commands, and the ambiguity
// switch of the viewer), and the hooks of the GPU matcher. Matching workers
// read them while other threads may change them, so each is an atomic. The
// vi.var settings of matching live in FeatureSettings.
#pragma once

#include <atomic>
#include <cstdint>

namespace marovane {

// The second singular value of E must exceed this times the largest.
extern std::atomic<float> EssentialRatioThreshold;  // 0.75
// A pose candidate's mean squared reprojection error must stay below this.
extern std::atomic<float> PoseErrorThreshold;       // 50.0
// On: a second acceptable pose candidate makes the pose fail.
extern std::atomic<int> PoseAmbiguityCheck;         // 0

// Sets the loose pose thresholds (0.01 and 10000) for its lifetime and puts
// back 0.75 and 50 afterwards.
class LooseThresholds {
 public:
  LooseThresholds();
  ~LooseThresholds();
  LooseThresholds(const LooseThresholds&) = delete;
  LooseThresholds& operator=(const LooseThresholds&) = delete;
};

// The GPU matcher of the feature library, when it is loaded: the library
// wrapper installs these. GpuMatcherActive says whether the GPU adapter and
// matcher mode permit it; GpuMatch returns the number of (first, second)
// index pairs written (at most maxMatches).
extern bool (*GpuMatcherActive)();
extern int (*GpuMatch)(int count1, int count2, const uint8_t* descriptors1,
                       const uint8_t* descriptors2, int maxMatches, int32_t* pairs,
                       float maxDistance, float ratio);
// The guided matcher of the library (GpuGuidedMatch), null until installed.
extern int (*GpuGuidedMatchHook)(int count1, int count2, const uint8_t* descriptors1,
                                 const uint8_t* descriptors2, const float* locations1,
                                 const float* locations2, int gap, const double* H, float hThreshold,
                                 const float* F, float fThreshold, float maxDistance, float ratio,
                                 int maxMatches, int32_t* pairs);
// Releases the GPU matcher owned by the calling thread (its context belongs
// to the worker that used it).
extern void (*GpuMatcherReleaseOnThread)();

}  // namespace marovane
