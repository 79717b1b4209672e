// The face of the Qt tools' triangle mesh: three corner pointers into the
// mesh's vertex array, a normal, a flag word and per-corner texture
// coordinates. The mesh owns the vertices; same thread as the mesh.
#pragma once

#include <qel/contract.h>
#include <qel/simplex/vertex/component.h>
#include <qel/space/point3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// Edge j (corner j to corner (j + 1) mod 3) lies inside a larger source polygon.
constexpr int32_t InnerEdgeBit(int j) { return int32_t(1) << (18 + j); }

struct TexCoord2f {
  float u = 0;
  float v = 0;
  int16_t n = 0;  // texture index
};

}  // namespace qel

struct CFace {
  CVertex* vertRef[3] = {nullptr, nullptr, nullptr};
  qel::Point3f N;
  int32_t flags = 0;
  qel::TexCoord2f wedgeTex[3];

  CVertex*& V(int j) {
    QEL_CONTRACT(j >= 0 && j < 3, "j>=0 && j<3", "qellib/qel/simplex/face/component", __LINE__);
    return vertRef[j];
  }
  CVertex* V(int j) const {
    QEL_CONTRACT(j >= 0 && j < 3, "j>=0 && j<3", "qellib/qel/simplex/face/component", __LINE__);
    return vertRef[j];
  }
  qel::TexCoord2f& WT(int j) { return wedgeTex[j]; }
  const qel::TexCoord2f& WT(int j) const { return wedgeTex[j]; }

  bool IsD() const { return (flags & qel::kDeletedBit) != 0; }

  static void Name(std::vector<std::string>& names) {
    names.push_back("WedgeTexCoord2f");
    names.push_back("BitFlags");
    names.push_back("Normal3f");
    names.push_back("VertexRef");
  }
};
