// Axis-aligned box of three-double points for GPS areas and GPX bounds. It
// is empty while its maximum lies below its minimum on an axis; an empty box
// is minimum (1, 1, 1), maximum (-1, -1, -1). Plain value.
#pragma once

#include <qel/math/deprecated_matrix44.h>

struct GeoBox {
  qel::Point3d min{1, 1, 1};
  qel::Point3d max{-1, -1, -1};

  bool empty() const { return max[0] < min[0] || max[1] < min[1] || max[2] < min[2]; }
  qel::Point3d centre() const { return (min + max) * 0.5; }
};

// The first point sets both corners; later ones widen the box.
inline void extend_box(GeoBox& box, const qel::Point3d& p) {
  if (box.empty()) {
    box.min = p;
    box.max = p;
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (p[i] < box.min[i]) box.min[i] = p[i];
    if (p[i] > box.max[i]) box.max[i] = p[i];
  }
}

// The same rule on (longitude, latitude) pairs; z stays 0.
inline void extend_box_2d(GeoBox& box, double x, double y) { extend_box(box, qel::Point3d(x, y, 0)); }
