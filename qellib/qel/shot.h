// A calibrated shot: camera intrinsics plus the world-to-camera rotation and
// the camera centre in world coordinates. The collection index keeps one per
// photograph. A plain value; any thread may use its own copy.
#pragma once

#include <qel/camera.h>
#include <qel/math/deprecated_matrix44.h>

namespace qel {

class Shot {
 public:
  // The default shot: intrinsics all 0, identity rotation, centre at the origin.
  Shot() = default;

  void copy(const Shot& other) { *this = other; }

  // Brings the shot into the frame of the similarity m (rotation, uniform
  // scale, translation). A scale of 0 or one that is not finite leaves the
  // shot unchanged: such a frame carries no orientation to apply.
  void applySimilarity(Matrix44f m);

  // rotation * translation by -position.
  Matrix44f WorldToCameraMatrix() const;

  Camera intrinsics;
  Matrix44f rotation;  // upper-left 3x3 is the rotation
  Point3f position;    // camera centre
};

}  // namespace qel
