// Three-dimensional affine and rigid-body maps of the geometry library: a
// 4x4 matrix whose last row is exactly (0, 0, 0, 1), applied to points
// without a division. A rigid-body map's block is not tested for
// orthonormality. Values only.
#pragma once

#include <cstddef>

#include "zq/contract.h"
#include "zq/fixed_size_array.h"
#include "zq/fixed_size_square_matrix.h"

namespace zq {

struct affine_tag {};
struct rigid_body_tag {};

template <class Tag, std::size_t D, class T>
class linear_map_base {
 public:
  using matrix_type = fixed_size_square_matrix<D + 1, T>;
  using point_type = fixed_size_point<D, T>;
  using vector_type = fixed_size_vector<D, T>;

  static bool is_compatible(const matrix_type& m) { return m.is_affine(); }
  bool invariant() const { return m_.is_affine(); }

  const matrix_type& matrix() const { return m_; }

  // y_i = M(i, D) + sum_j M(i, j) x_j.
  point_type operator()(const point_type& x) const {
    point_type y;
    for (std::size_t i = 0; i < D; ++i) {
      T sum = m_(i, D);
      for (std::size_t j = 0; j < D; ++j) sum += m_(i, j) * x[j];
      y[i] = sum;
    }
    return y;
  }

 protected:
  linear_map_base() : m_(matrix_type::identity()) {
    ZQ_INVARIANT(invariant());
  }
  explicit linear_map_base(const matrix_type& m) {
    ZQ_REQUIRE("Compatible matrix", is_compatible(m));
    m_ = m;
    ZQ_INVARIANT(invariant());
  }

  matrix_type m_;
};

template <std::size_t D, class T>
class rigid_body_map : public linear_map_base<rigid_body_tag, D, T> {
  using base = linear_map_base<rigid_body_tag, D, T>;

 public:
  using typename base::matrix_type;
  using typename base::vector_type;

  rigid_body_map() { ZQ_INVARIANT(this->invariant()); }
  explicit rigid_body_map(const matrix_type& m) : base(m) {
    ZQ_INVARIANT(this->invariant());
  }
  // Translation by t.
  explicit rigid_body_map(const vector_type& t) {
    for (std::size_t i = 0; i < D; ++i) this->m_(i, D) = t[i];
    ZQ_INVARIANT(this->invariant());
  }
  // m1 followed after m2: x -> m1(m2(x)).
  rigid_body_map(const rigid_body_map& m1, const rigid_body_map& m2)
      : base(m1.matrix() * m2.matrix()) {
    ZQ_INVARIANT(this->invariant());
  }
};

template <std::size_t D, class T>
class affine_map : public linear_map_base<affine_tag, D, T> {
  using base = linear_map_base<affine_tag, D, T>;

 public:
  using typename base::matrix_type;

  affine_map() { ZQ_INVARIANT(this->invariant()); }
  explicit affine_map(const matrix_type& m) : base(m) {
    ZQ_INVARIANT(this->invariant());
  }
  // The product m1 x m2 of two maps of either kind.
  template <class Tag1, class Tag2>
  affine_map(const linear_map_base<Tag1, D, T>& m1,
             const linear_map_base<Tag2, D, T>& m2)
      : base(m1.matrix() * m2.matrix()) {
    ZQ_INVARIANT(this->invariant());
  }

  // Uniform scaling by s: diag(s, ..., s, 1).
  static affine_map scaling(T s) {
    matrix_type m = matrix_type::identity();
    for (std::size_t i = 0; i < D; ++i) m(i, i) = s;
    return affine_map(m);
  }
};

}  // namespace zq
