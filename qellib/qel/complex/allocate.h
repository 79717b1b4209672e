// Appending vertices, faces and edges to a CMesh (growing its per-element
// attributes alongside and rebasing face corners when vert moves), and
// creating named attributes, typed or from raw bytes. Same thread as the mesh.
#pragma once

#include <qel/complex/mesh.h>
#include <qel/contract.h>
#include <qel/container/simple_temporary_data.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace tri {

// Where an element array was and is after one append.
template <class E>
struct PointerRemap {
  E* newBase = nullptr;
  E* oldBase = nullptr;
  E* newEnd = nullptr;
  E* oldEnd = nullptr;
  std::vector<uint32_t> remap;
  bool preventUpdate = false;

  bool NeedUpdate() const {
    return (oldBase != nullptr && newBase != oldBase && !preventUpdate) || !remap.empty();
  }

  // The old array is gone, so pointers are compared as addresses.
  void Update(E*& p) const {
    const uintptr_t vp = reinterpret_cast<uintptr_t>(p);
    const uintptr_t ob = reinterpret_cast<uintptr_t>(oldBase);
    const uintptr_t oe = reinterpret_cast<uintptr_t>(oldEnd);
    if (vp < ob || vp > oe) return;
    QEL_CONTRACT(vp < oe, "vp<oldEnd", "qellib/qel/complex/allocate", 138);
    p = newBase + (vp - ob) / sizeof(E);
    if (!remap.empty()) p = newBase + remap[p - newBase];
  }
};

std::vector<CVertex>::iterator GrowVertices(CMesh& m, size_t n, PointerRemap<CVertex>& pu);
std::vector<CVertex>::iterator AddVerticesAt(CMesh& m, size_t n);
std::vector<CFace>::iterator GrowFaces(CMesh& m, size_t n, PointerRemap<CFace>& pu);
std::vector<CFace>::iterator AddFacesAt(CMesh& m, size_t n);
std::vector<CEdge>::iterator GrowEdges(CMesh& m, size_t n, PointerRemap<CEdge>& pu);
std::vector<CEdge>::iterator AddEdgesAt(CMesh& m, size_t n);

// The record of the set that compares equal to r, or the set's end.
inline AttributeSet::iterator FindAttributeRecord(AttributeSet& set, const AttributeRecord& r) {
  return set.find(r);
}

namespace detail {

template <class T, class Storage>
AttributeHandle<T> InsertAttribute(CMesh& m, AttributeSet& set, std::string name, Storage* storage,
                                   const char* text, int line) {
  AttributeRecord r;
  r.name = std::move(name);
  if (!r.name.empty()) QEL_CONTRACT(FindAttributeRecord(set, r) == set.end(), text, "qellib/qel/complex/allocate", line);
  r.elem_size = static_cast<int32_t>(sizeof(T));
  r.slack = 0;
  r.handle = storage;
  r.serial = ++m.attr_serial;
  set.insert(r);
  return AttributeHandle<T>{storage, r.serial};
}

// Takes r's record out of its set and puts it back with the given slack.
void SetSlack(AttributeSet& set, SimpleTempDataBase* handle, const std::string& name, int32_t slack, int line);

}  // namespace detail

template <class T>
AttributeHandle<T> NewVertexAttribute(CMesh& m, std::string name) {
  return detail::InsertAttribute<T>(m, m.vert_attr, std::move(name),
                                    new SimpleTempData<std::vector<CVertex>, T>(m.vert),
                                    "i ==m.vert_attr.end()", 919);
}

template <class T>
AttributeHandle<T> NewFaceAttribute(CMesh& m, std::string name) {
  return detail::InsertAttribute<T>(m, m.face_attr, std::move(name), new SimpleTempData<std::vector<CFace>, T>(m.face),
                                    "i ==m.face_attr.end()", 1124);
}

template <class T>
AttributeHandle<T> NewMeshAttribute(CMesh& m, std::string name) {
  return detail::InsertAttribute<T>(m, m.mesh_attr, std::move(name), new Attribute<T>(), "i ==m.mesh_attr.end()",
                                    1227);
}

// An attribute of holder T from s bytes per value (s not above sizeof(T));
// data holds vert.size() * s bytes. A smaller s leaves the tail of each value
// zero and records the difference as the attribute's slack.
template <class T>
AttributeHandle<T> NewVertexAttributeFromBytes(CMesh& m, std::string name, size_t s, const void* data) {
  QEL_CONTRACT(s <= sizeof(T), "0", "qellib/wrap/io_trimesh/import_vmi", 202);
  AttributeHandle<T> h = NewVertexAttribute<T>(m, name);
  const char* src = static_cast<const char*>(data);
  for (unsigned i = 0; i < m.vert.size(); ++i) std::memcpy(&h[i], src + size_t(i) * s, s);
  if (s < sizeof(T)) detail::SetSlack(m.vert_attr, h.storage, name, int32_t(sizeof(T) - s), 133);
  return h;
}

template <class T>
AttributeHandle<T> NewMeshAttributeFromBytes(CMesh& m, std::string name, size_t s, const void* data) {
  QEL_CONTRACT(s <= sizeof(T), "0", "qellib/wrap/io_trimesh/import_vmi", 202);
  AttributeHandle<T> h = NewMeshAttribute<T>(m, name);
  std::memcpy(&h(), data, s);
  if (s < sizeof(T)) detail::SetSlack(m.mesh_attr, h.storage, name, int32_t(sizeof(T) - s), 185);
  return h;
}

}  // namespace tri
}  // namespace qel
