// ModelPoint: one 3D point (track) of a model, a plain record kept by the
// model in a list indexed by point id (slot 0 is never used). ConflictList:
// up to five points that claim the same feature. Both are values owned by
// the model; the reconstruction thread writes them, the renderer reads points.
#pragma once

#include <cstdint>

namespace marovane {

// How a point changed in the current reconstruction step.
enum PointState : int32_t { kPointSettled = 0, kPointExtended = 1, kPointNew = 2 };

// The projections count of a point slot that holds no point, and of a point
// found in conflict; any other count is the number of observing cameras.
constexpr int32_t kFreePointSlot = 0;
constexpr int32_t kConflictingPoint = 1;

struct ModelPoint {
  int32_t image1 = 0;       // the camera the point was created from
  int32_t image2 = 0;       // the second observing camera
  int32_t projections = kFreePointSlot;
  int32_t state = kPointSettled;  // a PointState; extended also when merged
  double x = 0, y = 0, z = 0;
  uint8_t r = 0, g = 0, b = 0;
  int32_t confirmed = 0;  // confirmed by the last bundle update
};

struct ConflictList {
  static constexpr int kMaxIds = 5;
  int32_t count = 0;           // entries in use, emptied ones included
  int32_t ids[kMaxIds] = {};   // point ids; 0 marks an emptied entry
};

}  // namespace marovane
