// Reprojection residual of one observation with analytic derivatives.
// Camera block: angle-axis (3), translation (3), focal, k1, one spare entry
// that always stays put; point block: X, Y, Z. The rotation and its left
// Jacobian come from a per-camera cache refreshed before every evaluation.
// Held entries get zero derivative columns, so their steps are exactly zero.
// A point at depth <= 0 fails the evaluation, so the step is rejected.
#pragma once

namespace torvel {

constexpr int kCameraBlockSize = 9;
constexpr int kFocalIndex = 6;
constexpr int kRadialIndex = 7;

struct CameraCache {
  double R[9];  // rotation of the block's angle-axis, row by row
  double J[9];  // left Jacobian: d(R X)/d(angle-axis) = -[R X]x J
  void Update(const double* angleAxis);
};

class ReprojectionCost {
 public:
  // form: 1 distortion of the projection, -1 correction of the measurement
  // m by s = 1 + k1 |m|^2, the residual f x - s m taken back into pixels of
  // m; 0 none.
  ReprojectionCost(const CameraCache* cache, int form, bool focalHeld, bool radialHeld, double mx,
                   double my)
      : cache_(cache), form_(form), focalHeld_(focalHeld), radialHeld_(radialHeld), mx_(mx),
        my_(my) {}

  // parameters: camera, point; jacobians (may be null): 2 x 9 and 2 x 3, row-major.
  bool Evaluate(double const* const* parameters, double* residuals, double** jacobians) const;

 private:
  const CameraCache* cache_;
  int form_;
  bool focalHeld_, radialHeld_;
  double mx_, my_;
};

}  // namespace torvel
