/*
 * Recovers 3-D points from their image positions in two or more views by solving a homogeneous
 * linear system. Each measurement is corrected for radial distortion if coefficients are given,
 * then ViewRows turns it into two equations; the approximate null vector of all rows, divided by
 * its last element, is the point. TriangulateWithPose runs the two-view case over point lists with
 * the first camera at the origin, and MeanReprojectionError scores such points against their
 * measurements.
 */
#include "marovane/features/geometry/triangulation.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/polynomial_roots.h"

namespace marovane {

namespace {

// The measurement corrected for radial distortion (step 2 of the
// triangulation), in place.
void CorrectMeasurement(double* m, double f, const double* k, int mode) {
  // A nonzero mode divides the radius by f and inverts the one-coefficient model, ignoring k[1].
  // Mode 0 applies the factor 1 + k1 r^2 + k2 r^4 directly, with r in the units of m and f unused.
  if (mode != 0) {
    const double radius = std::sqrt(m[0] * m[0] + m[1] * m[1]) / f;
    // At the centre the scale would be 0 / 0, and there is nothing to move.
    if (radius == 0.0) return;
    const double scale = InvertRadialDistortion(radius, k[0]) / radius;
    m[0] *= scale;
    m[1] *= scale;
  } else {
    const double r2 = m[0] * m[0] + m[1] * m[1];
    const double scale = 1.0 + k[0] * r2 + k[1] * r2 * r2;
    m[0] *= scale;
    m[1] *= scale;
  }
}

// Two rows of the linear system for one view.
void ViewRows(const double* m, const double* P, double f, double* rows) {
  for (int c = 0; c < 4; ++c) {
    // From x = (row 0 of P) X / (row 2 of P) X follows (x row 2 - row 0) X = 0. Dividing by f
    // keeps views with different focal lengths on a comparable scale.
    rows[c] = (m[0] * P[8 + c] - P[c]) / f;
    rows[4 + c] = (m[1] * P[8 + c] - P[4 + c]) / f;
  }
}

void PoseCamera(const double* R, const double* t, double* P2) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) P2[4 * r + c] = R[3 * r + c];
    P2[4 * r + 3] = t[r];
  }
}

constexpr double kIdentityCamera[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

}  // namespace

int TriangulateTwoViewPoint(const double* x1, const double* x2, const double* P1,
                            const double* P2, double* X, float f1, float f2,
                            const double* distortion1, const double* distortion2, int mode) {
  double m1[2] = {x1[0], x1[1]}, m2[2] = {x2[0], x2[1]};
  if (distortion1 && distortion2) {
    CorrectMeasurement(m1, f1, distortion1, mode);
    CorrectMeasurement(m2, f2, distortion2, mode);
  }
  double A[16], vt[16], s[4];
  ViewRows(m1, P1, f1, A);
  ViewRows(m2, P2, f2, A + 8);
  ComputeSvd(A, nullptr, s, vt, 4, 4);
  // Takes the last four elements as the vector that minimises |A v|, so ComputeSvd must put the
  // smallest singular value last.
  const double* v = vt + 12;
  // Only an exact 0 counts as a point at infinity; a tiny v[3] gives a very distant point and
  // returns 1.
  if (v[3] == 0.0) {
    X[0] = X[1] = X[2] = 0.0;
    return 0;
  }
  for (int i = 0; i < 3; ++i) X[i] = v[i] / v[3];
  return 1;
}

int TriangulateMultiViewPoint(int n, const double* P, const double* f, const double* x,
                              const double* distortion, double* X, int mode) {
  X[0] = X[1] = X[2] = 0.0;
  // One view gives two equations for three unknowns. X is already zero, so this and later failures
  // leave it at the origin.
  if (n < 2) return 0;
  DoubleMatrix A(4, 2 * n);
  if (A.Empty()) return 0;
  for (int i = 0; i < n; ++i) {
    double m[2] = {x[2 * i], x[2 * i + 1]};
    if (distortion) CorrectMeasurement(m, f[i], distortion + 2 * i, mode);
    // ViewRows writes eight consecutive doubles, so view i fills rows 2 i and 2 i + 1, which must
    // be contiguous.
    ViewRows(m, P + 12 * i, f[i], A[2 * i]);
  }
  double v[4];
  if (!SolveNullSpaceTransposed(A.data, v, 2 * n, 4) || v[3] == 0.0) return 0;
  for (int i = 0; i < 3; ++i) X[i] = v[i] / v[3];
  return 1;
}

double InvertRadialDistortion(double rd, double k) {
  if (k == 0.0) return rd;
  double roots[3];
  // k r^3 + r - rd = 0 divided by k, which is why k = 0 returns early. For rd = 0.75 and k = 2
  // this is r^3 + 0.5 r - 0.375 = 0 with r = 0.5. A negative k can give several real roots.
  const int count = solve_cubic(0.0, 1.0 / k, -rd / k, roots);
  double best = roots[0];
  for (int i = 1; i < count; ++i) {
    if (std::fabs(roots[i] - rd) < std::fabs(best - rd)) best = roots[i];
  }
  return best;
}

int TriangulateWithPose(const DoubleMatrix& points1, const DoubleMatrix& points2, int n,
                        const double* R, const double* t, DoubleMatrix& out) {
  if (n <= 0) {
    out.Release();
    return 0;
  }
  if (!out.Reallocate(3, n)) return 0;
  double P2[12];
  PoseCamera(R, t, P2);
  int good = 0;
  for (int i = 0; i < n; ++i) {
    // A failed point keeps its row in out as (0, 0, 0), so row indices still match the inputs when
    // the count is below n.
    good += TriangulateTwoViewPoint(points1[i], points2[i], kIdentityCamera, P2, out[i], 1.0f,
                                    1.0f, nullptr, nullptr, 0);
  }
  return good;
}

int TriangulateWithPoseF(const DoubleMatrix& points1, const DoubleMatrix& points2, int n,
                         const float* R, const float* t, DoubleMatrix& out) {
  double Rd[9], td[3];
  for (int i = 0; i < 9; ++i) Rd[i] = R[i];
  for (int i = 0; i < 3; ++i) td[i] = t[i];
  return TriangulateWithPose(points1, points2, n, Rd, td, out);
}

float MeanReprojectionError(const DoubleMatrix& points1, const DoubleMatrix& points2,
                            const DoubleMatrix& points3d, int n, const double* R,
                            const double* t, double f1, double f2) {
  if (n < 1) return 0.0f;
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) {
    const double* X = points3d[k];
    const double* u = points1[k];
    const double* v = points2[k];
    const double e1x = X[0] / X[2] - u[0], e1y = X[1] / X[2] - u[1];
    const double z2 = R[6] * X[0] + R[7] * X[1] + R[8] * X[2] + t[2];
    const double e2x = (R[0] * X[0] + R[1] * X[1] + R[2] * X[2] + t[0]) / z2 - v[0];
    const double e2y = (R[3] * X[0] + R[4] * X[1] + R[5] * X[2] + t[1]) / z2 - v[1];
    // Multiplying the normalised errors by the focal lengths turns them into pixels.
    sum += static_cast<float>(f2 * f2 * (e2x * e2x + e2y * e2y) + f1 * f1 * (e1x * e1x + e1y * e1y));
  }
  // Each point adds one error per view, hence 2 n: one point with squared errors 4 and 0 gives 2.
  return sum / static_cast<float>(2 * n);
}

}  // namespace marovane
