#include "reprojection_cost.h"

#include <cmath>

namespace torvel {

void CameraCache::Update(const double* w) {
  const double theta2 = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
  const double theta = std::sqrt(theta2);
  // R = I + a [w]x + b [w]x^2, J = I + b [w]x + c [w]x^2
  double a, b, c;
  if (theta2 > 1e-4) {
    a = std::sin(theta) / theta;
    b = (1.0 - std::cos(theta)) / theta2;
    c = (theta - std::sin(theta)) / (theta2 * theta);
  } else {
    const double theta4 = theta2 * theta2;
    a = 1.0 - theta2 / 6.0 + theta4 / 120.0;
    b = 0.5 - theta2 / 24.0 + theta4 / 720.0;
    c = 1.0 / 6.0 - theta2 / 120.0 + theta4 / 5040.0;
  }
  const double K[9] = {0, -w[2], w[1], w[2], 0, -w[0], -w[1], w[0], 0};
  double K2[9];
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      K2[3 * r + k] = K[3 * r] * K[k] + K[3 * r + 1] * K[3 + k] + K[3 * r + 2] * K[6 + k];
    }
  }
  for (int e = 0; e < 9; ++e) {
    const double identity = (e % 4 == 0) ? 1.0 : 0.0;
    R[e] = identity + a * K[e] + b * K2[e];
    J[e] = identity + b * K[e] + c * K2[e];
  }
}

bool ReprojectionCost::Evaluate(double const* const* parameters, double* residuals,
                                double** jacobians) const {
  const double* cam = parameters[0];
  const double* X = parameters[1];
  const double* R = cache_->R;
  const double q[3] = {R[0] * X[0] + R[1] * X[1] + R[2] * X[2],
                       R[3] * X[0] + R[4] * X[1] + R[5] * X[2],
                       R[6] * X[0] + R[7] * X[1] + R[8] * X[2]};
  const double px = q[0] + cam[3], py = q[1] + cam[4], pz = q[2] + cam[5];
  if (!(pz > 0.0)) return false;
  const double iz = 1.0 / pz;
  const double xn = px * iz, yn = py * iz;
  const double f = cam[kFocalIndex], k1 = cam[kRadialIndex];

  // dr/d(xn, yn) as a 2x2, and the derivatives by focal and k1.
  double A[4], df[2], dk[2];
  if (form_ == 1) {
    const double g = xn * xn + yn * yn, s = 1.0 + k1 * g;
    residuals[0] = f * xn * s - mx_;
    residuals[1] = f * yn * s - my_;
    A[0] = f * (s + 2.0 * k1 * xn * xn);
    A[1] = f * 2.0 * k1 * xn * yn;
    A[2] = A[1];
    A[3] = f * (s + 2.0 * k1 * yn * yn);
    df[0] = xn * s;
    df[1] = yn * s;
    dk[0] = f * xn * g;
    dk[1] = f * yn * g;
  } else if (form_ == -1) {
    // The difference e = f x - s m of projection and corrected measurement
    // is taken back into pixels of the measurement through the inverse of
    // the correction's derivative at m, B = (I - c m m^T) / s with
    // c = 2 k1 / (1 + 3 k1 |m|^2): r = B e. Compared in corrected units, a
    // smaller correction would shrink the measurement noise itself, and k1
    // with focal lengths and depths would drift to shrink the image rather
    // than fit it.
    const double h = mx_ * mx_ + my_ * my_;
    const double s = 1.0 + k1 * h, t = 1.0 + 3.0 * k1 * h;
    if (!(s > 0.0) || !(t > 0.0)) return false;
    const double c = 2.0 * k1 / t;
    const double B[4] = {(1.0 - c * mx_ * mx_) / s, -c * mx_ * my_ / s, -c * mx_ * my_ / s,
                         (1.0 - c * my_ * my_) / s};
    const double e[2] = {f * xn - s * mx_, f * yn - s * my_};
    residuals[0] = B[0] * e[0] + B[1] * e[1];
    residuals[1] = B[2] * e[0] + B[3] * e[1];
    for (int k = 0; k < 4; ++k) A[k] = f * B[k];
    df[0] = B[0] * xn + B[1] * yn;
    df[1] = B[2] * xn + B[3] * yn;
    // dB/dk1 = -(dc/dk1) m m^T / s - h B / s, de/dk1 = -h m.
    const double dc = 2.0 / (t * t), me = mx_ * e[0] + my_ * e[1];
    const double Bm[2] = {B[0] * mx_ + B[1] * my_, B[2] * mx_ + B[3] * my_};
    dk[0] = -dc / s * mx_ * me - h / s * residuals[0] - h * Bm[0];
    dk[1] = -dc / s * my_ * me - h / s * residuals[1] - h * Bm[1];
  } else {
    residuals[0] = f * xn - mx_;
    residuals[1] = f * yn - my_;
    A[0] = f;
    A[1] = A[2] = 0.0;
    A[3] = f;
    df[0] = xn;
    df[1] = yn;
    dk[0] = dk[1] = 0.0;
  }
  if (!jacobians) return true;

  // dr/dp = A * d(xn, yn)/dp with d(xn)/dp = (1, 0, -xn) / z, d(yn)/dp = (0, 1, -yn) / z.
  const double D[6] = {A[0] * iz, A[1] * iz, -(A[0] * xn + A[1] * yn) * iz,
                       A[2] * iz, A[3] * iz, -(A[2] * xn + A[3] * yn) * iz};
  if (jacobians[0]) {
    double* Jc = jacobians[0];
    const double* Jl = cache_->J;
    // -[q]x * Jl
    const double Q[9] = {0, q[2], -q[1], -q[2], 0, q[0], q[1], -q[0], 0};
    double M[9];
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        M[3 * r + k] = Q[3 * r] * Jl[k] + Q[3 * r + 1] * Jl[3 + k] + Q[3 * r + 2] * Jl[6 + k];
      }
    }
    for (int r = 0; r < 2; ++r) {
      const double* d = D + 3 * r;
      double* row = Jc + kCameraBlockSize * r;
      for (int k = 0; k < 3; ++k) row[k] = d[0] * M[k] + d[1] * M[3 + k] + d[2] * M[6 + k];
      row[3] = d[0];
      row[4] = d[1];
      row[5] = d[2];
      row[kFocalIndex] = focalHeld_ ? 0.0 : df[r];
      row[kRadialIndex] = radialHeld_ ? 0.0 : dk[r];
      row[8] = 0.0;
    }
  }
  if (jacobians[1]) {
    double* Jp = jacobians[1];
    for (int r = 0; r < 2; ++r) {
      const double* d = D + 3 * r;
      for (int k = 0; k < 3; ++k) Jp[3 * r + k] = d[0] * R[k] + d[1] * R[3 + k] + d[2] * R[6 + k];
    }
  }
  return true;
}

}  // namespace torvel
