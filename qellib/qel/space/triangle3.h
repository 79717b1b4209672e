// Triangle measures the importers use to pick diagonals and mark faces: the
// unnormalised normal and a shape quality in [0, 1]. Pure functions; any thread.
#pragma once

#include <qel/space/point3.h>

namespace qel {

// (p1 - p0) x (p2 - p0), not normalised.
inline Point3f TriangleNormal(const Point3f& p0, const Point3f& p1, const Point3f& p2) {
  return (p1 - p0).cross(p2 - p0);
}

// 1 for an equilateral triangle, falling toward 0 as it degenerates; 0 when
// the (Heron) squared area is not positive.
inline float QualityRadii(const Point3f& p0, const Point3f& p1, const Point3f& p2) {
  const float a = Distance(p1, p0);
  const float b = Distance(p2, p0);
  const float c = Distance(p1, p2);
  const float s = (a + b + c) / 2;
  const float a2 = (a + c - s) * (s * (a + b - s)) * (b + c - s);
  if (a2 <= 0) return 0;
  return 8 * a2 / (s * c * (a * b));
}

}  // namespace qel
