// Reprojection residual of one observation with analytic derivatives.
// Camera block: angle-axis (3), translation (3), focal, k1, one spare entry
// that keeps the block at nine values (a size the Schur elimination has a
// fixed-size kernel for); point block: X, Y, Z. The rotation and its left
// Jacobian come from a per-camera cache refreshed before every evaluation.
// Held entries get zero derivative columns, so their steps are exactly zero.
// A point at depth <= 0 fails the evaluation, so the step is rejected.
#pragma once

#include <ceres/sized_cost_function.h>

namespace torvel {

constexpr int kCameraBlockSize = 9;
constexpr int kFocalIndex = 6;
constexpr int kRadialIndex = 7;

struct CameraCache {
  double R[9];  // rotation of the block's angle-axis, row by row
  double J[9];  // left Jacobian: d(R X)/d(angle-axis) = -[R X]x J
  void Update(const double* angleAxis);
};

class ReprojectionCost final : public ceres::SizedCostFunction<2, kCameraBlockSize, 3> {
 public:
  // form: 1 distortion of the projection, -1 of the measurement, 0 none.
  ReprojectionCost(const CameraCache* cache, int form, bool focalHeld, bool radialHeld, double mx,
                   double my)
      : cache_(cache), form_(form), focalHeld_(focalHeld), radialHeld_(radialHeld), mx_(mx),
        my_(my) {}

  bool Evaluate(double const* const* parameters, double* residuals,
                double** jacobians) const override;

 private:
  const CameraCache* cache_;
  int form_;
  bool focalHeld_, radialHeld_;
  double mx_, my_;
};

}  // namespace torvel
