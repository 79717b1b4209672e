/*
 * Factors a row-permuted copy of a 4x4 matrix into L and U, and takes linear solves, the
 * determinant and the inverse from that form. lu_decompose has to come first: back-substitution
 * replays its swaps from pivot, and the determinant takes their sign from d. The inverse is solved
 * column by column from the unit vectors.
 */
#include <qel/math/matrix44_lu.h>

#include <cmath>

namespace qel {

bool lu_decompose(const Matrix44f& m, Matrix44fLU& out) {
  out.lu = m;
  out.d = 1.0f;
  Matrix44f& a = out.lu;
  float scale[4];
  for (int i = 0; i < 4; ++i) {
    float big = 0.0f;
    for (int j = 0; j < 4; ++j) big = std::fmax(big, std::fabs(a(i, j)));
    if (big == 0.0f) return false;
    scale[i] = 1.0f / big;
  }
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < j; ++i) {
      float sum = a(i, j);
      for (int k = 0; k < i; ++k) sum -= a(i, k) * a(k, j);
      a(i, j) = sum;
    }
    float big = 0.0f;
    int imax = j;
    for (int i = j; i < 4; ++i) {
      float sum = a(i, j);
      for (int k = 0; k < j; ++k) sum -= a(i, k) * a(k, j);
      a(i, j) = sum;
      // Candidates are measured against the largest element of their own row, so a row with large
      // numbers throughout gains no advantage. On a tie the lower row wins.
      const float scaled = scale[i] * std::fabs(sum);
      if (scaled >= big) {
        big = scaled;
        imax = i;
      }
    }
    if (imax != j) {
      for (int k = 0; k < 4; ++k) {
        const float t = a(imax, k);
        a(imax, k) = a(j, k);
        a(j, k) = t;
      }
      out.d = -out.d;
      // Row j keeps its scale at its new place; the pivot row's own scale is not needed again.
      scale[imax] = scale[j];
    }
    out.pivot[j] = imax;
    // A zero pivot stays: the division then gives infinities.
    if (j < 3) {
      const float inv = 1.0f / a(j, j);
      for (int i = j + 1; i < 4; ++i) a(i, j) *= inv;
    }
  }
  return true;
}

void lu_back_substitute(const Matrix44fLU& lu, float b[4]) {
  const Matrix44f& a = lu.lu;
  int first = -1;  // first non-zero of b: the sums start there
  for (int i = 0; i < 4; ++i) {
    const int p = lu.pivot[i];
    float sum = b[p];
    // Applies the recorded swaps one by one: with pivot[0] = 2, b[2] is used first and b[0] moves
    // into slot 2.
    b[p] = b[i];
    if (first >= 0) {
      for (int j = first; j < i; ++j) sum -= a(i, j) * b[j];
    } else if (sum != 0.0f) {
      first = i;
    }
    b[i] = sum;
  }
  for (int i = 3; i >= 0; --i) {
    float sum = b[i];
    for (int j = i + 1; j < 4; ++j) sum -= a(i, j) * b[j];
    b[i] = sum / a(i, i);
  }
}

float lu_determinant(const Matrix44fLU& lu) {
  float det = lu.d;
  for (int i = 0; i < 4; ++i) det *= lu.lu(i, i);
  return det;
}

namespace {

// The LU form of m, or of the zero matrix when m has an all-zero row.
Matrix44fLU decompose_or_clear(const Matrix44f& m) {
  Matrix44fLU lu;
  if (!lu_decompose(m, lu)) {
    // A zero diagonal gives the determinant 0 and makes back-substitution divide by 0.
    lu.lu.SetZero();
    lu.d = 1.0f;
    for (int i = 0; i < 4; ++i) lu.pivot[i] = i;
  }
  return lu;
}

}  // namespace

Matrix44f matrix44_inverse(const Matrix44f& m) {
  const Matrix44fLU lu = decompose_or_clear(m);
  Matrix44f inverse;
  for (int i = 0; i < 4; ++i) {
    float column[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    column[i] = 1.0f;
    lu_back_substitute(lu, column);
    for (int r = 0; r < 4; ++r) inverse(r, i) = column[r];
  }
  return inverse;
}

float matrix44_determinant(const Matrix44f& m) {
  return lu_determinant(decompose_or_clear(m));
}

}  // namespace qel
