// Five-point relative pose: every essential matrix E with x2^T E x1 = 0 for
// five calibrated correspondences (Groebner-basis form of Nister's method:
// SVD null space, ten cubic constraints, Gauss-Jordan, 10 x 10 action
// matrix). Re-entrant, working data on the caller's stack; the matching
// worker threads call it at once.
#pragma once

namespace marovane {

constexpr int kFivePointMaxSolutions = 10;

// points1, points2: five (x, y) pairs each. solutions: room for 10 matrices of
// 9 doubles (row-major, unit Frobenius norm). Returns how many were written,
// 0 also when the elimination or the eigen-decomposition fails.
int SolveFivePoint(const double* points1, const double* points2, double* solutions);

// The steps, for tests and for callers that need a single one.
// basis: rows X, Y, Z, W of the 4-dimensional null space (4 x 9);
// E = x X + y Y + z Z + W.
void FivePointNullSpace(const double* points1, const double* points2, double* basis);
// matrix: 10 x 20 row-major, one row per constraint, columns the monomials
// x^3 x^2y xy^2 y^3 x^2z xyz y^2z xz^2 yz^2 z^3 | x^2 xy y^2 xz yz z^2 | x y z 1.
void FivePointConstraintMatrix(const double* basis, double* matrix);
// Reduces the left 10 x 10 block to the identity; false when a pivot is too
// small.
bool FivePointGaussJordan(double* matrix);
// action: 10 x 10 column-major, multiplication by x on
// [x^2, xy, y^2, xz, yz, z^2, x, y, z, 1].
void FivePointActionMatrix(const double* reduced, double* action);

// Scales the vector to unit length (a zero vector stays zero); returns length.
int NormalizeVector(double* vector, int length);

// One solve on fixed correspondences, so first-call costs fall at start-up.
int FivePointWarmUp();

}  // namespace marovane
