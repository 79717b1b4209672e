/*
 * Recovers 3D points from measurements in two or more views by linear triangulation, then filters
 * the points and measures their quality. Each view adds two equations in the homogeneous point,
 * and the null vector of the stacked system is the answer. For a pair, GetTriangulatedInliers
 * normalises the inlier measurements, triangulates them in the first camera's frame, drops points
 * behind either camera, and then updates the reprojection error and mean angle. Points, inliers
 * and the counts in geometry describe the same rows, so they have to be reordered and shortened
 * together.
 */
#include "marovane/features/two_view_points.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/image_pair.h"
#include "marovane/features/linear_algebra.h"
#include "marovane/features/pair_image_access.h"

namespace {

// The measurement corrected for radial distortion (step 2 of the
// triangulation), in place.
void CorrectMeasurement(double* m, double f, const double* k, int mode) {
  // A nonzero mode uses k[0] alone, on the radius in units of f. Mode 0 uses both coefficients on
  // the measurement as given, without dividing by f.
  if (mode != 0) {
    const double radius = std::sqrt(m[0] * m[0] + m[1] * m[1]) / f;
    // A measurement at the centre has nothing to correct, and the ratio below would be 0/0.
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
  // A projection satisfies m[0] = (row 0 of P . X) / (row 2 of P . X), so m[0] * row 2 - row 0
  // must vanish on X; the same holds for m[1] with row 1. Dividing by f, which must not be zero,
  // puts views of different focal lengths on a common scale. Eight values are written to rows.
  for (int c = 0; c < 4; ++c) {
    rows[c] = (m[0] * P[8 + c] - P[c]) / f;
    rows[4 + c] = (m[1] * P[8 + c] - P[4 + c]) / f;
  }
}

// Builds the row-major 3x4 matrix [R | t], which takes a point X of the first camera's frame to R
// X + t.
void PoseCamera(const double* R, const double* t, double* P2) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) P2[4 * r + c] = R[3 * r + c];
    P2[4 * r + 3] = t[r];
  }
}

constexpr double kIdentityCamera[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

}  // namespace

// Stacks two rows from each view into a 4x4 system and takes the last row of vt as the homogeneous
// solution. Returns 1 with X set, or 0 with X at the origin when the fourth coordinate is zero, a
// point at infinity.
int TriangulateTwoViewPoint(const double* x1, const double* x2, const double* P1,
                            const double* P2, double* X, float f1, float f2,
                            const double* distortion1, const double* distortion2, int mode) {
  double m1[2] = {x1[0], x1[1]}, m2[2] = {x2[0], x2[1]};
  // Correction needs both coefficient arrays; when either is null, both measurements are used as
  // they are.
  if (distortion1 && distortion2) {
    CorrectMeasurement(m1, f1, distortion1, mode);
    CorrectMeasurement(m2, f2, distortion2, mode);
  }
  double A[16], vt[16], s[4];
  ViewRows(m1, P1, f1, A);
  ViewRows(m2, P2, f2, A + 8);
  ComputeSvd(A, nullptr, s, vt, 4, 4);
  const double* v = vt + 12;
  if (v[3] == 0.0) {
    X[0] = X[1] = X[2] = 0.0;
    return 0;
  }
  for (int i = 0; i < 3; ++i) X[i] = v[i] / v[3];
  return 1;
}

// The same linear method for n views: 12 values of P, 2 of x and 2 of distortion belong to each
// view. X is zeroed first, so every failure returns 0 with the origin.
int TriangulateMultiViewPoint(int n, const double* P, const double* f, const double* x,
                              const double* distortion, double* X, int mode) {
  X[0] = X[1] = X[2] = 0.0;
  if (n < 2) return 0;
  DoubleMatrix A(4, 2 * n);
  if (A.Empty()) return 0;
  for (int i = 0; i < n; ++i) {
    double m[2] = {x[2 * i], x[2 * i + 1]};
    if (distortion) CorrectMeasurement(m, f[i], distortion + 2 * i, mode);
    // One call fills rows 2i and 2i + 1 through a single pointer, which relies on the matrix rows
    // being contiguous.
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
  const int count = solve_cubic(0.0, 1.0 / k, -rd / k, roots);
  double best = roots[0];
  for (int i = 1; i < count; ++i) {
    if (std::fabs(roots[i] - rd) < std::fabs(best - rd)) best = roots[i];
  }
  return best;
}

// Expects normalised measurements, hence focal lengths of 1 and no distortion. A point that fails
// stays in out as (0, 0, 0), so row i of out still belongs to measurement i; the return value
// counts the successes only.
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

// Averages squared pixel distances over both views; no root is taken. One point that is 3 pixels
// off in the first view and exact in the second gives 9 / 2 = 4.5. Depths must be nonzero in both
// views.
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
    sum += static_cast<float>(f2 * f2 * (e2x * e2x + e2y * e2y) + f1 * f1 * (e1x * e1x + e1y * e1y));
  }
  return sum / static_cast<float>(2 * n);
}

// ---------------------------------------------------------------------------
// Two-view points of a pair.

void ImagePair::GetNormalizedInlierPoints(DoubleMatrix& points1, DoubleMatrix& points2) const {
  // With no inliers, or an inlier table of another shape, both outputs stay as the caller passed
  // them.
  const int m = geometry.fInliers;
  if (m <= 0 || inliers.height != 2 || inliers.width < m) return;
  double f[2];
  EffectiveFocals(&f[0], &f[1]);
  DoubleMatrix* outs[2] = {&points1, &points2};
  for (int side = 0; side < 2; ++side) {
    const FloatMatrix* loc = PairImages().locations(Image(side + 1));
    DoubleMatrix& out = *outs[side];
    if (!out.Reallocate(2, m)) return;
    const double cx = ImageWidth(side + 1) / 2.0, cy = ImageHeight(side + 1) / 2.0;
    for (int k = 0; k < m; ++k) {
      const int index = inliers[side][k];
      if (!loc || index < 0 || index >= loc->height) {
        // A stale index: the point is placed at the centre rather than read
        // out of bounds (verification refuses such pairs earlier).
        out[k][0] = out[k][1] = 0.0;
        continue;
      }
      // The origin moves to the image centre and the unit becomes the focal length: x = 3000 in an
      // image 4000 wide with f = 2000 gives 0.5.
      out[k][0] = (loc->rows[index][0] - cx) / f[side];
      out[k][1] = (loc->rows[index][1] - cy) / f[side];
    }
  }
}

void ImagePair::TriangulateInliers(const DoubleMatrix& points1, const DoubleMatrix& points2) {
  const int n = geometry.poseInliers;
  if (n <= 0 || points1.height < n || points2.height < n) return;
  TriangulateWithPoseF(points1, points2, n, geometry.R, geometry.t, points);
  // The removal reorders points and inliers; the measurements follow them so
  // that each point's error uses its own measurements.
  DoubleMatrix kept1, kept2;
  kept1.CopyFrom(points1);
  kept2.CopyFrom(points2);
  // This must come before both statistics: they read geometry.poseInliers, which it lowers to the
  // surviving points.
  RemoveBehind(&kept1, &kept2);
  geometry.reprojectionError = ComputeReprojectionError(kept1, kept2);
  ComputeTriangulationAngle();
}

// Triangulates on the first request and afterwards returns the stored points; an empty points
// matrix is what triggers the work.
const DoubleMatrix& ImagePair::GetTriangulatedInliers() {
  if (geometry.poseInliers > 0 && points.height == 0) {
    DropInliersBeyondFeatureCount();
    DoubleMatrix points1, points2;
    GetNormalizedInlierPoints(points1, points2);
    TriangulateInliers(points1, points2);
  }
  return points;
}

int ImagePair::RemovePointsBehindCameras() { return RemoveBehind(nullptr, nullptr); }

// Removes by moving the last kept row into the gap, so the order of points changes. Both counts in
// geometry end at the number kept, and the result is the drop in fInliers, including inliers that
// had no point: with fInliers 100, poseInliers 90 and 5 points behind, it returns 15.
int ImagePair::RemoveBehind(DoubleMatrix* measured1, DoubleMatrix* measured2) {
  const float* R = geometry.R;
  const float* t = geometry.t;
  int count = std::min<int>(geometry.poseInliers, points.height);
  const int before = geometry.fInliers;
  const bool haveInliers = inliers.height == 2 && inliers.width >= count;
  // The second camera's centre, -R^T t; depth2 below is then the z coordinate in that camera.
  const double C2[3] = {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]),
                        -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                        -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
  int i = 0;
  while (i < count) {
    const double* X = points[i];
    const double depth2 = R[6] * (X[0] - C2[0]) + R[7] * (X[1] - C2[1]) + R[8] * (X[2] - C2[2]);
    // Points that failed to triangulate sit at the origin and fail this test, as do points with
    // NaN coordinates.
    if (X[2] > 0 && depth2 > 0) {
      ++i;
      continue;
    }
    // i does not advance, because the row moved into its place still has to be tested.
    --count;
    if (i != count) {
      for (int c = 0; c < 3; ++c) points[i][c] = points[count][c];
      if (haveInliers) {
        inliers[0][i] = inliers[0][count];
        inliers[1][i] = inliers[1][count];
      }
      for (DoubleMatrix* m : {measured1, measured2}) {
        if (m && m->height > count) {
          (*m)[i][0] = (*m)[count][0];
          (*m)[i][1] = (*m)[count][1];
        }
      }
    }
  }
  geometry.poseInliers = count;
  geometry.fInliers = count;
  if (points.height > count) points.Shrink(3, count);
  if (haveInliers && inliers.width > count) inliers.Shrink(count, 2);
  return before - count;
}

// Zero also stands for no points or too few measurements, so it does not by itself mean a perfect
// fit.
float ImagePair::ComputeReprojectionError(const DoubleMatrix& points1,
                                          const DoubleMatrix& points2) const {
  const int n = geometry.poseInliers;
  if (n < 1 || points.height < n || points1.height < n || points2.height < n) return 0.0f;
  double R[9], t[3], f1, f2;
  for (int i = 0; i < 9; ++i) R[i] = geometry.R[i];
  for (int i = 0; i < 3; ++i) t[i] = geometry.t[i];
  EffectiveFocals(&f1, &f2);
  return MeanReprojectionError(points1, points2, points, n, R, t, f1, f2);
}

namespace {

// h = X.(X - t) and the squared cosine of the angle at X, for one point.
double AngleTerms(const double* X, const float* t, double* h) {
  const double d[3] = {X[0] - t[0], X[1] - t[1], X[2] - t[2]};
  *h = X[0] * d[0] + X[1] * d[1] + X[2] * d[2];
  const double lengths = (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]) *
                         (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // A zero length would divide by zero; 1 is returned instead.
  return lengths > 0 ? (*h) * (*h) / lengths : 1.0;
}

}  // namespace

// Stores the mean angle in degrees, or 0 without points. Squaring loses the sign of the cosine, so
// h decides: a point with h <= 0 has an angle of at least 90 degrees and counts as 90. A squared
// cosine of 0.75 gives 30 degrees.
void ImagePair::ComputeTriangulationAngle() {
  geometry.triangulationAngle = 0.0f;
  const int n = std::min<int>(geometry.poseInliers, points.height);
  if (n <= 0) return;
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) {
    double h;
    const double cos2 = AngleTerms(points[k], geometry.t, &h);
    if (h > 0) {
      // Rounding can push the cosine past 1.
      const double c = std::min(std::sqrt(cos2), 1.0);
      sum += static_cast<float>(std::acos(c) * 180.0 / M_PI);
    } else {
      sum += 90.0f;
    }
  }
  geometry.triangulationAngle = sum / static_cast<float>(n);
}

int ImagePair::CountWideAnglePoints() {
  GetTriangulatedInliers();
  const int n = std::min<int>(geometry.poseInliers, points.height);
  // The angle is two degrees in radians. Comparing squared cosines, with a limit of about 0.9988,
  // spares a root and an arc cosine per point; a smaller cosine means a wider angle.
  const double limit = std::cos(0.03490658503988659) * std::cos(0.03490658503988659);
  int wide = 0;
  for (int k = 0; k < n; ++k) {
    double h;
    const double cos2 = AngleTerms(points[k], geometry.t, &h);
    if (h > 0 && cos2 < limit) ++wide;
  }
  return wide;
}
