// Process-wide settings of putative matching, geometric verification and
// match-record writing. The vi.var reader and the viewer's toggles write
// them while matching workers may be reading them, so each is an atomic.
#pragma once

#include <atomic>
#include <cstdint>

// Largest angle (radians) of an accepted best descriptor match.
extern std::atomic<double> SiftMaxDistance;           // 0.7
// The best angle must be below this times the second-best angle.
extern std::atomic<double> SiftMaxDistanceRatio;      // 0.8
// 1: keep only mutual best matches.
extern std::atomic<int> MatchMutualBestOnly;          // 1
// 1: drop matches that hardly move between two images of the same width.
extern std::atomic<int> NoStationaryPoints;           // 0
// Descriptors read per image for matching.
extern std::atomic<int> MatchMaxFeatures;             // 8192
// Sampson threshold of verification, pixels squared.
extern std::atomic<double> RansacFThreshold;          // 2.0
// Symmetric transfer threshold of the H transfer inliers, pixels squared.
extern std::atomic<double> RansacHThreshold;          // 4.0
// Most RANSAC iterations: 300 until vi.var is read, then
// max(param_ransac_max_sample, 100) (SetRansacMaxSample).
extern std::atomic<int> RansacIterationCap;
void SetRansacMaxSample(int value);
// 1: pair records are written by the background record saver.
extern std::atomic<int> AsynchronousWrite;            // 0

// Thresholds of the relative pose; the manual-update commands loosen them
// for their run (LooseThresholds).
extern std::atomic<float> EssentialRatioThreshold;    // 0.75
extern std::atomic<float> PoseErrorThreshold;         // 50.0
// On: a second acceptable pose candidate makes the pose fail.
extern std::atomic<int> PoseAmbiguityCheck;           // 0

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
// Releases the GPU matcher owned by the calling thread (its context belongs
// to the worker that used it).
extern void (*GpuMatcherReleaseOnThread)();
