// Conversions between the registration's double matrices and the mesh
// library's row-major ones. The column-stored side is any 4x4 type whose
// data() gives its 16 values column by column (the geometry library's
// square matrix), so this header needs nothing of that library.
#pragma once

#include <qel/math/deprecated_matrix44.h>

namespace qel {

// The same matrix, row-major: the storage copied as it is reads as the
// transpose, so it is transposed back.
template <class ColumnStored>
Matrix44d to_row_major_matrix(const ColumnStored& m) {
  Matrix44d r(m.data());
  r.Transpose();
  return r;
}

// A fresh identity on every call.
inline Matrix44d identity_matrix() { return Matrix44d::Identity(); }

}  // namespace qel
