/*
 * Defines the process-wide settings with their starting values, and the GPU matcher hooks as null
 * pointers until a library wrapper installs them.
 */
#include "marovane/features/matching_settings.h"

#include <algorithm>

std::atomic<double> SiftMaxDistance{0.7};
std::atomic<double> SiftMaxDistanceRatio{0.8};
std::atomic<int> MatchMutualBestOnly{1};
std::atomic<int> NoStationaryPoints{0};
std::atomic<int> MatchMaxFeatures{8192};
std::atomic<double> RansacFThreshold{2.0};
std::atomic<double> RansacHThreshold{4.0};
std::atomic<int> RansacIterationCap{300};
std::atomic<int> AsynchronousWrite{0};
std::atomic<float> EssentialRatioThreshold{0.75f};
std::atomic<float> PoseErrorThreshold{50.0f};
std::atomic<int> PoseAmbiguityCheck{0};

bool (*GpuMatcherActive)() = nullptr;
int (*GpuMatch)(int, int, const uint8_t*, const uint8_t*, int, int32_t*, float, float) = nullptr;
void (*GpuMatcherReleaseOnThread)() = nullptr;

// Values below 100 are raised to it: 40 gives 100, 500 stays 500.
void SetRansacMaxSample(int value) { RansacIterationCap = std::max(value, 100); }

LooseThresholds::LooseThresholds() {
  EssentialRatioThreshold = 0.01f;
  PoseErrorThreshold = 10000.0f;
}

// Writes fixed numbers rather than saved ones, so they must stay equal to the initial values
// above.
LooseThresholds::~LooseThresholds() {
  EssentialRatioThreshold = 0.75f;
  PoseErrorThreshold = 50.0f;
}
