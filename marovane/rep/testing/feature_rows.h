// Test support: hand-made feature sets for the analyzer's images, and
// descriptors of a given similarity. Test code only.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "marovane/features/detection/basic_image.h"
#include "platform/random.h"

namespace marovane {

struct FeatureRow {
  float x, y, scale, orientation;
  std::vector<uint8_t> descriptor;  // 128 bytes
};

// A descriptor of length about 512 made from the seed (Rand15), spread over
// all bins so that no edge direction dominates.
inline std::vector<uint8_t> RandomDescriptor(uint32_t seed) {
  platform::SeedRand15(seed);
  std::vector<double> v(128);
  double n = 0;
  for (double& e : v) {
    e = 1 + platform::Rand15() % 100;
    n += e * e;
  }
  std::vector<uint8_t> d(128);
  for (int i = 0; i < 128; ++i) d[i] = static_cast<uint8_t>(std::min(255.0, std::floor(v[i] * 512 / std::sqrt(n) + 0.5)));
  return d;
}

// The image takes the rows as its features and the size as its own.
inline void SetFeatures(BasicImage& image, int width, int height, const std::vector<FeatureRow>& rows) {
  image.PhotoINFO::width = width;
  image.PhotoINFO::height = height;
  FeatureData fresh;
  fresh.Resize(static_cast<int>(rows.size()), 5, 128);
  for (size_t i = 0; i < rows.size(); ++i) {
    float* l = (*fresh.locations)[static_cast<int>(i)];
    l[0] = rows[i].x, l[1] = rows[i].y, l[2] = 0, l[3] = rows[i].scale, l[4] = rows[i].orientation;
    for (int k = 0; k < 128; ++k) (*fresh.descriptors)[static_cast<int>(i)][k] = rows[i].descriptor[k];
  }
  image.ReplaceFeatures(fresh);
}

}  // namespace marovane
