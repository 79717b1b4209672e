// The record that names one attribute inside a mesh's attribute sets, its
// ordering, and the typed handle callers read and write values through. The
// mesh owns the storage a record points to; same thread as the mesh.
#pragma once

#include <qel/container/simple_temporary_data.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace qel {

struct AttributeRecord {
  SimpleTempDataBase* handle = nullptr;
  std::string name;
  int32_t elem_size = 0;
  // Bytes of each holder beyond those actually stored.
  int32_t slack = 0;
  int32_t serial = 0;

  // Named records order by name, so names are unique in a set; two unnamed
  // records order by the address of their storage, so they coexist.
  bool operator<(const AttributeRecord& o) const {
    if (!name.empty() || !o.name.empty()) return name < o.name;
    return std::less<const SimpleTempDataBase*>()(handle, o.handle);
  }
};

using AttributeSet = std::set<AttributeRecord>;

// The storage pointer stays valid for the life of the mesh; addresses of
// values change whenever the storage grows.
template <class T>
struct AttributeHandle {
  SimpleTempDataBase* storage = nullptr;
  int32_t serial = 0;

  // Value i of a per-element attribute.
  T& operator[](unsigned i) const { return *static_cast<T*>(storage->At(i)); }
  // The value of a per-mesh attribute.
  T& operator()() const { return *static_cast<T*>(storage->DataBegin()); }
};

}  // namespace qel
