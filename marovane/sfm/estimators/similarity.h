// The similarity Y = s·R·X + t of a point (R row-major 3 x 3), written once
// for geo-registration, whole-model transforms and cameras. Y may be X.
#pragma once

namespace marovane {

inline void MapSimilarity(double s, const double* R, const double* t, const double* X, double* Y) {
  double out[3];
  for (int r = 0; r < 3; ++r) out[r] = s * (R[3 * r] * X[0] + R[3 * r + 1] * X[1] + R[3 * r + 2] * X[2]) + t[r];
  for (int r = 0; r < 3; ++r) Y[r] = out[r];
}

}  // namespace marovane
