// Eigen-decomposition of small symmetric matrices by the cyclic Jacobi
// method (the classic threshold form with the +100|a| negligibility test).
// Works on a copy; only the upper triangle is read. Stateless.
#pragma once

#include <cmath>
#include <cstddef>

#include "zq/contract.h"
#include "zq/fixed_size_array.h"
#include "zq/fixed_size_square_matrix.h"

namespace zq {

namespace detail {

// Turns one pair of elements by the plane rotation. Since s * tau = 1 - c, the two results equal
// c*g - s*h and s*g + c*h, written as small corrections to the old values to limit rounding.
template <class M, class T>
void jacobi_rotate(M& a, std::size_t i, std::size_t j, std::size_t k,
                   std::size_t l, T s, T tau) {
  // Both old values are read before either is written, because each result needs both.
  const T g = a(i, j);
  const T h = a(k, l);
  a(i, j) = g - s * (h + g * tau);
  a(k, l) = h + s * (g - h * tau);
}

}  // namespace detail

// Eigenvalues in values, eigenvectors as the columns of vectors. *ok is
// false when the off-diagonal part did not vanish in 50 sweeps.
template <std::size_t N, class T>
void symmetric_eigen_in(const fixed_size_square_matrix<N, T>& matrix,
                        fixed_size_array<N, T>& values,
                        fixed_size_square_matrix<N, T>& vectors, bool* ok) {
  ZQ_REQUIRE("OK exists", ok != 0);
  *ok = false;
  // The copy is taken before vectors is reset, and the rotations below destroy its upper triangle.
  fixed_size_square_matrix<N, T> a = matrix;
  vectors.set_identity();
  // b keeps the diagonal as it stood when the sweep began; z sums the changes made to it during
  // the sweep.
  fixed_size_array<N, T> b, z;
  for (std::size_t p = 0; p < N; ++p) b[p] = values[p] = a(p, p);
  for (int sweep = 0; sweep < 50; ++sweep) {
    T sm = T(0);
    for (std::size_t p = 0; p + 1 < N; ++p)
      for (std::size_t q = p + 1; q < N; ++q) sm += std::abs(a(p, q));
    // The exact test can succeed because rotated and negligible elements are set to zero outright.
    // A diagonal matrix returns here in the first sweep, with vectors still the identity.
    if (sm == T(0)) {
      *ok = true;
      return;
    }
    // The first three sweeps rotate only the larger elements: with N = 4 and sm = 8 the limit is
    // 0.2 * 8 / 16 = 0.1. Later sweeps rotate whatever is not zero.
    const T threshold = sweep < 3 ? T(0.2) * sm / T(N * N) : T(0);
    for (std::size_t p = 0; p + 1 < N; ++p) {
      for (std::size_t q = p + 1; q < N; ++q) {
        const T g = T(100) * std::abs(a(p, q));
        // From the fifth sweep on, an element too small to change either diagonal value, even a
        // hundredfold, is dropped without a rotation.
        if (sweep >= 4 && std::abs(values[p]) + g == std::abs(values[p]) &&
            std::abs(values[q]) + g == std::abs(values[q])) {
          a(p, q) = T(0);
        } else if (std::abs(a(p, q)) > threshold) {
          T h = values[q] - values[p];
          T t;
          // When h dwarfs the element, theta would be huge and its square could overflow; t = a /
          // h is the limit of the formula below.
          if (std::abs(h) + g == std::abs(h)) {
            t = a(p, q) / h;
          } else {
            const T theta = T(0.5) * h / a(p, q);
            // The smaller root of t*t + 2*theta*t - 1 = 0, so the turn is at most 45 degrees. With
            // diagonal 2, 2 and element 1, theta = 0 and t = 1, which gives 1 and 3.
            t = T(1) / (std::abs(theta) + std::sqrt(theta * theta + T(1)));
            if (theta < T(0)) t = -t;
          }
          const T c = T(1) / std::sqrt(t * t + T(1));
          const T s = t * c;
          const T tau = s / (T(1) + c);
          h = t * a(p, q);
          z[p] -= h;
          z[q] += h;
          values[p] -= h;
          values[q] += h;
          a(p, q) = T(0);
          // The three loops cover j before p, between p and q, and after q, with indices ordered
          // so that only elements above the diagonal are touched.
          for (std::size_t j = 0; j < p; ++j)
            detail::jacobi_rotate(a, j, p, j, q, s, tau);
          for (std::size_t j = p + 1; j < q; ++j)
            detail::jacobi_rotate(a, p, j, j, q, s, tau);
          for (std::size_t j = q + 1; j < N; ++j)
            detail::jacobi_rotate(a, p, j, q, j, s, tau);
          for (std::size_t j = 0; j < N; ++j)
            detail::jacobi_rotate(vectors, j, p, j, q, s, tau);
        }
      }
    }
    // Adding the summed changes to the sweep's starting diagonal replaces the values updated step
    // by step, which keeps rounding errors from piling up.
    for (std::size_t p = 0; p < N; ++p) {
      b[p] += z[p];
      values[p] = b[p];
      z[p] = T(0);
    }
  }
}

// As symmetric_eigen_in, eigenvalues in decreasing order with their columns.
template <std::size_t N, class T>
void symmetric_sorted_eigen_in(const fixed_size_square_matrix<N, T>& matrix,
                               fixed_size_array<N, T>& values,
                               fixed_size_square_matrix<N, T>& vectors,
                               bool* ok) {
  ZQ_REQUIRE("OK exists", ok != 0);
  symmetric_eigen_in(matrix, values, vectors, ok);
  // On failure the values and columns stay unsorted, as the last sweep left them.
  if (!*ok) return;
  // Selection sort by signed value, not magnitude; each exchange moves the whole eigenvector
  // column too, so column i still belongs to values[i].
  for (std::size_t i = 0; i + 1 < N; ++i) {
    std::size_t k = i;
    for (std::size_t j = i + 1; j < N; ++j)
      if (values[j] > values[k]) k = j;
    if (k == i) continue;
    const T v = values[i];
    values[i] = values[k];
    values[k] = v;
    for (std::size_t r = 0; r < N; ++r) {
      const T e = vectors(r, i);
      vectors(r, i) = vectors(r, k);
      vectors(r, k) = e;
    }
  }
}

}  // namespace zq
