// TEMPORARY: stands in for the library's shot and camera until their own
// header is merged; it carries only the fields the mesh and its importers fill.
// Delete it then and include the real one from mesh.h.
#pragma once

#include <qel/space/point3.h>

namespace qel {

class Matrix44f {
 public:
  Matrix44f() { SetIdentity(); }
  void SetIdentity() {
    for (int i = 0; i < 16; ++i) a_[i] = (i % 5 == 0) ? 1.f : 0.f;
  }
  float* operator[](int row) { return a_ + 4 * row; }
  const float* operator[](int row) const { return a_ + 4 * row; }
  float& ElementAt(int row, int col) { return a_[4 * row + col]; }
  float ElementAt(int row, int col) const { return a_[4 * row + col]; }

 private:
  float a_[16];
};

struct Point2f {
  float v[2] = {0, 0};
  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};

struct Point2i {
  int v[2] = {0, 0};
  int& operator[](int i) { return v[i]; }
  int operator[](int i) const { return v[i]; }
};

struct Camera {
  float FocalMm = 0;
  Point2i ViewportPx;
  Point2f PixelSizeMm;
  Point2f CenterPx;
  Point2f distortionCenterPx;
  float distortion[4] = {0, 0, 0, 0};
  int cameraType = 0;
};

struct Shot {
  Camera intrinsics;
  Matrix44f rotation;
  Point3f position;
};

}  // namespace qel
