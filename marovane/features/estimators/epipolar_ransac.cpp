/*
 * Estimates the epipolar geometry of two views from point pairs and splits it into a rotation and
 * a translation. Both RANSAC loops draw a random sample, let a minimal solver propose several
 * models, score each over all pairs with the Sampson test and keep the best, whose inliers are
 * listed once the loop ends. RecoverRelativePose is a separate later step that expects an
 * essential matrix and tests its candidate poses on the points it is given. Matrices are row-major
 * and satisfy x2' M x1 = 0, with the first point set on the right, so swapping the sets means
 * transposing the model.
 */
#include "marovane/features/estimators/epipolar_ransac.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/estimators/five_point_solver.h"
#include "marovane/features/estimators/homography_ransac.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/polynomial_roots.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/geometry/triangulation.h"
#include "platform/random.h"

namespace marovane {

namespace {

double Determinant3x3(const double* m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Coefficients of the nine row-major entries of F in x2' F x1 = 0, one linear equation per
// correspondence.
void FundamentalRow(double x1, double y1, double x2, double y2, double* row) {
  const double values[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1.0};
  std::copy(values, values + 9, row);
}

// n must be positive. Above 32767 two draws are combined so that high indices can be reached; the
// largest sum, 32767 x 32767 + 32767, still fits a 32-bit int.
int DrawIndex(int n) {
  const int r = n > 32767 ? platform::Rand15() * 32767 + platform::Rand15() : platform::Rand15();
  return r % n;
}

// A candidate joins the sample when it differs from every member as an
// index and in each of its four coordinates.
bool DistinctFromSample(const double* p1, const double* p2, const int* sample, int size,
                        int candidate) {
  const double* a1 = p1 + 2 * candidate;
  const double* a2 = p2 + 2 * candidate;
  for (int k = 0; k < size; ++k) {
    const double* b1 = p1 + 2 * sample[k];
    const double* b2 = p2 + 2 * sample[k];
    // Comparing coordinates as well as indices also catches the same correspondence stored twice
    // under different indices.
    if (sample[k] == candidate || a1[0] == b1[0] || a1[1] == b1[1] || a2[0] == b2[0] ||
        a2[1] == b2[1]) {
      return false;
    }
  }
  return true;
}

// s distinct correspondences drawn at random into s1 and s2; false when no
// candidate for some member is found (the sample is abandoned).
bool DrawSample(const double* points1, const double* points2, int n, int s, double* s1, double* s2) {
  // Room for the largest sample in use, so s must not exceed 7.
  int sample[7];
  sample[0] = DrawIndex(n);
  int remaining = n - 1;
  for (int k = 1; k < s; ++k) {
    // The number of tries shrinks with the members already taken and stops at 100, so a set full
    // of repeated coordinates cannot stall the loop. With n = 7 the second member gets 6 tries and
    // the third 5.
    const int tries = std::min(remaining, 100);
    bool taken = false;
    for (int attempt = 0; attempt < tries && !taken; ++attempt) {
      const int candidate = DrawIndex(n);
      if (DistinctFromSample(points1, points2, sample, k, candidate)) {
        sample[k] = candidate;
        taken = true;
        --remaining;
      }
    }
    if (!taken) return false;
  }
  for (int k = 0; k < s; ++k) {
    s1[2 * k] = points1[2 * sample[k]];
    s1[2 * k + 1] = points1[2 * sample[k] + 1];
    s2[2 * k] = points2[2 * sample[k]];
    s2[2 * k + 1] = points2[2 * sample[k] + 1];
  }
  return true;
}

// The model's inliers by the Sampson test, their indices increasing.
int ListSampsonInliers(const double* points1, const double* points2, int n, const double* model,
                       double threshold, int* inliers, unsigned char* flags) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    // Running the counting function on one pair at a time keeps this list in exact agreement with
    // the score that chose the model. Flags are only ever set here, so the caller must clear them
    // first.
    if (CountSampsonInliers(1, points1 + 2 * i, points2 + 2 * i, model, threshold)) {
      if (flags) flags[i] = 1;
      inliers[m++] = i;
    }
  }
  return m;
}

}  // namespace

void NegateIfNegativeDeterminant(double* m) {
  // Negating all nine entries of a 3x3 matrix multiplies its determinant by (-1)^3, so the result
  // has a non-negative determinant.
  if (Determinant3x3(m) < 0) {
    for (int i = 0; i < 9; ++i) m[i] = -m[i];
  }
}

// Flipping a single row changes the determinant's sign too, but leaves the first two rows as they
// were. For Vt of an essential matrix this is harmless, as the third singular value is ideally
// zero.
void NegateLastRowIfNegativeDeterminant(double* m) {
  if (Determinant3x3(m) < 0) {
    for (int i = 6; i < 9; ++i) m[i] = -m[i];
  }
}

int CountSampsonInliers(int n, const double* points1, const double* points2, const double* F,
                        double threshold) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const double x1 = points1[2 * i], y1 = points1[2 * i + 1];
    const double x2 = points2[2 * i], y2 = points2[2 * i + 1];
    // a is F x1 and b is the first two entries of F' x2, the epipolar lines whose normals scale
    // the algebraic error e.
    const double a0 = F[0] * x1 + F[1] * y1 + F[2];
    const double a1 = F[3] * x1 + F[4] * y1 + F[5];
    const double a2 = F[6] * x1 + F[7] * y1 + F[8];
    const double b0 = F[0] * x2 + F[3] * y2 + F[6];
    const double b1 = F[1] * x2 + F[4] * y2 + F[7];
    const double e = x2 * a0 + y2 * a1 + a2;
    // The error is a squared distance, so the threshold must be squared as well. For a pure x
    // translation, with F[5] = -1 and F[7] = 1, the points (0, 0) and (0, 0.1) give 0.01 / 2 =
    // 0.005. A 0 / 0 compares false and is not counted.
    if (e * e / (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1) < threshold) ++count;
  }
  return count;
}

int SolveSevenPoint(const double* points1, const double* points2, double* solutions) {
  double A[63], s[7], vt[81];
  for (int i = 0; i < 7; ++i) {
    FundamentalRow(points1[2 * i], points1[2 * i + 1], points2[2 * i], points2[2 * i + 1],
                   A + 9 * i);
  }
  ComputeSvd(A, nullptr, s, vt, 7, 9);
  // Seven equations in nine unknowns leave a two-dimensional null space, spanned by the last two
  // rows of vt. Every candidate is a mix of these two, and det = 0 picks the valid ones.
  const double* F1 = vt + 63;
  const double* F2 = vt + 72;
  double G[9];
  for (int i = 0; i < 9; ++i) G[i] = F1[i] - F2[i];
  // det(l G + F2) sampled at four values of l gives the cubic's coefficients.
  auto det_at = [&](double l) {
    double M[9];
    for (int i = 0; i < 9; ++i) M[i] = l * G[i] + F2[i];
    return Determinant3x3(M);
  };
  const double p0 = det_at(0), p1 = det_at(1), pm1 = det_at(-1), p2 = det_at(2);
  const double c0 = p0;
  const double c2 = (p1 + pm1) / 2 - c0;
  const double odd = (p1 - pm1) / 2;  // c3 + c1
  // p2 = 8 c3 + 4 c2 + 2 c1 + c0, so removing the known parts leaves 6 c3. For det = l^3 the
  // samples 0, 1, -1 and 8 give c2 = 0, odd = 1 and c3 = (8 - 2) / 6 = 1.
  const double c3 = (p2 - 4 * c2 - c0 - 2 * odd) / 6;
  const double c1 = odd - c3;
  double roots[3];
  const int count = SolvePolynomialUpToCubic(c3, c2, c1, c0, roots);
  if (count < 1 || count > 3) return 0;
  for (int r = 0; r < count; ++r) {
    double* F = solutions + 9 * r;
    for (int i = 0; i < 9; ++i) F[i] = roots[r] * G[i] + F2[i];
    // F is defined only up to scale, so its last entry is made 1 unless it is too close to zero to
    // divide by.
    if (std::fabs(F[8]) > std::ldexp(1.0, -52)) {
      const double d = F[8];
      for (int i = 0; i < 9; ++i) F[i] /= d;
      F[8] = 1.0;
    } else {
      F[8] = 0.0;
    }
  }
  return count;
}

int EstimateFundamentalEightPoint(const double* points1, const double* points2,
                                  const unsigned char* flags, int n, double* F) {
  std::vector<int> chosen;
  for (int i = 0; i < n; ++i) {
    if (!flags || flags[i]) chosen.push_back(i);
  }
  const int k = static_cast<int>(chosen.size());
  // Each pair gives one equation, and nine entries up to scale need eight. All failing returns
  // come before F is written, so F keeps its old content then.
  if (k < 8) return 0;
  double T[2][9];
  const double* sets[2] = {points1, points2};
  for (int side = 0; side < 2; ++side) {
    double cx = 0, cy = 0;
    for (int i : chosen) {
      cx += sets[side][2 * i];
      cy += sets[side][2 * i + 1];
    }
    cx /= k;
    cy /= k;
    double spread = 0;
    for (int i : chosen) spread += std::hypot(sets[side][2 * i] - cx, sets[side][2 * i + 1] - cy);
    // Coinciding points have no spread to scale by; the negated test also rejects NaN.
    if (!(spread > 0)) return 0;
    // Moves the centroid to the origin and makes the mean distance sqrt(2), which keeps the
    // columns of A at similar magnitudes and the solve well conditioned.
    const double s = std::sqrt(2.0) * k / spread;
    const double t[9] = {s, 0, -s * cx, 0, s, -s * cy, 0, 0, 1};
    std::copy(t, t + 9, T[side]);
  }
  std::vector<double> A(static_cast<size_t>(k) * 9);
  for (int r = 0; r < k; ++r) {
    const int i = chosen[r];
    double row[9];
    FundamentalRow(T[0][0] * points1[2 * i] + T[0][2], T[0][4] * points1[2 * i + 1] + T[0][5],
                   T[1][0] * points2[2 * i] + T[1][2], T[1][4] * points2[2 * i + 1] + T[1][5],
                   row);
    // A is filled column by column here, unlike the row-major matrix of the seven-point solver.
    for (int c = 0; c < 9; ++c) A[static_cast<size_t>(c) * k + r] = row[c];
  }
  double f[9];
  if (!SolveNullSpace(A.data(), f, k, 9)) return 0;
  double U[9], S[3], Vt[9], US[9], Fr[9];
  ComputeSvd(f, U, S, Vt, 3, 3);
  // Dropping the smallest singular value forces rank 2, without which the epipolar lines would not
  // meet in one point.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) US[3 * r + c] = U[3 * r + c] * (c < 2 ? S[c] : 0.0);
  MatrixMultiply3x3(US, Vt, Fr);
  double left[9];
  // The fit holds for scaled points T x, so F = T1' Fr T0 brings it back to the input coordinates.
  MatrixMultiplyTransposed3x3(T[1], Fr, left);
  MatrixMultiply3x3(left, T[0], F);
  if (std::fabs(F[8]) > std::ldexp(1.0, -23)) {
    const double d = F[8];
    for (int i = 0; i < 9; ++i) F[i] /= d;
  }
  return k;
}

int ransac_fundamental_essential(const double* points1, const double* points2, int n,
                                 double threshold, double* model, int* inliers) {
  if (n < 7) return 0;
  const int cap = GetFeatureSettings().ransacIterationCap;
  int limit = cap, best = 0, bestSize = 7;
  double solutions[kFivePointMaxSolutions * 9];
  for (int it = 0; it < limit; ++it) {
    int s = 5;
    // The first 100 iterations use five-point samples only; after that about one in four draws
    // seven points, which also covers pairs that no essential matrix fits well.
    if (it >= 100) s = platform::Rand15() % 4 < 3 ? 5 : 7;
    double s1[14], s2[14];
    // An abandoned sample still uses up an iteration, so the loop ends even when no valid sample
    // exists.
    if (!DrawSample(points1, points2, n, s, s1, s2)) continue;
    const int count = s == 5 ? SolveFivePoint(s1, s2, solutions) : SolveSevenPoint(s1, s2, solutions);
    if (s == 7 && count > 3) continue;
    for (int m = 0; m < count; ++m) {
      const double* M = solutions + 9 * m;
      const int c = CountSampsonInliers(n, points1, points2, M, threshold);
      // A model needs at least nine inliers, and on a tie the earlier one stays.
      if (c > best && c > 8) {
        std::copy(M, M + 9, model);
        best = c;
        bestSize = s;
        // The limit is computed again for each better model, using the size of the sample that
        // produced it, so a good model can end the loop early.
        limit = AdaptiveIterationLimit(c, n, s, 10, cap);
      }
    }
  }
  if (best < 8) return 0;
  std::vector<unsigned char> flags(n, 0);
  const int m = ListSampsonInliers(points1, points2, n, model, threshold, inliers, flags.data());
  // Only a seven-point winner is refitted, because the linear fit would not keep the properties of
  // an essential matrix. The returned count and inlier list remain those of the sampled model.
  if (bestSize == 7) {
    double refit[9];
    if (!EstimateFundamentalEightPoint(points1, points2, flags.data(), n, refit)) return 0;
    std::copy(refit, refit + 9, model);
  }
  return m;
}

int RansacEssentialThorough(const double* points1, const double* points2, int n, double threshold,
                            int draws, double* model, int* inliers) {
  if (n < 7) return 0;
  int best = 0;
  double solutions[kFivePointMaxSolutions * 9];
  for (int it = 0; it < draws; ++it) {
    double s1[10], s2[10];
    // A failed draw counts towards the fixed number of draws and is not repeated.
    if (!DrawSample(points1, points2, n, 5, s1, s2)) continue;
    const int count = SolveFivePoint(s1, s2, solutions);
    for (int m = 0; m < count; ++m) {
      const double* M = solutions + 9 * m;
      const int c = CountSampsonInliers(n, points1, points2, M, threshold);
      if (c > best && c > 8) {
        std::copy(M, M + 9, model);
        best = c;
      }
    }
  }
  if (best < 8) return 0;
  return ListSampsonInliers(points1, points2, n, model, threshold, inliers, nullptr);
}

namespace {

// Cheirality counts of (R, t) from x and z coordinates only.
bool PassesCheirality(const double* p1, const double* p2, int n, const double* R,
                      const double* t, int required) {
  // C = -R' t is the second camera's centre in the first camera's frame.
  const double C[3] = {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]),
                       -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                       -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
  int c1 = 0, c2 = 0;
  for (int i = 0; i < n; ++i) {
    const double x1 = p1[2 * i], x2 = p2[2 * i], y2 = p2[2 * i + 1];
    const double dx = R[0] * x2 + R[3] * y2 + R[6];
    const double dz = R[2] * x2 + R[5] * y2 + R[8];
    // Intersects the two viewing rays in the x-z plane. With R the identity, t = (-1, 0, 0), x1 =
    // 0.5 and x2 = y2 = 0, C is (1, 0, 0) and z = (0 - 1) / (0 - 0.5) = 2, in front of the camera.
    // A 0 / 0 fails the comparison and is not counted.
    const double z = (C[2] * dx - C[0] * dz) / (dx - x1 * dz);
    if (z >= 0) ++c1;
    if (R[6] * (x1 * z - C[0]) + R[8] * (z - C[2]) >= 0) ++c2;
  }
  return c1 >= required && c2 >= required;
}

}  // namespace

int RecoverRelativePose(const double* points1, const double* points2, int n, double* E,
                        double f1, double f2, float* R, float* t, DoubleMatrix& points3d,
                        float* error) {
  NormalizeVector(E, 9);
  NegateIfNegativeDeterminant(E);
  double U[9], S[3], Vt[9];
  ComputeSvd(E, U, S, Vt, 3, 3);
  NegateLastRowIfNegativeDeterminant(Vt);
  // A true essential matrix has two equal singular values, so a second one too small beside the
  // first means E is not usable.
  if (static_cast<double>(EssentialRatioThreshold.load()) * S[0] >= S[1]) return 0;
  // Small sets must agree completely, larger ones may miss a quarter: 8 of 8, 7 of 9, 75 of 100.
  const int required = n > 8 ? n - n / 4 : n;
  const double W[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  const double Wt[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  const bool ambiguityCheck = PoseAmbiguityCheck != 0;
  const double errorLimit = PoseErrorThreshold.load();

  DoubleMatrix view1, view2, trial;
  view1.AttachRows(2, n, const_cast<double*>(points1));
  view2.AttachRows(2, n, const_cast<double*>(points2));
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      for (int i = 6; i < 9; ++i) Vt[i] = -Vt[i];
    }
    double Ra[9], Rb[9], tmp[9];
    MatrixMultiply3x3(U, Wt, tmp);
    MatrixMultiply3x3(tmp, Vt, Ra);
    MatrixMultiply3x3(U, W, tmp);
    MatrixMultiply3x3(tmp, Vt, Rb);
    NegateIfNegativeDeterminant(Ra);
    NegateIfNegativeDeterminant(Rb);
    double wa[3], wb[3];
    RotationToAxisAngle(Ra, wa);
    RotationToAxisAngle(Rb, wb);
    const double angleA = wa[0] * wa[0] + wa[1] * wa[1] + wa[2] * wa[2];
    const double angleB = wb[0] * wb[0] + wb[1] * wb[1] + wb[2] * wb[2];
    // The squared length of the axis-angle vector is the squared angle, so the smaller rotation is
    // tried first. This order decides the result when the ambiguity check is off, as the first
    // accepted pose is returned.
    const double* order[2] = {angleA < angleB ? Ra : Rb, angleA < angleB ? Rb : Ra};
    bool accepted = false;
    for (const double* rotation : order) {
      // This entry is the cosine between the two viewing directions, so cameras turned more than
      // 90 degrees apart are ruled out.
      if (rotation[8] < 0) continue;
      for (int sign = 1; sign >= -1; sign -= 2) {
        // E fixes the translation only up to sign and length, so both signs are tried and the
        // baseline has length 1, which sets the scale of the points.
        const double translation[3] = {sign * U[2], sign * U[5], sign * U[8]};
        // The cheap depth count comes first to spare most wrong candidates the triangulation.
        if (!PassesCheirality(points1, points2, n, rotation, translation, required)) continue;
        TriangulateWithPose(view1, view2, n, rotation, translation, trial);
        const float err =
            MeanReprojectionError(view1, view2, trial, n, rotation, translation, f1, f2);
        if (!(err < errorLimit)) continue;
        // A second acceptable pose makes the pair undecidable. The outputs already hold the first
        // pose by then, so callers must go by the return value.
        if (accepted) {
          MatchFileLogFunction("ERROR: Ambiguious RT\r\n");
          return 0;
        }
        accepted = true;
        for (int i = 0; i < 9; ++i) R[i] = static_cast<float>(rotation[i]);
        for (int i = 0; i < 3; ++i) t[i] = static_cast<float>(translation[i]);
        points3d = std::move(trial);
        *error = err;
        if (!ambiguityCheck) return 1;
      }
    }
    if (accepted) return 1;
  }
  return 0;
}

void WarmUpSolvers() {
  FivePointWarmUp();
  // The corners of a unit square and a slightly distorted copy are the minimum of four pairs for a
  // homography, with no three points on a line. The result is discarded.
  const double p1[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const double p2[8] = {0.1, 0.0, 1.2, 0.1, 1.1, 1.3, -0.1, 0.9};
  double H[9];
  SolveHomographyDlt(p1, p2, 4, H);
}

}  // namespace marovane
