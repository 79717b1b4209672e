/*
 * Recovers essential matrices from five point pairs by turning a polynomial system into an
 * eigenvalue problem. The epipolar equations leave four basis matrices, the conditions on their
 * combination give ten cubics, elimination expresses the cubic monomials through the lower ones,
 * and eigenvectors then hold the unknown weights. SolveFivePoint runs these steps in that order
 * and needs the basis twice, to build the cubics and to turn weights back into matrices. The steps
 * agree only through the monomial order, as they read columns by position.
 */
#include "marovane/features/estimators/five_point_solver.h"

#include <lapacke.h>

#include <cmath>
#include <cstring>

#include "marovane/features/geometry/linear_algebra.h"

namespace marovane {

namespace {

// Polynomials in x, y, z over the 20 monomials of the constraint matrix.
// A linear one uses columns 16..19 (x, y, z, 1), a quadratic 10..19.
enum Monomial {
  // The order is a contract: the ten cubics come first because elimination solves for them, and
  // the last ten are the basis of the action matrix. Moving one name breaks fromB and the fixed
  // indices in FivePointActionMatrix and SolveFivePoint.
  kX3, kX2Y, kXY2, kY3, kX2Z, kXYZ, kY2Z, kXZ2, kYZ2, kZ3,
  kX2, kXY, kY2, kXZ, kYZ, kZ2, kX, kY, kZ, kOne,
  kMonomials
};

struct Poly {
  double c[kMonomials];
};

// a * b of two linear polynomials.
Poly MultiplyLinear(const Poly& a, const Poly& b) {
  // Zeroed because the product fills just columns 10..19, while Add reads all 20.
  Poly q = {};
  q.c[kX2] = a.c[kX] * b.c[kX];
  q.c[kXY] = a.c[kX] * b.c[kY] + a.c[kY] * b.c[kX];
  q.c[kY2] = a.c[kY] * b.c[kY];
  q.c[kXZ] = a.c[kX] * b.c[kZ] + a.c[kZ] * b.c[kX];
  q.c[kYZ] = a.c[kY] * b.c[kZ] + a.c[kZ] * b.c[kY];
  q.c[kZ2] = a.c[kZ] * b.c[kZ];
  q.c[kX] = a.c[kX] * b.c[kOne] + a.c[kOne] * b.c[kX];
  q.c[kY] = a.c[kY] * b.c[kOne] + a.c[kOne] * b.c[kY];
  q.c[kZ] = a.c[kZ] * b.c[kOne] + a.c[kOne] * b.c[kZ];
  q.c[kOne] = a.c[kOne] * b.c[kOne];
  return q;
}

// q * l of a quadratic and a linear polynomial.
Poly MultiplyQuadratic(const Poly& q, const Poly& l) {
  const double* a = q.c;
  const double lx = l.c[kX], ly = l.c[kY], lz = l.c[kZ], l1 = l.c[kOne];
  // Needs no zeroing, as all 20 coefficients are assigned below. Like terms meet in one column: xy
  // * z, xz * y and yz * x all go to kXYZ.
  Poly r;
  r.c[kX3] = a[kX2] * lx;
  r.c[kX2Y] = a[kX2] * ly + a[kXY] * lx;
  r.c[kXY2] = a[kXY] * ly + a[kY2] * lx;
  r.c[kY3] = a[kY2] * ly;
  r.c[kX2Z] = a[kX2] * lz + a[kXZ] * lx;
  r.c[kXYZ] = a[kXY] * lz + a[kXZ] * ly + a[kYZ] * lx;
  r.c[kY2Z] = a[kY2] * lz + a[kYZ] * ly;
  r.c[kXZ2] = a[kXZ] * lz + a[kZ2] * lx;
  r.c[kYZ2] = a[kYZ] * lz + a[kZ2] * ly;
  r.c[kZ3] = a[kZ2] * lz;
  r.c[kX2] = a[kX2] * l1 + a[kX] * lx;
  r.c[kXY] = a[kXY] * l1 + a[kX] * ly + a[kY] * lx;
  r.c[kY2] = a[kY2] * l1 + a[kY] * ly;
  r.c[kXZ] = a[kXZ] * l1 + a[kX] * lz + a[kZ] * lx;
  r.c[kYZ] = a[kYZ] * l1 + a[kY] * lz + a[kZ] * ly;
  r.c[kZ2] = a[kZ2] * l1 + a[kZ] * lz;
  r.c[kX] = a[kX] * l1 + a[kOne] * lx;
  r.c[kY] = a[kY] * l1 + a[kOne] * ly;
  r.c[kZ] = a[kZ] * l1 + a[kOne] * lz;
  r.c[kOne] = a[kOne] * l1;
  return r;
}

void Add(Poly& sum, const Poly& p, double factor = 1.0) {
  for (int i = 0; i < kMonomials; ++i) sum.c[i] += factor * p.c[i];
}

// Must equal kMonomials, since whole Poly arrays are copied into matrix rows of this width.
constexpr int kColumns = 20;

}  // namespace

int NormalizeVector(double* vector, int length) {
  double squared = 0;
  for (int i = 0; i < length; ++i) squared += vector[i] * vector[i];
  // Also leaves input alone when its squares underflow to zero or sum to NaN. For (3, 0, 4) the
  // sum is 25 and the scale 0.2.
  if (squared > 0) {
    const double scale = 1 / std::sqrt(squared);
    for (int i = 0; i < length; ++i) vector[i] *= scale;
  }
  return length;
}

void FivePointNullSpace(const double* points1, const double* points2, double* basis) {
  double a[5 * 9];  // column-major
  for (int i = 0; i < 5; ++i) {
    const double x1 = points1[2 * i], y1 = points1[2 * i + 1];
    const double x2 = points2[2 * i], y2 = points2[2 * i + 1];
    // x2^T E x1 written as a dot product with the nine row-major entries of E, so a null vector
    // can be read directly as a 3 x 3 matrix.
    const double row[9] = {x2 * x1, x2 * y1, x2, y2 * x1, y2 * y1, y2, x1, y1, 1};
    for (int c = 0; c < 9; ++c) a[c * 5 + i] = row[c];
  }
  double s[5], vt[81], work[50];
  std::memset(vt, 0, sizeof vt);
  // 'A' asks for all nine right singular vectors. Five equations have only five singular values,
  // so the last four rows of Vt solve them with zero residual. The call overwrites a.
  LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, 'N', 'A', 5, 9, a, 5, s, nullptr, 1, vt, 9, work, 50);
  // Rows 5..8 of Vt (column-major 9 x 9: row r, column c at c * 9 + r).
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 9; ++c) basis[k * 9 + c] = vt[c * 9 + 5 + k];
}

void FivePointConstraintMatrix(const double* basis, double* matrix) {
  Poly e[9];
  for (int k = 0; k < 9; ++k) {
    e[k] = Poly{};
    // Each entry of E becomes a linear polynomial. The weight of W is fixed at 1, which settles
    // the free scale of E but leaves out solutions without a W part.
    e[k].c[kX] = basis[k];
    e[k].c[kY] = basis[9 + k];
    e[k].c[kZ] = basis[18 + k];
    e[k].c[kOne] = basis[27 + k];
  }
  auto E = [&](int r, int c) -> const Poly& { return e[3 * r + c]; };

  // M = E E^T, then the trace term folded into its diagonal.
  Poly m[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      m[i][j] = Poly{};
      for (int k = 0; k < 3; ++k) Add(m[i][j], MultiplyLinear(E(i, k), E(j, k)));
      if (j != i) m[j][i] = m[i][j];
    }
  Poly half = {};
  // The half trace is summed completely before a diagonal entry changes; one merged loop would
  // subtract partial sums.
  for (int i = 0; i < 3; ++i) Add(half, m[i][i], 0.5);
  for (int i = 0; i < 3; ++i) Add(m[i][i], half, -1.0);

  // Rows 0..8: (E E^T - trace/2) E = 0, entry (i, j) in row 3i + j.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      Poly row = {};
      for (int k = 0; k < 3; ++k) Add(row, MultiplyQuadratic(m[i][k], E(k, j)));
      std::memcpy(matrix + (3 * i + j) * kColumns, row.c, sizeof row.c);
    }

  // Row 9: det(E) along the third row.
  Poly minor0 = MultiplyLinear(E(0, 1), E(1, 2));
  Add(minor0, MultiplyLinear(E(0, 2), E(1, 1)), -1.0);
  // The operands are ordered so that this cofactor already carries its minus sign, and det is a
  // plain sum.
  Poly minor1 = MultiplyLinear(E(0, 2), E(1, 0));
  Add(minor1, MultiplyLinear(E(0, 0), E(1, 2)), -1.0);
  Poly minor2 = MultiplyLinear(E(0, 0), E(1, 1));
  Add(minor2, MultiplyLinear(E(0, 1), E(1, 0)), -1.0);
  Poly det = MultiplyQuadratic(minor0, E(2, 0));
  Add(det, MultiplyQuadratic(minor1, E(2, 1)));
  Add(det, MultiplyQuadratic(minor2, E(2, 2)));
  std::memcpy(matrix + 9 * kColumns, det.c, sizeof det.c);
}

bool FivePointGaussJordan(double* matrix) {
  auto row = [&](int r) { return matrix + r * kColumns; };
  for (int i = 0; i < 10; ++i) {
    int best = i;
    for (int r = i + 1; r < 10; ++r)
      if (std::fabs(row(r)[i]) > std::fabs(row(best)[i])) best = r;
    // Also refuses NaN pivots, which compare false.
    if (!(std::fabs(row(best)[i]) >= 1e-36)) return false;
    if (best != i)
      for (int c = i; c < kColumns; ++c) std::swap(row(i)[c], row(best)[c]);
    const double pivot = row(i)[i];
    for (int c = i; c < kColumns; ++c) row(i)[c] /= pivot;
    for (int r = i + 1; r < 10; ++r) {
      const double factor = row(r)[i];
      if (factor == 0) continue;
      for (int c = i; c < kColumns; ++c) row(r)[c] -= factor * row(i)[c];
    }
  }
  // Going up from the last row, the pivot row is already zero in the other left columns, so
  // clearing column i leaves finished columns intact.
  for (int i = 9; i > 0; --i)
    for (int r = 0; r < i; ++r) {
      const double factor = row(r)[i];
      if (factor == 0) continue;
      for (int c = i; c < kColumns; ++c) row(r)[c] -= factor * row(i)[c];
    }
  return true;
}

void FivePointActionMatrix(const double* reduced, double* action) {
  std::memset(action, 0, 100 * sizeof(double));
  auto at = [&](int r, int c) -> double& { return action[c * 10 + r]; };
  // Rows of B whose leading monomials are x^3, x^2y, xy^2, x^2z, xyz, xz^2.
  const int fromB[6] = {0, 1, 2, 4, 5, 7};
  // Reduced row 0 reads x^3 + B * basis = 0, so x * x^2 is the negated right half. Monomials
  // without x, such as y^3, cannot arise from multiplying by x, hence the skipped rows.
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 10; ++c) at(r, c) = -reduced[fromB[r] * kColumns + 10 + c];
  at(6, 0) = 1;  // x * x  = x^2
  at(7, 1) = 1;  // x * y  = xy
  at(8, 3) = 1;  // x * z  = xz
  at(9, 6) = 1;  // x * 1  = x
}

int SolveFivePoint(const double* points1, const double* points2, double* solutions) {
  double basis[36], matrix[10 * kColumns], action[100];
  FivePointNullSpace(points1, points2, basis);
  FivePointConstraintMatrix(basis, matrix);
  if (!FivePointGaussJordan(matrix)) return 0;
  FivePointActionMatrix(matrix, action);

  double values[20], vectors[100];
  if (!ComputeEigen({10, action, values, vectors, false})) return 0;

  int count = 0;
  for (int j = 0; j < 10; ++j) {
    if (values[10 + j] != 0) continue;
    const double* v = vectors + 10 * j;
    // A vanishing last component gives no finite (x, y, z).
    if (v[9] == 0) continue;
    // An eigenvector has arbitrary scale; dividing by its entry for the monomial 1 yields x, y and
    // z themselves.
    const double x = v[6] / v[9], y = v[7] / v[9], z = v[8] / v[9];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
    double* e = solutions + 9 * count;
    for (int k = 0; k < 9; ++k) e[k] = x * basis[k] + y * basis[9 + k] + z * basis[18 + k] + basis[27 + k];
    NormalizeVector(e, 9);
    ++count;
  }
  return count;
}

int FivePointWarmUp() {
  const double points1[10] = {0.1, 0.2, -0.3, 0.15, 0.25, -0.2, -0.1, -0.35, 0.4, 0.3};
  const double points2[10] = {0.12, 0.18, -0.27, 0.2, 0.3, -0.22, -0.05, -0.33, 0.43, 0.26};
  double solutions[9 * kFivePointMaxSolutions];
  return SolveFivePoint(points1, points2, solutions);
}

}  // namespace marovane
