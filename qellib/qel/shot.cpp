/*
 * Moves a shot by a similarity and builds its world-to-camera matrix.
 */
#include <qel/shot.h>

#include <cmath>

namespace qel {

void Shot::applySimilarity(Matrix44f m) {
  Matrix44f linear = m;
  linear.ElementAt(0, 3) = 0;
  linear.ElementAt(1, 3) = 0;
  linear.ElementAt(2, 3) = 0;
  // Each row of a uniformly scaled rotation has the scale as its length, so row 0 is enough.
  const float s = linear.GetRow3(0).norm();
  if (!(s > 0) || !std::isfinite(s)) return;
  position = m * position;
  rotation = (rotation * linear.transposed()) * (1.0f / s);
}

Matrix44f Shot::WorldToCameraMatrix() const {
  Matrix44f translate;
  translate.ElementAt(0, 3) = -position[0];
  translate.ElementAt(1, 3) = -position[1];
  translate.ElementAt(2, 3) = -position[2];
  return rotation * translate;
}

}  // namespace qel
