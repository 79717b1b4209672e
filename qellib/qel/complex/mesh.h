// CMesh, the Qt tools' triangle mesh: vertex, face, edge and extra arrays with
// their live counts, bounding box, texture names, named attributes, a shot and
// a colour. Plain C++ so that scenegen and the tests include the same type.
// The mesh owns its arrays and every attribute storage its records name;
// faces point into vert. One thread at a time.
#pragma once

#include <qel/complex/attribute_record.h>
#include <qel/shot.h>
#include <qel/simplex/face/component.h>
#include <qel/simplex/vertex/component.h>
#include <qel/space/box3.h>
#include <qel/space/color4.h>

#include <cstdint>
#include <string>
#include <vector>

class CMesh {
 public:
  CMesh();
  ~CMesh();
  CMesh(const CMesh&) = delete;
  CMesh& operator=(const CMesh&) = delete;

  // Empties vert, face and edge and resets the counters and colour; keeps
  // textures, extra, bbox, shot and the attribute records.
  void Clear();

  std::vector<CVertex> vert;
  int32_t vn = 0;
  std::vector<CFace> face;
  int32_t fn = 0;
  std::vector<CEdge> edge;
  int32_t en = 0;
  std::vector<CExtra> extra;
  int32_t xn = 0;
  qel::Box3f bbox;
  std::vector<std::string> textures;
  std::vector<std::string> normal_maps;
  int32_t attr_serial = 0;
  qel::AttributeSet vert_attr;
  qel::AttributeSet edge_attr;
  qel::AttributeSet face_attr;
  qel::AttributeSet mesh_attr;
  qel::Shot shot;
  qel::Color4b color;
  int32_t mark = 0;
};

namespace qel {
namespace tri {

// Null box, then every live vertex's position in array order.
void ComputeBoundingBox(CMesh& m);

}  // namespace tri
}  // namespace qel
