// Least-squares absolute orientation with scale (Horn's closed form with unit
// quaternions): the similarity s R x + t that carries point set A onto B.
// Point sets are any random-access sequences of 3-element points. Stateless.
#pragma once

#include <cmath>
#include <cstddef>

#include "zq/contract.h"
#include "zq/fixed_size_array.h"
#include "zq/fixed_size_square_matrix.h"
#include "zq/quaternion.h"
#include "zq/symmetric_eigen.h"

namespace zq {

namespace detail {
template <class T>
struct same_type {
  using type = T;
};
}  // namespace detail

// Minimises sum_i w_i |s R a_i + t - b_i|^2 over n pairs; weights may be
// null (all 1). The scale is the symmetric one, independent of R.
template <class T, class PointsA, class PointsB>
void lsq_absolute_orientation(fixed_size_vector<3, T>& t, quaternion<T>& q,
                              T& s, std::size_t n,
                              const typename detail::same_type<T>::type* weights,
                              const PointsA& A, const PointsB& B) {
  ZQ_ASSERT("N>0", n > 0);
  t = fixed_size_vector<3, T>(T(0), T(0), T(0));
  q = quaternion<T>();
  s = T(1);
  auto weight = [&](std::size_t i) { return weights ? weights[i] : T(1); };

  T total = T(0);
  for (std::size_t i = 0; i < n; ++i) total += weight(i);
  if (total == T(0)) return;

  fixed_size_vector<3, T> ca, cb;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t u = 0; u < 3; ++u) {
      ca[u] += weight(i) * A[i][u];
      cb[u] += weight(i) * B[i][u];
    }
  ca *= T(1) / total;
  cb *= T(1) / total;

  // S(u, v) = sum of w a'_u b'_v over the centred points.
  fixed_size_square_matrix<3, T> S;
  T spread_a = T(0), spread_b = T(0);
  for (std::size_t i = 0; i < n; ++i) {
    const T w = weight(i) / total;
    T a[3], b[3];
    for (std::size_t u = 0; u < 3; ++u) {
      a[u] = A[i][u] - ca[u];
      b[u] = B[i][u] - cb[u];
    }
    for (std::size_t u = 0; u < 3; ++u) {
      spread_a += w * a[u] * a[u];
      spread_b += w * b[u] * b[u];
      for (std::size_t v = 0; v < 3; ++v) S(u, v) += w * a[u] * b[v];
    }
  }
  const T Sxx = S(0, 0), Sxy = S(0, 1), Sxz = S(0, 2);
  const T Syx = S(1, 0), Syy = S(1, 1), Syz = S(1, 2);
  const T Szx = S(2, 0), Szy = S(2, 1), Szz = S(2, 2);
  const fixed_size_square_matrix<4, T> N(
      Sxx + Syy + Szz, Syz - Szy, Szx - Sxz, Sxy - Syx,
      Syz - Szy, Sxx - Syy - Szz, Sxy + Syx, Szx + Sxz,
      Szx - Sxz, Sxy + Syx, -Sxx + Syy - Szz, Syz + Szy,
      Sxy - Syx, Szx + Sxz, Syz + Szy, -Sxx - Syy + Szz);

  if (spread_a != T(0)) s = std::sqrt(spread_b / spread_a);

  fixed_size_array<4, T> values;
  fixed_size_square_matrix<4, T> vectors;
  bool ok = false;
  symmetric_sorted_eigen_in(N, values, vectors, &ok);
  if (!ok) {
    t = cb - ca;
    return;
  }
  q = quaternion<T>(vectors(1, 0), vectors(2, 0), vectors(3, 0),
                    vectors(0, 0));
  fixed_size_square_matrix<4, T> R;
  q.rotation_matrix_in(R);
  for (std::size_t i = 0; i < 3; ++i) {
    T rc = T(0);
    for (std::size_t j = 0; j < 3; ++j) rc += R(i, j) * ca[j];
    t[i] = cb[i] - s * rc;
  }
}

}  // namespace zq
