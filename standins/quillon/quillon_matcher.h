// The matcher of our feature library: descriptor dot products with the
// engine's SIMD kernel, then the engine's CPU matching rule (best of a row
// below an angle and a ratio of the second best, optionally mutual best).
// The table is computed in blocks of rows, several blocks at once, so no
// full table is held. One thread uses an object at a time; the blocks run
// on the matcher's own worker pool, started at the first call that needs it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "marovane/features/detection/quillon_interface.h"
#include "platform/worker_pool.h"

namespace quillon {

// The best and second-best dot product of one row or column, in scan order:
// a value above the best makes the best the second; a value equal to the
// best becomes the second; values <= 0 are never a best.
struct LineBest {
  int32_t best = 0;
  int32_t second = 0;
  int index = -1;
  void Take(int32_t value, int at) {
    if (value > best) {
      second = best;
      best = value;
      index = at;
    } else if (value > second) {
      second = value;
    }
  }
  // The result of scanning this line's values and then later's.
  void Merge(const LineBest& later);
  // The accepted index, or -1.
  int Accepted(float distance_max, float ratio_max) const;
};

class CpuMatcher : public Matcher {
 public:
  explicit CpuMatcher(int max_features) : max_features_(max_features) {}
  int CheckContext() override { return 1; }
  void SetMode(int) override {}
  void SetMaxFeatures(int n) override { max_features_ = n; }
  void Destroy(int) override {
    if (!owned_by_detector_) delete this;
  }
  void SetDescriptors(int image, int count, const uint8_t* descriptors, int flag) override;
  int Match(int max_matches, int32_t (*pairs)[2], float distance_max, float ratio_max, int mutual_best) override;
  void SetLocations(int image, const float* rows, int gap) override;
  int GuidedMatch(int max_matches, int32_t (*pairs)[2], const float* H, const float* F, float distance_max,
                  float ratio_max, float h_max, float f_max, int mutual_best) override;

  // A remote detector's matcher is a part of it and goes with it.
  void set_owned_by_detector() { owned_by_detector_ = true; }
  ~CpuMatcher() override = default;

 private:
  int Select(const std::vector<LineBest>& rows, const std::vector<LineBest>& columns, int max_matches,
             int32_t (*pairs)[2], float distance_max, float ratio_max, int mutual_best) const;
  // The pool for this many workers; none for one.
  platform::WorkerPool* Pool(int workers);

  int max_features_;
  bool owned_by_detector_ = false;
  std::vector<uint8_t> descriptors_[2];
  int counts_[2] = {0, 0};
  std::vector<float> locations_[2];  // x, y per feature
  std::unique_ptr<platform::WorkerPool> pool_;
};

}  // namespace quillon
