// Test helper for the mesh importers: what scenegen relies on after any
// load, failed or not, and the corners of faces as vertex numbers.
#pragma once

#include <qel/complex/mesh.h>

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace qel {
namespace tri {
namespace io {
namespace testing {

// Every face has three corners inside vert; vn and fn count the live elements.
inline void ExpectSoundMesh(const CMesh& m) {
  int vn = 0, fn = 0;
  for (const CVertex& v : m.vert) vn += v.IsD() ? 0 : 1;
  for (const CFace& f : m.face) {
    fn += f.IsD() ? 0 : 1;
    for (int k = 0; k < 3; ++k) {
      ASSERT_NE(f.V(k), nullptr);
      ASSERT_GE(f.V(k), m.vert.data());
      ASSERT_LT(f.V(k), m.vert.data() + m.vert.size());
    }
  }
  EXPECT_EQ(m.vn, vn);
  EXPECT_EQ(m.fn, fn);
}

using Corners = std::array<int, 3>;

inline std::vector<Corners> FaceCorners(const CMesh& m) {
  std::vector<Corners> out;
  for (const CFace& f : m.face) {
    Corners c{};
    for (int k = 0; k < 3; ++k) c[size_t(k)] = f.V(k) ? int(f.V(k) - m.vert.data()) : -1;
    out.push_back(c);
  }
  return out;
}

}  // namespace testing
}  // namespace io
}  // namespace tri
}  // namespace qel
