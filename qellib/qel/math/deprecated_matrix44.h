// Small fixed-size points and 4x4 / 3x3 matrices of the mesh library, row
// major. Shots keep their rotation here and the index and importers fill them.
// Plain values: no ownership, no locks; any thread may use its own copies.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qel {

// Index checks stay on in release builds: a bad index is a programming error
// that must not turn into a silent out-of-bounds read.
[[noreturn]] inline void matrixCheckFailed(const char* expression, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file qellib/qel/math/deprecated_matrix44, line %d\n",
               expression, line);
  std::fflush(stderr);
  std::abort();
}

#define QEL_MATRIX_CHECK(condition, text) \
  ((condition) ? (void)0 : ::qel::matrixCheckFailed(text, __LINE__))

template <class T>
class Point2 {
 public:
  Point2() = default;
  Point2(T x, T y) : v_{x, y} {}

  T& operator[](int i) { return v_[i]; }
  const T& operator[](int i) const { return v_[i]; }
  T& X() { return v_[0]; }
  T& Y() { return v_[1]; }
  const T& X() const { return v_[0]; }
  const T& Y() const { return v_[1]; }

  bool operator==(const Point2& o) const { return v_[0] == o.v_[0] && v_[1] == o.v_[1]; }
  bool operator!=(const Point2& o) const { return !(*this == o); }

 private:
  T v_[2] = {0, 0};
};

template <class T>
class Point3 {
 public:
  Point3() = default;
  Point3(T x, T y, T z) : v_{x, y, z} {}
  template <class U>
  explicit Point3(const Point3<U>& o) : v_{T(o[0]), T(o[1]), T(o[2])} {}

  T& operator[](int i) {
    QEL_MATRIX_CHECK(i >= 0 && i < 3, "i>=0 && i<3");
    return v_[i];
  }
  const T& operator[](int i) const {
    QEL_MATRIX_CHECK(i >= 0 && i < 3, "i>=0 && i<3");
    return v_[i];
  }
  T& X() { return v_[0]; }
  T& Y() { return v_[1]; }
  T& Z() { return v_[2]; }
  const T& X() const { return v_[0]; }
  const T& Y() const { return v_[1]; }
  const T& Z() const { return v_[2]; }
  T* data() { return v_; }
  const T* data() const { return v_; }

  Point3 operator+(const Point3& o) const { return {v_[0] + o.v_[0], v_[1] + o.v_[1], v_[2] + o.v_[2]}; }
  Point3 operator-(const Point3& o) const { return {v_[0] - o.v_[0], v_[1] - o.v_[1], v_[2] - o.v_[2]}; }
  Point3 operator-() const { return {-v_[0], -v_[1], -v_[2]}; }
  Point3 operator*(T s) const { return {v_[0] * s, v_[1] * s, v_[2] * s}; }
  Point3 operator/(T s) const { return {v_[0] / s, v_[1] / s, v_[2] / s}; }
  Point3& operator+=(const Point3& o) { return *this = *this + o; }
  Point3& operator-=(const Point3& o) { return *this = *this - o; }
  Point3& operator*=(T s) { return *this = *this * s; }
  Point3& operator/=(T s) { return *this = *this / s; }
  bool operator==(const Point3& o) const {
    return v_[0] == o.v_[0] && v_[1] == o.v_[1] && v_[2] == o.v_[2];
  }
  bool operator!=(const Point3& o) const { return !(*this == o); }

  T dot(const Point3& o) const { return v_[0] * o.v_[0] + v_[1] * o.v_[1] + v_[2] * o.v_[2]; }
  Point3 cross(const Point3& o) const {
    return {v_[1] * o.v_[2] - v_[2] * o.v_[1], v_[2] * o.v_[0] - v_[0] * o.v_[2],
            v_[0] * o.v_[1] - v_[1] * o.v_[0]};
  }
  T squaredNorm() const { return dot(*this); }
  T norm() const { return std::sqrt(squaredNorm()); }
  Point3 normalized() const {
    T n = norm();
    return n > 0 ? *this / n : *this;
  }

 private:
  T v_[3] = {0, 0, 0};
};

template <class T>
class Matrix44 {
 public:
  // The identity: a fresh rotation or frame is the identity, never garbage.
  Matrix44() { SetIdentity(); }
  // Sixteen values, row after row.
  explicit Matrix44(const T* values) {
    for (int i = 0; i < 16; ++i) a_[i] = values[i];
  }
  template <class U>
  explicit Matrix44(const Matrix44<U>& o) {
    for (int i = 0; i < 16; ++i) a_[i] = T(o.data()[i]);
  }

  static Matrix44 Identity() { return Matrix44(); }

  void SetIdentity() {
    for (int i = 0; i < 16; ++i) a_[i] = (i % 5 == 0) ? T(1) : T(0);
  }
  void SetZero() {
    for (T& v : a_) v = T(0);
  }

  T& ElementAt(int row, int col) {
    QEL_MATRIX_CHECK(row >= 0 && row < 4, "row >= 0 && row < 4");
    QEL_MATRIX_CHECK(col >= 0 && col < 4, "col >= 0 && col < 4");
    return a_[row * 4 + col];
  }
  T ElementAt(int row, int col) const {
    QEL_MATRIX_CHECK(row >= 0 && row < 4, "row >= 0 && row < 4");
    QEL_MATRIX_CHECK(col >= 0 && col < 4, "col >= 0 && col < 4");
    return a_[row * 4 + col];
  }
  T& operator()(int row, int col) { return ElementAt(row, col); }
  T operator()(int row, int col) const { return ElementAt(row, col); }

  T* data() { return a_; }
  const T* data() const { return a_; }

  // The first three elements of row i.
  Point3<T> GetRow3(int i) const {
    QEL_MATRIX_CHECK(i >= 0 && i < 4, "i>=0 && i<4");
    return {a_[i * 4], a_[i * 4 + 1], a_[i * 4 + 2]};
  }

  Matrix44 operator*(T s) const {
    Matrix44 r(*this);
    for (T& v : r.a_) v *= s;
    return r;
  }
  Matrix44& operator*=(T s) { return *this = *this * s; }

  // This matrix on the left.
  Matrix44 operator*(const Matrix44& m) const {
    Matrix44 r;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        T sum = 0;
        for (int k = 0; k < 4; ++k) sum += ElementAt(i, k) * m.ElementAt(k, j);
        r.ElementAt(i, j) = sum;
      }
    return r;
  }

  bool operator==(const Matrix44& m) const {
    for (int i = 0; i < 16; ++i)
      if (a_[i] != m.a_[i]) return false;
    return true;
  }
  bool operator!=(const Matrix44& m) const { return !(*this == m); }

  void Transpose() {
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        T t = a_[i * 4 + j];
        a_[i * 4 + j] = a_[j * 4 + i];
        a_[j * 4 + i] = t;
      }
  }
  Matrix44 transposed() const {
    Matrix44 r(*this);
    r.Transpose();
    return r;
  }

 private:
  T a_[16];
};

// The point as (x, y, z, 1); the result is divided by its fourth component
// unless that is 0, in which case the unnormalised values are kept.
template <class T>
Point3<T> operator*(const Matrix44<T>& m, const Point3<T>& p) {
  const T* a = m.data();
  T r[4];
  for (int i = 0; i < 4; ++i) r[i] = a[i * 4] * p[0] + a[i * 4 + 1] * p[1] + a[i * 4 + 2] * p[2] + a[i * 4 + 3];
  if (r[3] != 0) return {r[0] / r[3], r[1] / r[3], r[2] / r[3]};
  return {r[0], r[1], r[2]};
}

template <class T>
class Matrix33 {
 public:
  Matrix33() {
    for (int i = 0; i < 9; ++i) a_[i] = (i % 4 == 0) ? T(1) : T(0);
  }
  explicit Matrix33(const T* values) {
    for (int i = 0; i < 9; ++i) a_[i] = values[i];
  }
  // What is left of m after taking out row k and column k (k = 3: the
  // upper-left block).
  Matrix33(const Matrix44<T>& m, int k) {
    QEL_MATRIX_CHECK(k >= 0 && k < 4, "i >= 0 && i < 4");
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      if (i == k) continue;
      for (int j = 0; j < 4; ++j)
        if (j != k) a_[n++] = m.data()[i * 4 + j];
    }
  }

  T& operator()(int row, int col) { return a_[row * 3 + col]; }
  T operator()(int row, int col) const { return a_[row * 3 + col]; }
  T* data() { return a_; }
  const T* data() const { return a_; }

 private:
  T a_[9];
};

using Point2i = Point2<int>;
using Point2f = Point2<float>;
using Point2d = Point2<double>;
using Point3f = Point3<float>;
using Point3d = Point3<double>;
using Matrix44f = Matrix44<float>;
using Matrix44d = Matrix44<double>;
using Matrix33f = Matrix33<float>;
using Matrix33d = Matrix33<double>;

}  // namespace qel
