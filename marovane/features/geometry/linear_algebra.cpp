/*
 * Solves small dense problems through LAPACK, laying matrices out column-major for it and turning
 * row-major results back. The DLT solvers write a block of equations per point pair and hand the
 * matrix to SolveNullSpace, whose singular values decide the return code. The normalising
 * estimators sit on top: they rescale the points in place, solve, then multiply the answer by the
 * transforms to restore the original coordinates. The BLAS thread count, set during static
 * initialisation, is process-wide.
 */
#include "marovane/features/geometry/linear_algebra.h"

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace marovane {

// Present when the LAPACK in use is OpenBLAS; null otherwise.
extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));

void UseSingleThreadedBlas() {
  // Tests the function's address: an undefined weak symbol links as null, and calling it would
  // crash.
  if (openblas_set_num_threads) openblas_set_num_threads(1);
}

namespace {

// Before any solver runs, even one started from another static initialiser's
// thread pool.
[[maybe_unused]] const bool kBlasSingleThreaded = (UseSingleThreadedBlas(), true);

// In-place transpose of a square n x n array.
void TransposeSquare(double* a, int n) {
  for (int r = 0; r < n; ++r)
    for (int c = r + 1; c < n; ++c) std::swap(a[r * n + c], a[c * n + r]);
}

// out (rows x cols) = a (rows x inner) * b (inner x cols), row-major.
void Multiply(const double* a, const double* b, double* out, int rows, int inner, int cols) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      double sum = 0;
      for (int k = 0; k < inner; ++k) sum += a[r * inner + k] * b[k * cols + c];
      out[r * cols + c] = sum;
    }
}

void SetIdentity(double* t, int n) {
  // Diagonal entries lie n + 1 apart: 0, 4 and 8 for n = 3.
  for (int i = 0; i < n * n; ++i) t[i] = (i % (n + 1) == 0) ? 1.0 : 0.0;
}

// Hartley normalisation of count points of dim coordinates. t is
// (dim + 1) x (dim + 1); inverse selects the de-normalising transform.
int NormalizePoints(double* points, double* t, int count, int dim, bool inverse) {
  const int size = dim + 1;
  // Comes before the early returns, and supplies the zeros and the final 1 that the last loop
  // leaves alone.
  SetIdentity(t, size);
  if (count <= 0) return 0;
  double centre[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < dim; ++k) centre[k] += points[i * dim + k];
  for (int k = 0; k < dim; ++k) centre[k] /= count;
  double distance = 0;
  for (int i = 0; i < count; ++i) {
    double squared = 0;
    for (int k = 0; k < dim; ++k) {
      double d = points[i * dim + k] - centre[k];
      squared += d * d;
    }
    distance += std::sqrt(squared);
  }
  distance /= count;
  // Coincident points have no scale; non-finite input has none either.
  if (!(distance > 0) || !std::isfinite(distance)) return 0;
  const double s = std::sqrt(static_cast<double>(dim)) / distance;
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < dim; ++k) points[i * dim + k] = (points[i * dim + k] - centre[k]) * s;
  // Forward is x' = s x - s c, inverse is x = x' / s + c. With c = 2 and s = 0.5, 6 maps to 3 - 1
  // = 2 and back to 4 + 2 = 6.
  for (int k = 0; k < dim; ++k) {
    t[k * size + k] = inverse ? 1 / s : s;
    t[k * size + dim] = inverse ? centre[k] : -s * centre[k];
  }
  return 1;
}

}  // namespace

void ComputeSvd(const double* a, double* u, double* s, double* vt, int m, int n) {
  if (m <= 0 || n <= 0) return;
  // DGESVD needs at least max(3 min + max, 5 min) doubles of the two dimensions; for 3 x 5 that is
  // 15, and this gives 40.
  const int lwork = 8 * std::max(m, n);
  std::vector<double> buffer(static_cast<size_t>(m) * n + lwork);
  double* columns = buffer.data();
  double* work = columns + static_cast<size_t>(m) * n;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) columns[c * m + r] = a[r * n + c];
  // DGESVD overwrites its input, hence the copy. With job 'N' the null u or vt is not referenced.
  LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, u ? 'A' : 'N', vt ? 'A' : 'N', m, n, columns, m, s, u,
                      m, vt, n, work, lwork);
  if (u) TransposeSquare(u, m);
  if (vt) TransposeSquare(vt, n);
}

void WarmUpSvd() {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double s[3];
  ComputeSvd(identity, nullptr, s, nullptr, 3, 3);
}

int SolveNullSpace(double* a, double* x, int m, int n) {
  // Fewer than n - 1 equations leave a null space of two or more dimensions, so no single vector
  // is the answer. n < 2 would also put s[n - 2] out of range.
  if (n < 2 || m < n - 1) return 0;
  const int lwork = 8 * std::max(m, n);
  std::vector<double> buffer(n + static_cast<size_t>(n) * n + lwork, 0.0);
  double* s = buffer.data();
  double* vt = s + n;
  double* work = vt + static_cast<size_t>(n) * n;
  int info = LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'N', 'A', m, n, a, m, s, nullptr, 1, vt, n,
                                 work, lwork);
  // Singular values descend, so the wanted vector is the last row of Vt. In column-major storage
  // its entries are n apart: 8, 17, ... 80 for n = 9.
  for (int c = 0; c < n; ++c) x[c] = vt[c * n + (n - 1)];
  // With n - 1 equations LAPACK yields n - 1 values; the missing one is 0.
  const double s1 = m == n - 1 ? 0.0 : s[n - 1];
  const double s2 = s[n - 2];
  // The smallest value must be at most 0.2, and the next one either at least 1e-6 or 100 times
  // larger. So (s1, s2) = (0.1, 0.5) passes, (0.3, 5) fails on the first limit and (1e-9, 1e-8) on
  // the second. NaN fails the comparisons and gives 0.
  return info == 0 && s1 <= 0.2 && (s2 >= 1e-6 || s1 <= 0.01 * s2) ? 1 : 0;
}

int SolveNullSpaceTransposed(const double* a, double* x, int m, int n) {
  // Repeated here, ahead of the allocation, because a negative m would turn into a huge size_t.
  if (n < 2 || m < n - 1) return 0;
  std::vector<double> columns(static_cast<size_t>(m) * n);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) columns[c * m + r] = a[r * n + c];
  return SolveNullSpace(columns.data(), x, m, n);
}

int SolveHomographyDlt(const double* points1, const double* points2, int count, double* h) {
  if (count <= 0) return 0;
  const int m = 3 * count;
  std::vector<double> a(static_cast<size_t>(m) * 9);
  auto at = [&](int r, int c) -> double& { return a[c * m + r]; };
  for (int i = 0; i < count; ++i) {
    const double x1 = points1[2 * i], y1 = points1[2 * i + 1];
    const double x2 = points2[2 * i], y2 = points2[2 * i + 1];
    // The rows state that (x2, y2, 1) is parallel to H (x1, y1, 1), as a cross product equal to
    // zero. The third is y2 times the first minus x2 times the second, so four points give 12 rows
    // but at most rank 8.
    const double rows[3][9] = {
        {x1, y1, 1, 0, 0, 0, -x2 * x1, -x2 * y1, -x2},
        {0, 0, 0, x1, y1, 1, -y2 * x1, -y2 * y1, -y2},
        {y2 * x1, y2 * y1, y2, -x2 * x1, -x2 * y1, -x2, 0, 0, 0}};
    for (int k = 0; k < 3; ++k)
      for (int c = 0; c < 9; ++c) at(3 * i + k, c) = rows[k][c];
  }
  return SolveNullSpace(a.data(), h, m, 9);
}

int SolveCameraDltRaw(const double* points2d, const double* points3d, int count, double* p) {
  if (count <= 0) return 0;
  const int m = 2 * count;
  std::vector<double> a(static_cast<size_t>(m) * 12);
  auto at = [&](int r, int c) -> double& { return a[c * m + r]; };
  for (int i = 0; i < count; ++i) {
    const double x = points2d[2 * i], y = points2d[2 * i + 1];
    const double X = points3d[3 * i], Y = points3d[3 * i + 1], Z = points3d[3 * i + 2];
    // Each point gives two equations, and SolveNullSpace wants at least 11 for 12 unknowns: five
    // points (10 rows) return 0, six (12 rows) are enough to be solved.
    const double rows[2][12] = {{0, 0, 0, 0, -X, -Y, -Z, -1, y * X, y * Y, y * Z, y},
                                {X, Y, Z, 1, 0, 0, 0, 0, -x * X, -x * Y, -x * Z, -x}};
    for (int k = 0; k < 2; ++k)
      for (int c = 0; c < 12; ++c) at(2 * i + k, c) = rows[k][c];
  }
  return SolveNullSpace(a.data(), p, m, 12);
}

int NormalizePoints2D(double* points, double* t, int count) {
  return NormalizePoints(points, t, count, 2, false);
}
int NormalizePoints2DInverse(double* points, double* t, int count) {
  return NormalizePoints(points, t, count, 2, true);
}
int NormalizePoints3D(double* points, double* t, int count) {
  return NormalizePoints(points, t, count, 3, false);
}
int NormalizePoints3DInverse(double* points, double* t, int count) {
  return NormalizePoints(points, t, count, 3, true);
}

int estimate_homography_dlt(double* points1, double* points2, int count, double* h) {
  double t2inv[9], t1[9];
  if (!NormalizePoints2DInverse(points2, t2inv, count)) return 0;
  if (!NormalizePoints2D(points1, t1, count)) return 0;
  double hn[9], left[9];
  const int result = SolveHomographyDlt(points1, points2, count, hn);
  // h = t2inv * hn * t1: normalise a first point, map it, then de-normalise in the second image.
  // Swapping the factors would mix the two coordinate systems.
  MatrixMultiply3x3(t2inv, hn, left);
  MatrixMultiply3x3(left, t1, h);
  return result;
}

int EstimateCameraDlt(double* points2d, double* points3d, int count, double* p, float scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return 0;
  if (scale != 1.0f) {
    for (int i = 0; i < 2 * count; ++i) points2d[i] /= scale;
  }
  double t2inv[9], t3[16];
  if (!NormalizePoints2DInverse(points2d, t2inv, count)) return 0;
  if (!NormalizePoints3D(points3d, t3, count)) return 0;
  double pn[12], left[12];
  const int result = SolveCameraDltRaw(points2d, points3d, count, pn);
  Multiply(t2inv, pn, left, 3, 3, 4);
  Multiply(left, t3, p, 3, 4, 4);
  if (scale != 1.0f) {
    // Only the numerator rows carry the image scale; the third row is the shared divisor. With
    // scale 1000, x = 640 was solved as 0.64, and multiplying p[0..7] by 1000 restores it.
    for (int i = 0; i < 8; ++i) p[i] *= scale;
  }
  return result;
}

int InvertMatrix3x3(const double* src, double* dst) {
  // Row-major src read as column-major is its transpose; inverting that and
  // reading the result row-major again gives the inverse of src.
  std::memcpy(dst, src, 9 * sizeof(double));
  lapack_int pivots[3];
  double work[15];
  // DGETRF reports a pivot that is exactly zero, so a nearly singular matrix still goes on to be
  // inverted.
  if (LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, 3, 3, dst, 3, pivots) != 0) return 0;
  return LAPACKE_dgetri_work(LAPACK_COL_MAJOR, 3, dst, 3, pivots, work, 15) == 0 ? 1 : 0;
}

int ComputeEigen(const EigenProblem& problem) {
  const int n = problem.n;
  if (n <= 0) return 0;
  // LAPACK's minimum workspaces (3n - 1 for DSYEV, 4n for DGEEV) exceed n x n
  // for the smallest matrices.
  const int lwork = std::max(n * n, 4 * n);
  std::vector<double> work(lwork);
  int info;
  if (problem.symmetric) {
    // DSYEV replaces its matrix with the eigenvectors, so the copy goes straight into the output
    // array.
    std::memcpy(problem.vectors, problem.a, sizeof(double) * n * n);
    info = LAPACKE_dsyev_work(LAPACK_COL_MAJOR, 'V', 'U', n, problem.vectors, n, problem.values,
                              work.data(), lwork);
  } else {
    info = LAPACKE_dgeev_work(LAPACK_COL_MAJOR, 'N', 'V', n, problem.a, n, problem.values,
                              problem.values + n, nullptr, 1, problem.vectors, n, work.data(),
                              lwork);
  }
  return info == 0 ? 1 : 0;
}

void MatrixMultiply3x3(const double* a, const double* b, double* out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

void MatrixMultiplyTransposed3x3(const double* a, const double* b, double* out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r * 3 + c] = a[r] * b[c] + a[3 + r] * b[3 + c] + a[6 + r] * b[6 + c];
}

}  // namespace marovane
