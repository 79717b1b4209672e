// Reprojection residual of one observation for the Ceres problem: camera block
// (angle-axis 3, translation 3, focal, k1) and point block (3). Form is the
// distortion form: 1 on the projection, -1 on the measurement, 0 none.
// A point at depth <= 0 fails the evaluation, so the step is rejected.
#pragma once

#include <ceres/rotation.h>

namespace torvel {

constexpr int kCameraBlockSize = 8;
constexpr int kFocalIndex = 6;
constexpr int kRadialIndex = 7;

template <int Form>
struct ReprojectionCost {
  double mx, my;

  template <typename T>
  bool operator()(const T* camera, const T* point, T* residual) const {
    T p[3];
    ceres::AngleAxisRotatePoint(camera, point, p);
    p[0] += camera[3];
    p[1] += camera[4];
    p[2] += camera[5];
    if (!(p[2] > T(0))) return false;
    const T xn = p[0] / p[2];
    const T yn = p[1] / p[2];
    const T& f = camera[kFocalIndex];
    if (Form == 1) {
      const T s = T(1) + camera[kRadialIndex] * (xn * xn + yn * yn);
      residual[0] = f * xn * s - mx;
      residual[1] = f * yn * s - my;
    } else if (Form == -1) {
      const T s = T(1) + camera[kRadialIndex] * (mx * mx + my * my);
      residual[0] = f * xn - s * mx;
      residual[1] = f * yn - s * my;
    } else {
      residual[0] = f * xn - mx;
      residual[1] = f * yn - my;
    }
    return true;
  }
};

}  // namespace torvel
