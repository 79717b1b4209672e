// LU decomposition of 4x4 float matrices (Crout, implicit partial pivoting)
// with the determinant, the inverse and linear solves built on it. No
// singularity guard: a singular matrix yields non-finite values, which the
// callers check. Plain values; any thread.
#pragma once

#include <qel/math/deprecated_matrix44.h>

namespace qel {

// The LU form of a matrix: L below the diagonal (unit diagonal implied), U on
// and above it, the row taken as pivot at each column and the parity of the
// row swaps.
struct Matrix44fLU {
  Matrix44f lu;
  int pivot[4] = {0, 1, 2, 3};
  float d = 1.0f;
};

// Decomposes m into out.lu in place of its copy; false when a row of m is all
// zero (out.lu is then left as m).
bool lu_decompose(const Matrix44f& m, Matrix44fLU& out);

// Solves A x = b for the A of lu; b is replaced by x.
void lu_back_substitute(const Matrix44fLU& lu, float b[4]);

// d times the product of the diagonal.
float lu_determinant(const Matrix44fLU& lu);

Matrix44f matrix44_inverse(const Matrix44f& m);
float matrix44_determinant(const Matrix44f& m);

}  // namespace qel
