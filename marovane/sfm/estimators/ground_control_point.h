// GroundControlPoint: one image position tied to world coordinates, an
// element of the workspace's control-point list. Plain value; the workspace
// owns the list and the reconstruction thread edits it.
#pragma once

#include <cstdint>

namespace marovane {

struct GroundControlPoint {
  int32_t image = -1;          // workspace image index
  int32_t hasCoordinates = 0;  // 1 when X, Y, Z were given
  // For one model: -1 the image has no camera there, 0 not shared, 1 another
  // control point of the model has exactly the same X, Y, Z.
  int32_t shared = 0;
  double x = 0, y = 0;  // pixel frame of the feature locations
  double X = 0, Y = 0, Z = 0;
};

}  // namespace marovane
