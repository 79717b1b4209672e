// A point or vector of three floats, the position and normal type of the mesh
// elements, with the distance and angle functions the importers use. A plain
// value type; any thread.
#pragma once

#include <cmath>

namespace qel {

class Point3f {
 public:
  Point3f() = default;
  Point3f(float x, float y, float z) : v_{x, y, z} {}

  float& operator[](int i) { return v_[i]; }
  float operator[](int i) const { return v_[i]; }
  float& X() { return v_[0]; }
  float& Y() { return v_[1]; }
  float& Z() { return v_[2]; }
  float X() const { return v_[0]; }
  float Y() const { return v_[1]; }
  float Z() const { return v_[2]; }
  float* V() { return v_; }
  const float* V() const { return v_; }

  Point3f operator+(const Point3f& o) const { return {v_[0] + o.v_[0], v_[1] + o.v_[1], v_[2] + o.v_[2]}; }
  Point3f operator-(const Point3f& o) const { return {v_[0] - o.v_[0], v_[1] - o.v_[1], v_[2] - o.v_[2]}; }
  Point3f operator-() const { return {-v_[0], -v_[1], -v_[2]}; }
  Point3f operator*(float s) const { return {v_[0] * s, v_[1] * s, v_[2] * s}; }
  // Dot product.
  float operator*(const Point3f& o) const { return v_[0] * o.v_[0] + v_[1] * o.v_[1] + v_[2] * o.v_[2]; }
  // Cross product.
  Point3f operator^(const Point3f& o) const {
    return {v_[1] * o.v_[2] - v_[2] * o.v_[1], v_[2] * o.v_[0] - v_[0] * o.v_[2],
            v_[0] * o.v_[1] - v_[1] * o.v_[0]};
  }
  bool operator==(const Point3f& o) const { return v_[0] == o.v_[0] && v_[1] == o.v_[1] && v_[2] == o.v_[2]; }
  bool operator!=(const Point3f& o) const { return !(*this == o); }

  float Norm() const { return std::sqrt(*this * *this); }

 private:
  float v_[3] = {0, 0, 0};
};

inline float Distance(const Point3f& p, const Point3f& q) { return (p - q).Norm(); }

// Angle between two vectors in radians; -1 when either has length 0.
inline float Angle(const Point3f& a, const Point3f& b) {
  const float w = a.Norm() * b.Norm();
  if (w == 0) return -1;
  float t = (a * b) / w;
  if (t > 1) t = 1;
  if (t < -1) t = -1;
  return std::acos(t);
}

}  // namespace qel
