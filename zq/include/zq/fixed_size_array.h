// Fixed-size arrays of the geometry library with checked indexing: the plain
// array, the vector (with arithmetic) and the point (positions; a difference
// of points is a vector). Values own their elements; no shared state.
#pragma once

#include <cstddef>
#include <type_traits>

#include "zq/contract.h"

namespace zq {

// Holds N elements inline and checks each access through operator[], which aborts on a bad index.
// The vector and the point derive from the plain array and inherit its constructors, indexing and
// comparison. Their operators keep positions and displacements apart: point minus point gives a
// vector, and point plus vector gives a point. squared_distance combines these steps.
template <std::size_t N, class T>
class fixed_size_array {
 public:
  static constexpr std::size_t SIZE = N;

  fixed_size_array() : a_{} {}
  // Takes part only for exactly N values with N above 1, so a single value never converts to an
  // array by itself.
  template <class... Args,
            class = std::enable_if_t<sizeof...(Args) == N && (N > 1)>>
  fixed_size_array(Args... values) : a_{static_cast<T>(values)...} {}

  // The index is unsigned, so a negative argument wraps to a huge value and is refused as well.
  static bool good_index(std::size_t i) { return i < N; }

  T& operator[](std::size_t i) {
    ZQ_REQUIRE("Good index", good_index(i));
    return a_[i];
  }
  const T& operator[](std::size_t i) const {
    ZQ_REQUIRE("Good index", good_index(i));
    return a_[i];
  }

  void fill(T value) {
    for (T& x : a_) x = value;
  }
  std::size_t size() const { return N; }
  T* data() { return a_; }
  const T* data() const { return a_; }

  // Compares exactly, without a tolerance; an array holding a NaN is unequal even to itself.
  bool operator==(const fixed_size_array& o) const {
    for (std::size_t i = 0; i < N; ++i)
      if (a_[i] != o.a_[i]) return false;
    return true;
  }
  bool operator!=(const fixed_size_array& o) const { return !(*this == o); }

 private:
  T a_[N];
};

template <std::size_t N, class T>
class fixed_size_vector : public fixed_size_array<N, T> {
 public:
  using fixed_size_array<N, T>::fixed_size_array;

  fixed_size_vector& operator+=(const fixed_size_vector& o) {
    for (std::size_t i = 0; i < N; ++i) (*this)[i] += o[i];
    return *this;
  }
  fixed_size_vector& operator-=(const fixed_size_vector& o) {
    for (std::size_t i = 0; i < N; ++i) (*this)[i] -= o[i];
    return *this;
  }
  fixed_size_vector& operator*=(T s) {
    for (std::size_t i = 0; i < N; ++i) (*this)[i] *= s;
    return *this;
  }
  // The left operand is taken by value and serves as the result, so the caller's vector stays
  // unchanged.
  friend fixed_size_vector operator+(fixed_size_vector a,
                                     const fixed_size_vector& b) {
    return a += b;
  }
  friend fixed_size_vector operator-(fixed_size_vector a,
                                     const fixed_size_vector& b) {
    return a -= b;
  }
  friend fixed_size_vector operator*(T s, fixed_size_vector a) {
    return a *= s;
  }
  // Sums the products in index order; (3, 4, 0) with itself gives 9 + 16 + 0 = 25, which is what
  // squared_length returns.
  T dot(const fixed_size_vector& o) const {
    T sum = T(0);
    for (std::size_t i = 0; i < N; ++i) sum += (*this)[i] * o[i];
    return sum;
  }
  T squared_length() const { return dot(*this); }
};

template <std::size_t N, class T>
class fixed_size_point : public fixed_size_array<N, T> {
 public:
  using fixed_size_array<N, T>::fixed_size_array;

  friend fixed_size_vector<N, T> operator-(const fixed_size_point& a,
                                           const fixed_size_point& b) {
    fixed_size_vector<N, T> d;
    for (std::size_t i = 0; i < N; ++i) d[i] = a[i] - b[i];
    return d;
  }
  // Only a vector can be added; the sum of two points has no operator.
  friend fixed_size_point operator+(fixed_size_point a,
                                    const fixed_size_vector<N, T>& v) {
    for (std::size_t i = 0; i < N; ++i) a[i] += v[i];
    return a;
  }
};

// Squared distance of two points, the cost unit of the robust fits.
template <std::size_t N, class T>
T squared_distance(const fixed_size_point<N, T>& a,
                   const fixed_size_point<N, T>& b) {
  return (a - b).squared_length();
}

}  // namespace zq
