// Dense linear-algebra kernels on LAPACK: SVD, null vectors with a
// conditioning test, normalised DLT for homographies and 3x4 cameras, 3x3
// inverse, eigen-decompositions, cubic roots, 3x3 products.
// Matrices are row-major doubles unless a function says column-major; every
// LAPACK call copies or transposes at its boundary. All functions are
// re-entrant (state lives in arguments and per-call temporaries) and may run
// on any thread at once; BLAS is kept single-threaded inside our own pools.
#pragma once

namespace marovane {

// Makes the BLAS library single-threaded (our worker pools already run one
// solver per thread). Done once at load time; calling it again is harmless.
void UseSingleThreadedBlas();

// A = U diag(S) Vt, S descending (min(m, n) values). A is row-major m x n and
// not changed; U (m x m) and Vt (n x n) are row-major, null to skip.
void ComputeSvd(const double* a, double* u, double* s, double* vt, int m, int n);
// One SVD of the 3x3 identity, so that LAPACK's first-call costs are paid at
// start-up.
void WarmUpSvd();

// x (n values, unit length) = right singular vector of the smallest singular
// value of the COLUMN-major m x n system a (leading dimension m), which is
// destroyed. Returns 1 when the system is well conditioned, else 0; x is
// written whenever LAPACK ran (not for m < n - 1).
int SolveNullSpace(double* a, double* x, int m, int n);
// The same for a ROW-major system, which is not changed.
int SolveNullSpaceTransposed(const double* a, double* x, int m, int n);

// Plain DLT, no normalisation. Points are (x, y) pairs; h (9, row-major, unit
// norm) maps first to second points. Returns the result of SolveNullSpace.
int SolveHomographyDlt(const double* points1, const double* points2, int count, double* h);
// Plain DLT of a 3x4 camera from (x, y) image points and (X, Y, Z) points;
// p has 12 values, row-major, unit norm.
int SolveCameraDltRaw(const double* points2d, const double* points3d, int count, double* p);

// Hartley normalisation in place: centroid to the origin, mean distance
// sqrt(2) (sqrt(3) in 3-D). t receives the normalising transform (3x3 or
// 4x4), or with the Inverse forms the de-normalising one. Returns 1, or 0
// when the points all coincide (or count <= 0): points then unchanged and t
// the identity.
int NormalizePoints2D(double* points, double* t, int count);
int NormalizePoints2DInverse(double* points, double* t, int count);
int NormalizePoints3D(double* points, double* t, int count);
int NormalizePoints3DInverse(double* points, double* t, int count);

// Normalised DLT homography from first to second points. Both arrays are left
// holding the normalised coordinates. Returns 1 on success; 0 when the solve
// fails its conditioning test (h still written) or a point set is degenerate
// (h not written, the arrays' contents unspecified).
int estimate_homography_dlt(double* points1, double* points2, int count, double* h);
// Normalised DLT camera. Image coordinates are divided by scale for
// conditioning (when it is not 1) and p's first two rows multiplied back.
// Both arrays are left normalised. Returns like estimate_homography_dlt; a
// scale that is not a positive number also gives 0.
int EstimateCameraDlt(double* points2d, double* points3d, int count, double* p, float scale);

// dst = inverse of src (DGETRF + DGETRI). Returns 1, or 0 for a singular
// matrix (dst then unspecified).
int InvertMatrix3x3(const double* src, double* dst);

// One eigen-decomposition. a and vectors are COLUMN-major n x n.
// symmetric: DSYEV on a copy of a (upper triangle used); values[0..n-1]
// ascending, orthonormal eigenvectors as the columns of vectors.
// general: DGEEV on a itself (destroyed); real parts in values[0..n-1],
// imaginary parts in values[n..2n-1], right eigenvectors as LAPACK lays them
// out (a complex pair takes two columns: real part, imaginary part).
struct EigenProblem {
  int n = 0;
  double* a = nullptr;
  double* values = nullptr;
  double* vectors = nullptr;
  bool symmetric = false;
};
// Returns 1 when LAPACK reports success, else 0.
int ComputeEigen(const EigenProblem& problem);

// out = a x b and out = transpose(a) x b, 3x3 row-major; out must not alias.
void MatrixMultiply3x3(const double* a, const double* b, double* out);
void MatrixMultiplyTransposed3x3(const double* a, const double* b, double* out);

}  // namespace marovane
