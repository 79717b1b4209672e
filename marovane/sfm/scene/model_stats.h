// ModelStats: the counters, flags and per-image candidate tables of one model.
// The model owns it by value. The reconstruction thread changes everything;
// the render thread reads only busy, so that one is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace marovane {

struct ModelStats {
  // 1 while the point tables are being reallocated; the viewer skips the model.
  std::atomic<int32_t> busy{0};
  int32_t newPoints = 0;
  int32_t newProjections = 0;
  int32_t merges = 0;
  // Per image: 2 when it has a strong pair with a camera of the model, else 0.
  std::vector<int32_t> imageStatus;
  // Per image: the feature status table of an unregistered image (one entry
  // per feature), taken over as its feature-to-point table when it joins.
  std::vector<std::unique_ptr<int32_t[]>> featureStatus;
  int32_t memoryWarned = 0;
  int32_t allocFailed = 0;  // from now on no point can be created
  int32_t fullPassCameras = 0;
  int32_t fullPassStartCameras = 0;

  // Zeroes the counters and flags; the lists stay.
  void Reset();
  // A growth phase starts: the image status and feature status tables go,
  // so that the next choice of an image rebuilds them.
  void Start();
};

}  // namespace marovane
