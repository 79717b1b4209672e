// Fixed-size square matrices of the geometry library, stored column by
// column with checked indexing, the comma initialiser that fills them row by
// row, and the products that use a known affine last row. Values only.
#pragma once

#include <cstddef>
#include <type_traits>

#include "zq/contract.h"
#include "zq/fixed_size_array.h"

namespace zq {

// Stores square matrices column by column, while constructors and the comma initialiser take their
// values row by row. Assigning a scalar returns a temporary initialiser that fills the matrix,
// takes further values through the comma operator and checks their count when it is destroyed at
// the end of the statement. For 4x4 factors operator* looks at the last rows at run time and picks
// the product that skips the known zeros; other sizes use the general one.
template <class Matrix>
class manifest_array2d_initializer;

// Element (i, j) lives at a_[i + N * j]. The scalar operator= does not replace the implicit copy
// assignment, so m = other still copies plainly.
template <std::size_t N, class T>
class fixed_size_square_matrix {
 public:
  static constexpr std::size_t N_ROW = N;
  static constexpr std::size_t N_COL = N;
  using value_type = T;

  // Zero-filled.
  fixed_size_square_matrix() : a_{} {}
  // N*N values given row by row.
  template <class... Args,
            class = std::enable_if_t<sizeof...(Args) == N * N && (N > 1)>>
  explicit fixed_size_square_matrix(Args... values) {
    // The listed values are row-major: for N = 4 the value at position 6 goes to (1, 2), which is
    // storage index 9.
    const T rows[] = {static_cast<T>(values)...};
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) (*this)(i, j) = rows[i * N + j];
  }

  static fixed_size_square_matrix identity() {
    fixed_size_square_matrix m;
    m.set_identity();
    return m;
  }

  static std::size_t array_index(std::size_t i, std::size_t j) {
    ZQ_REQUIRE("Good row index", i < N_ROW);
    ZQ_REQUIRE("Good column index", j < N_COL);
    const std::size_t result = i + N_ROW * j;
    ZQ_ENSURE("Good storage index", result < N_ROW*N_COL);
    return result;
  }
  static bool good_index(std::size_t i, std::size_t j) {
    return i < N_ROW && j < N_COL;
  }

  T& operator()(std::size_t i, std::size_t j) {
    // Tests both indices before array_index does, so a bad access is reported as "Good index" and
    // not as a row or column failure.
    ZQ_REQUIRE("Good index", good_index(i,j));
    return a_[array_index(i, j)];
  }
  const T& operator()(std::size_t i, std::size_t j) const {
    ZQ_REQUIRE("Good index", good_index(i,j));
    return a_[array_index(i, j)];
  }

  // Storage order (column by column), as the conversions to row-major types
  // read it.
  const T* data() const { return a_; }

  void set_identity() {
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) a_[i + N * j] = i == j ? T(1) : T(0);
  }
  void fill(T value) {
    for (T& x : a_) x = value;
  }
  // Writes into a separate matrix; for N = 4 the element (2, 0) at storage index 2 moves to index
  // 8, which is (0, 2).
  fixed_size_square_matrix transposed() const {
    fixed_size_square_matrix t;
    for (std::size_t i = 0; i < N; ++i)
      for (std::size_t j = 0; j < N; ++j) t.a_[j + N * i] = a_[i + N * j];
    return t;
  }

  // Last row exactly (0, ..., 0, 1).
  bool is_affine() const {
    // For N = 4 this reads storage indices 3, 7 and 11, then 15. The comparison is exact, so a
    // last row that is off by rounding does not count as affine.
    for (std::size_t j = 0; j + 1 < N; ++j)
      if (a_[(N - 1) + N * j] != T(0)) return false;
    return a_[(N - 1) + N * (N - 1)] == T(1);
  }

  // m = v fills the matrix with v; m = v0, v1, ... writes row by row.
  manifest_array2d_initializer<fixed_size_square_matrix> operator=(T value);

  fixed_size_square_matrix& operator+=(const fixed_size_square_matrix& o) {
    for (std::size_t k = 0; k < N * N; ++k) a_[k] += o.a_[k];
    return *this;
  }
  friend fixed_size_square_matrix operator+(fixed_size_square_matrix a,
                                            const fixed_size_square_matrix& b) {
    return a += b;
  }
  // Scales the last row too, so an affine matrix stays affine only for s = 1.
  friend fixed_size_square_matrix operator*(T s, fixed_size_square_matrix m) {
    for (T& x : m.a_) x *= s;
    return m;
  }
  bool operator==(const fixed_size_square_matrix& o) const {
    for (std::size_t k = 0; k < N * N; ++k)
      if (a_[k] != o.a_[k]) return false;
    return true;
  }
  bool operator!=(const fixed_size_square_matrix& o) const {
    return !(*this == o);
  }

 private:
  T a_[N * N];
};

// Keeps a reference to the matrix and the position (i_, j_) of the value written last, so the
// matrix must outlive it. It is meant to live as the temporary of one assignment statement.
template <class Matrix>
class manifest_array2d_initializer {
 public:
  using T = typename Matrix::value_type;

  manifest_array2d_initializer(Matrix& m, T first) : m_(m) {
    // Filling first makes m = v complete at once, and in a longer list it has already put the
    // first value at (0, 0).
    m_.fill(first);
  }
  // A copy would carry its own position and run the closing count check a second time.
  manifest_array2d_initializer(const manifest_array2d_initializer&) = delete;
  manifest_array2d_initializer& operator=(const manifest_array2d_initializer&) =
      delete;

  manifest_array2d_initializer& operator,(T value) {
    // Must come before the step forward: at the last element there is no next place, so one value
    // too many stops here.
    ZQ_REQUIRE("Good index", i_ < row_count_-1 || j_ < col_count_-1);
    // Moves to the next column, or from the end of a row to the start of the next: after (0, 3)
    // comes (1, 0) in a 4x4 matrix.
    if (++j_ == col_count_) {
      j_ = 0;
      ++i_;
    }
    m_(i_, j_) = value;
    return *this;
  }

  // End of the statement: one value (a fill) or all of them.
  ~manifest_array2d_initializer() {
    // Five values in a 4x4 matrix end at (1, 0) and fail here, after they have been written.
    ZQ_REQUIRE("Matching sizes", (i_ == 0 && j_ == 0) || (i_ == row_count_-1 && j_ == col_count_-1));
  }

 private:
  Matrix& m_;
  std::size_t i_ = 0;
  std::size_t j_ = 0;
  const std::size_t row_count_ = Matrix::N_ROW;
  const std::size_t col_count_ = Matrix::N_COL;
};

template <std::size_t N, class T>
manifest_array2d_initializer<fixed_size_square_matrix<N, T>>
fixed_size_square_matrix<N, T>::operator=(T value) {
  // Builds the result in place from the braces, which the deleted copy constructor requires.
  return {*this, value};
}

// The products below leave out the terms that a known last row (0, 0, 0, 1)
// makes zero; they equal the full product.
namespace detail {

// Rows 0 ... rows-1 of m1 x m2 for an affine m2.
template <class T>
void rows_times_affine(const fixed_size_square_matrix<4, T>& m1,
                       const fixed_size_square_matrix<4, T>& m2,
                       std::size_t rows, fixed_size_square_matrix<4, T>& r) {
  // The last row of m2 is not read, so callers check it first. Rows of r from the given count on
  // are left untouched, and r must not be m1 or m2, whose elements are still being read.
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < 3; ++j)
      r(i, j) = m1(i, 0) * m2(0, j) + m1(i, 1) * m2(1, j) + m1(i, 2) * m2(2, j);
    // Column 3 takes m1(i, 3) unmultiplied, since m2(3, 3) is 1.
    r(i, 3) = m1(i, 0) * m2(0, 3) + m1(i, 1) * m2(1, 3) + m1(i, 2) * m2(2, 3) +
              m1(i, 3);
  }
}

}  // namespace detail

template <class T>
fixed_size_square_matrix<4, T> general4x4_mult_affine4x4(
    const fixed_size_square_matrix<4, T>& m1,
    const fixed_size_square_matrix<4, T>& m2) {
  ZQ_REQUIRE("m2 affine", m2.is_affine());
  fixed_size_square_matrix<4, T> r;
  // All four rows are computed because the last row of m1 may hold anything.
  detail::rows_times_affine(m1, m2, 4, r);
  return r;
}

template <class T>
fixed_size_square_matrix<4, T> affine4x4_mult_general4x4(
    const fixed_size_square_matrix<4, T>& m1,
    const fixed_size_square_matrix<4, T>& m2) {
  ZQ_REQUIRE("m1 affine", m1.is_affine());
  fixed_size_square_matrix<4, T> r;
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      r(i, j) = m1(i, 0) * m2(0, j) + m1(i, 1) * m2(1, j) +
                m1(i, 2) * m2(2, j) + m1(i, 3) * m2(3, j);
  // With (0, 0, 0, 1) as the last row of m1, the last row of the product is that of m2.
  for (std::size_t j = 0; j < 4; ++j) r(3, j) = m2(3, j);
  return r;
}

template <class T>
fixed_size_square_matrix<4, T> affine4x4_mult_affine4x4(
    const fixed_size_square_matrix<4, T>& m1,
    const fixed_size_square_matrix<4, T>& m2) {
  ZQ_REQUIRE("m1 affine", m1.is_affine());
  ZQ_REQUIRE("m2 affine", m2.is_affine());
  fixed_size_square_matrix<4, T> r;
  detail::rows_times_affine(m1, m2, 3, r);
  // The rest of the last row is zero from construction. Setting it exactly keeps the result
  // affine, so a chain of such products stays on the short path.
  r(3, 3) = T(1);
  return r;
}

template <std::size_t N, class T>
fixed_size_square_matrix<N, T> general_product(
    const fixed_size_square_matrix<N, T>& m1,
    const fixed_size_square_matrix<N, T>& m2) {
  fixed_size_square_matrix<N, T> r;
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) {
      // Starts from the first term instead of zero and adds the others in rising k, the order the
      // shortcuts also use.
      T sum = m1(i, 0) * m2(0, j);
      for (std::size_t k = 1; k < N; ++k) sum += m1(i, k) * m2(k, j);
      r(i, j) = sum;
    }
  return r;
}

template <std::size_t N, class T>
fixed_size_square_matrix<N, T> operator*(
    const fixed_size_square_matrix<N, T>& m1,
    const fixed_size_square_matrix<N, T>& m2) {
  // The choice must be made at compile time, as the shortcuts accept 4x4 matrices only and would
  // not compile for another N.
  if constexpr (N == 4) {
    const bool a1 = m1.is_affine();
    const bool a2 = m2.is_affine();
    if (a1 && a2) return affine4x4_mult_affine4x4(m1, m2);
    if (a2) return general4x4_mult_affine4x4(m1, m2);
    if (a1) return affine4x4_mult_general4x4(m1, m2);
  }
  return general_product(m1, m2);
}

// Element i is row i of m times v. For N = 4 the caller supplies the fourth component, and the
// result is not divided by it.
template <std::size_t N, class T>
fixed_size_vector<N, T> operator*(const fixed_size_square_matrix<N, T>& m,
                                  const fixed_size_vector<N, T>& v) {
  fixed_size_vector<N, T> r;
  for (std::size_t i = 0; i < N; ++i) {
    T sum = T(0);
    for (std::size_t j = 0; j < N; ++j) sum += m(i, j) * v[j];
    r[i] = sum;
  }
  return r;
}

}  // namespace zq
