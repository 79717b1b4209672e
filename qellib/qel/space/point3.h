// Distance and angle of the library's three-float points, as the importers
// use them. Pure functions; any thread.
#pragma once

#include <qel/math/deprecated_matrix44.h>

#include <cmath>

namespace qel {

inline float Distance(const Point3f& p, const Point3f& q) { return (p - q).norm(); }

// Angle between two vectors in radians; -1 when either has length 0.
inline float Angle(const Point3f& a, const Point3f& b) {
  const float w = a.norm() * b.norm();
  if (w == 0) return -1;
  float t = a.dot(b) / w;
  if (t > 1) t = 1;
  if (t < -1) t = -1;
  return std::acos(t);
}

}  // namespace qel
