// Axis-aligned box of floats, the mesh's bounding box. It is null when any
// component of max is below the same component of min. Plain value; any thread.
#pragma once

#include <qel/space/point3.h>

namespace qel {

class Box3f {
 public:
  Box3f() { SetNull(); }

  // The null box the library writes: min (1, 1, 1), max (-1, -1, -1).
  void SetNull() {
    min = Point3f(1, 1, 1);
    max = Point3f(-1, -1, -1);
  }
  bool IsNull() const { return max[0] < min[0] || max[1] < min[1] || max[2] < min[2]; }

  void Add(const Point3f& p) {
    if (IsNull()) {
      min = p;
      max = p;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      if (p[i] < min[i]) min[i] = p[i];
      if (p[i] > max[i]) max[i] = p[i];
    }
  }

  Point3f min;
  Point3f max;
};

}  // namespace qel
