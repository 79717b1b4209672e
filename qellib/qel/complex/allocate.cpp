/*
 * Appends elements to a mesh's arrays while keeping the live count and the array's attribute
 * storages in step. Vertices, faces and edges share Grow, which records the old and new address
 * ranges in the caller's PointerRemap. GrowVertices then uses that record to move face corners to
 * the new array.
 */
#include <qel/complex/allocate.h>

namespace qel {
namespace tri {
namespace {

// Arrays grow by half their capacity (at least to what is needed), so that
// one-at-a-time appends cost amortised constant time.
template <class E>
void MakeRoom(std::vector<E>& a, size_t needed) {
  if (needed <= a.capacity()) return;
  // Capacity 8 and a need of 9 reserve 12; a need of 100 reserves 100.
  const size_t grown = a.capacity() + a.capacity() / 2;
  a.reserve(needed > grown ? needed : grown);
}

template <class E>
typename std::vector<E>::iterator Grow(std::vector<E>& a, int32_t& count, AttributeSet& attrs, size_t n,
                                       PointerRemap<E>& pu) {
  // This return leaves pu as it was, so callers must test n before reading it.
  if (n == 0) return a.end();
  pu.newBase = pu.oldBase = pu.newEnd = pu.oldEnd = nullptr;
  if (!a.empty()) {
    // Taken before MakeRoom, since reallocation loses the old address.
    pu.oldBase = a.data();
    pu.oldEnd = a.data() + a.size();
  }
  const size_t old = a.size();
  MakeRoom(a, old + n);
  a.resize(old + n);
  count += static_cast<int32_t>(n);
  // Storages are sized to the whole array, not to n.
  for (const AttributeRecord& r : attrs) r.handle->Resize(static_cast<int>(a.size()));
  pu.newBase = a.data();
  pu.newEnd = a.data() + a.size();
  return a.begin() + static_cast<std::ptrdiff_t>(old);
}

}  // namespace

std::vector<CVertex>::iterator GrowVertices(CMesh& m, size_t n, PointerRemap<CVertex>& pu) {
  auto first = Grow(m.vert, m.vn, m.vert_attr, n, pu);
  if (n != 0 && pu.NeedUpdate()) {
    for (CFace& f : m.face) {
      // Corners of deleted faces keep their old addresses and must not be followed after a move.
      if (f.IsD()) continue;
      for (int k = 0; k < 3; ++k)
        if (f.V(k) != nullptr) pu.Update(f.V(k));
    }
  }
  return first;
}

std::vector<CVertex>::iterator AddVerticesAt(CMesh& m, size_t n) {
  PointerRemap<CVertex> pu;
  return GrowVertices(m, n, pu);
}

// Nothing points to faces or edges, so a moved array rebases nothing.
std::vector<CFace>::iterator GrowFaces(CMesh& m, size_t n, PointerRemap<CFace>& pu) {
  return Grow(m.face, m.fn, m.face_attr, n, pu);
}

std::vector<CFace>::iterator AddFacesAt(CMesh& m, size_t n) {
  PointerRemap<CFace> pu;
  return GrowFaces(m, n, pu);
}

std::vector<CEdge>::iterator GrowEdges(CMesh& m, size_t n, PointerRemap<CEdge>& pu) {
  return Grow(m.edge, m.en, m.edge_attr, n, pu);
}

std::vector<CEdge>::iterator AddEdgesAt(CMesh& m, size_t n) {
  PointerRemap<CEdge> pu;
  return GrowEdges(m, n, pu);
}

namespace detail {

void SetSlack(AttributeSet& set, SimpleTempDataBase* handle, const std::string& name, int32_t slack, int line) {
  AttributeRecord key;
  key.name = name;
  key.handle = handle;
  auto it = set.find(key);
  // Set elements are const, so the record is copied, erased and reinserted; it must already be
  // present.
  AttributeRecord r = *it;
  set.erase(it);
  r.slack = slack;
  const bool inserted = set.insert(r).second;
  QEL_CONTRACT(inserted, "new_pa.second", "qellib/wrap/io_trimesh/import_vmi", line);
}

}  // namespace detail
}  // namespace tri
}  // namespace qel
