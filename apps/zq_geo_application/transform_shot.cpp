/*
 * Moves a shot by normalising the matrix, mapping the position through all of it, then turning the
 * rotation by what remains once scale and translation are removed.
 */
#include "apps/zq_geo_application/transform_shot.h"

#include <qel/math/matrix44_lu.h>

#include <cmath>

qel::Shot transform_shot(qel::Shot shot, qel::Matrix44f m) {
  m = m * (1.0f / m.ElementAt(3, 3));
  m.ElementAt(3, 3) = 1;
  const float s = std::pow(qel::matrix44_determinant(m), 0.3333333432674408f);
  shot.position = m * shot.position;
  qel::Matrix44f n = m * (1.0f / s);
  n.ElementAt(0, 3) = 0;
  n.ElementAt(1, 3) = 0;
  n.ElementAt(2, 3) = 0;
  n.ElementAt(3, 3) = 1;
  // For a pure rotation the transpose is the inverse, so it cancels the turn applied to the world.
  shot.rotation = shot.rotation * n.transposed();
  return shot;
}

qel::Matrix44f geo_transform_float(const qel::Matrix44d& m) { return qel::Matrix44f(m); }
