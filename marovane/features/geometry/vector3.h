// Three-vectors as double[3].
#pragma once

namespace marovane {

// Scalar and cross products on caller-owned double[3] arrays.
inline double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// out must not overlap a or b, whose elements are still read after out[0] is written.
inline void Cross3(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace marovane
