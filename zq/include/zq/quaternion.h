// Unit quaternions of the geometry library, stored (x, y, z, w) with the
// scalar last, and the rotation matrix they stand for. Values only.
#pragma once

#include <cmath>
#include <cstddef>

#include "zq/contract.h"
#include "zq/fixed_size_square_matrix.h"

namespace zq {

template <class T>
class quaternion {
 public:
  // The identity rotation.
  quaternion() : q_{T(0), T(0), T(0), T(1)} {}
  quaternion(T x, T y, T z, T w) : q_{x, y, z, w} {}

  static bool good_index(std::size_t i) { return i < 4; }
  T& operator[](std::size_t i) {
    ZQ_REQUIRE("Good index", good_index(i));
    return q_[i];
  }
  const T& operator[](std::size_t i) const {
    ZQ_REQUIRE("Good index", good_index(i));
    return q_[i];
  }
  T x() const { return q_[0]; }
  T y() const { return q_[1]; }
  T z() const { return q_[2]; }
  T w() const { return q_[3]; }

  T squared_norm() const {
    return q_[0] * q_[0] + q_[1] * q_[1] + q_[2] * q_[2] + q_[3] * q_[3];
  }
  bool is_normalized() const {
    return std::abs(squared_norm() - T(1)) < T(0.001);
  }

  // Writes the 4x4 rotation of this unit quaternion into m.
  void rotation_matrix_in(fixed_size_square_matrix<4, T>& m) const {
    ZQ_REQUIRE("Unit quaternion", is_normalized());
    const T x = q_[0], y = q_[1], z = q_[2], w = q_[3];
    m(0, 0) = T(1) - T(2) * y * y - T(2) * z * z;
    m(0, 1) = T(2) * x * y - T(2) * z * w;
    m(0, 2) = T(2) * x * z + T(2) * y * w;
    m(0, 3) = T(0);
    m(1, 0) = T(2) * x * y + T(2) * z * w;
    m(1, 1) = T(1) - T(2) * x * x - T(2) * z * z;
    m(1, 2) = T(2) * y * z - T(2) * x * w;
    m(1, 3) = T(0);
    m(2, 0) = T(2) * x * z - T(2) * y * w;
    m(2, 1) = T(2) * y * z + T(2) * x * w;
    m(2, 2) = T(1) - T(2) * x * x - T(2) * y * y;
    m(2, 3) = T(0);
    m(3, 0) = T(0);
    m(3, 1) = T(0);
    m(3, 2) = T(0);
    m(3, 3) = T(1);
  }

 private:
  T q_[4];
};

}  // namespace zq
