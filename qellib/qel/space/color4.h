// Four-byte colour (red, green, blue, alpha) of vertices and meshes, with the
// conversions the importers use. Plain value type; any thread.
#pragma once

#include <cmath>
#include <cstdint>

namespace qel {

// Low 8 bits of v truncated toward zero; a value no integer can hold gives 0
// (converting it would be undefined).
inline uint8_t LowByteOfTruncated(double v) {
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(v) & 0xff);
}

class Color4b {
 public:
  Color4b() = default;
  // Each byte is the low 8 bits of its int.
  Color4b(int r, int g, int b, int a)
      : v_{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), static_cast<uint8_t>(a)} {}
  // Each byte is the low 8 bits of channel * 255, truncated toward zero.
  Color4b(float r, float g, float b, float a)
      : v_{LowByteOfTruncated(r * 255.0), LowByteOfTruncated(g * 255.0), LowByteOfTruncated(b * 255.0),
           LowByteOfTruncated(a * 255.0)} {}

  uint8_t& operator[](int i) { return v_[i]; }
  uint8_t operator[](int i) const { return v_[i]; }
  uint8_t* V() { return v_; }
  const uint8_t* V() const { return v_; }
  bool operator==(const Color4b& o) const {
    return v_[0] == o.v_[0] && v_[1] == o.v_[1] && v_[2] == o.v_[2] && v_[3] == o.v_[3];
  }
  bool operator!=(const Color4b& o) const { return !(*this == o); }

 private:
  uint8_t v_[4] = {0, 0, 0, 0};
};

}  // namespace qel
