// The extent of the rectified image: the photo's corners mapped by the
// inverse rectification, clipped where a corner falls behind the camera,
// as offsets from the photo's own edges (kept in double; the caller checks
// the size before it becomes an int).
#pragma once

#include <array>
#include <vector>

namespace marovane {

struct WarpedBounds {
  double left = 0, right = 0;  // x extent [left, W + right]
  double top = 0, bottom = 0;  // y extent [top, H + bottom]
};

WarpedBounds ComputeWarpedBounds(const double* rectify_h_inv, int width, int height,
                                 const std::vector<std::array<float, 3>>& vanishing_points);

// Sides of a rectified image beyond these are refused (as under 32 px).
constexpr double kMaxRectifiedSide = 16384;
constexpr double kMaxRectifiedPixels = 40e6;
constexpr double kMinRectifiedSide = 32;

}  // namespace marovane
