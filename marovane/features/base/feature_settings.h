// Process-wide detection and matching settings: the values the detector driver,
// the GPU library wrapper, the matchers, RANSAC and the worker pools read.
// One instance per process (GetFeatureSettings); vi.var loading fills it, viewer
// commands and workers may change single fields, so the numbers are atomics.
#pragma once

#include <atomic>
#include <string>

namespace marovane {

struct FeatureSettings {
  // Detection mode as configured (vi.var "param_use_quillon"); applied through
  // SetDetectionMode, which may refuse a GPU mode without an adapter.
  std::atomic<int> configuredDetectionMode{1};
  // Arguments of the GPU detector in mode 3, at most 255 characters.
  std::string customDetectorParams = "-fo -1 -v 0 -tc2 7680";
  // 0 GPU matching off, 1 GLSL, 2 or more CUDA.
  std::atomic<int> matcherModeSetting{1};
  std::atomic<int> cpuMatchThreadCount{2};
  // Descriptors per image used in matching.
  std::atomic<int> gpuMatchMaxFeatures{8192};
  // Feature limit of a GPU matcher when it is created.
  std::atomic<int> matcherMaxFeatures{4096};
  std::atomic<double> siftMaxDist{0.7};
  std::atomic<double> siftMaxDistRatio{0.8};
  std::atomic<int> mutualBestMatch{1};
  std::atomic<int> noStationaryPoints{0};
  std::atomic<double> ransacFThreshold{2.0};
  std::atomic<double> ransacHThreshold{4.0};
  std::atomic<int> ransacMaxSample{1000};
  // Iterations RANSAC may take: 300 until vi.var has been read, then
  // max(ransacMaxSample, 100).
  std::atomic<int> ransacIterationCap{300};
  std::atomic<int> asynchronousWrite{0};
};

FeatureSettings& GetFeatureSettings();

}  // namespace marovane
