// The vertex of the Qt tools' triangle mesh: position, normal, flag word and
// colour stored back to back, so that a vertex array is an interleaved array
// OpenGL reads with the stride of one CVertex. Plain value; same thread as the mesh.
#pragma once

#include <qel/space/color4.h>
#include <qel/space/point3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// Flag bits of vertices and faces.
constexpr int32_t kDeletedBit = 1;

}  // namespace qel

struct CVertex {
  qel::Point3f P;
  qel::Point3f N;
  int32_t flags = 0;
  qel::Color4b C = qel::Color4b(255, 255, 255, 255);

  bool IsD() const { return (flags & qel::kDeletedBit) != 0; }

  // Component names, outermost first, appended to what the list holds.
  static void Name(std::vector<std::string>& names) {
    names.push_back("Color4b");
    names.push_back("BitFlags");
    names.push_back("Normal3f");
    names.push_back("Coord3f");
  }
};

static_assert(offsetof(CVertex, N) == 12 && offsetof(CVertex, flags) == 24 && offsetof(CVertex, C) == 28 &&
                  sizeof(CVertex) == 32,
              "CVertex is an interleaved array with no gaps");

// Edges and the fourth element kind carry no components in this mesh.
struct CEdge {};
struct CExtra {};
