// The keypoint record the detector hands out: position, scale and
// orientation in input-image pixels, and the 128-byte descriptor. A plain
// value; the detector's caller owns the list.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tarnwick {

constexpr int kDescriptorLength = 128;

struct Keypoint {
  float row = 0.0f;
  float column = 0.0f;
  float scale = 0.0f;
  float orientation = 0.0f;  // radians, [-pi, pi)
  int octave = 0;            // 0 for the first octave the detector built
  int level = 0;             // scale level 1..3 within its octave
  std::array<uint8_t, kDescriptorLength> descriptor{};
  // Filled only when the detector is asked to keep the float values.
  std::vector<float> float_descriptor;
};

}  // namespace tarnwick
