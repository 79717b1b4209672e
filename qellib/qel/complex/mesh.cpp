/*
 * Resets a mesh, frees its attribute storages on destruction and bounds its live vertices.
 */
#include <qel/complex/mesh.h>

CMesh::CMesh() { Clear(); }

CMesh::~CMesh() {
  // Records hold plain pointers, so one storage must not be named by two records.
  for (qel::AttributeSet* set : {&vert_attr, &edge_attr, &face_attr, &mesh_attr})
    for (const qel::AttributeRecord& r : *set) delete r.handle;
}

void CMesh::Clear() {
  vert.clear();
  face.clear();
  edge.clear();
  vn = 0;
  fn = 0;
  en = 0;
  mark = 0;
  attr_serial = 0;
  color = qel::Color4b(128, 128, 128, 255);
}

namespace qel {
namespace tri {

void ComputeBoundingBox(CMesh& m) {
  m.bbox.SetNull();
  for (const CVertex& v : m.vert)
    if (!v.IsD()) m.bbox.Add(v.P);
}

}  // namespace tri
}  // namespace qel
