// Test support: a second photograph of FAC-H's facade, shifted by one
// window and rescaled, for matching the repetitions of two photographs.
// Header only, for test programs and benchmarks.
#pragma once

#include <array>

#include "marovane/rep/testing/facade_fixtures.h"

namespace marovane {
namespace facade {

struct ShiftedCopy {
  Photo photo;
  std::array<double, 9> h;  // photo = h facade
};

inline std::array<double, 9> Multiply(const std::array<double, 9>& a, const std::array<double, 9>& b) {
  std::array<double, 9> out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
  }
  return out;
}

// The facade one window to the left in FAC-H's view, the photo 0.85 times
// as large and moved by (60, 50).
inline ShiftedCopy MakeShiftedCopy(const Grey& facade, const WarpedFacade& original, int width, int height) {
  const std::array<double, 9> shift = {1, 0, -kIntervalX, 0, 1, 0, 0, 0, 1};
  const std::array<double, 9> scale = {0.85, 0, 60, 0, 0.85, 50, 0, 0, 1};
  ShiftedCopy c;
  c.h = Multiply(scale, Multiply(original.h, shift));
  c.photo = Render(facade, width, height, {c.h}, [](int) { return 0; });
  return c;
}

}  // namespace facade
}  // namespace marovane
