// Singular value decomposition of 3x3 float matrices (Golub-Kahan-Reinsch:
// Householder bidiagonalisation, then implicitly shifted QR sweeps), the
// inverse built on it, and the small 3x3 products it needs. Plain values;
// any thread.
#pragma once

#include <qel/math/deprecated_matrix44.h>

namespace qel {

enum SvdSort { kSvdUnsorted = 0, kSvdIncreasing = 1, kSvdDecreasing = 2 };

// sqrt(a^2 + b^2) without overflow or destructive underflow.
float pythag(float a, float b);

// A = U diag(w) V^T: a is replaced by U, w receives the non-negative singular
// values, v the matrix V (not transposed). Each singular value may take at
// most max_iterations sweeps; false when one of them used them all.
bool svd3(Matrix33f& a, float w[3], Matrix33f& v, int sort, int max_iterations);

// Orders w increasing (kSvdIncreasing) or decreasing (kSvdDecreasing) and
// permutes the columns of u and v alike; other kinds leave all as they are.
void svd_sort(float w[3], Matrix33f& u, Matrix33f& v, int sort);

// V diag(1/w) U^T. No threshold: a zero singular value gives infinities.
Matrix33f inverse_by_svd(const Matrix33f& a);

Matrix33f matrix33_product(const Matrix33f& a, const Matrix33f& b);
// a with column j multiplied by v[j].
Matrix33f matrix33_scale_columns(const Matrix33f& a, const float v[3]);

}  // namespace qel
