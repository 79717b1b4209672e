// What describing keypoints on one image builds and may keep for the next
// call on the same image: the octaves of the scale space made so far, each
// with its gradient tiles computed so far, and the base of the next octave.
// Internal to the library.
#pragma once

#include <memory>
#include <vector>

#include "standins/quillon/quillon_detector.h"
#include "tarnwick/descriptor.h"
#include "tarnwick/image.h"
#include "tarnwick/scan_extrema.h"

namespace quillon {

struct DescribeOctave {
  tarnwick::Image g[tarnwick::kScalesPerOctave + 1];
  tarnwick::GradientTiles grad[tarnwick::kScalesPerOctave + 1];
  tarnwick::FloatArena arena{nullptr};  // the tiles' memory; freed before them
  bool last = false;                    // the image allows no smaller octave
};

struct DescribeCache {
  bool valid = false;
  int first_octave = 0;
  std::vector<std::unique_ptr<DescribeOctave>> octaves;
  tarnwick::Image next_base;
  bool exhausted = false;  // no octave after the last one built

  void Clear() {
    valid = false;
    octaves.clear();
    next_base = tarnwick::Image();
    exhausted = false;
  }
};

// DescribeKeypoints reusing and extending the cache (made anew when it was
// made for another first octave); the caller clears it for another image.
void DescribeKeypoints(const GreyImage& image, const DetectorOptions& options, const std::vector<float>& keys,
                       std::vector<float>* descriptors, DescribeCache* cache);

}  // namespace quillon
