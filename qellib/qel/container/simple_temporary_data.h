// Storage behind the mesh's named attributes: per-element values kept
// contiguous and in element order (SimpleTempData), or one value for the whole
// mesh (Attribute), both behind one abstract interface. The mesh owns every
// storage object; they run on the thread that uses the mesh.
#pragma once

#include <qel/contract.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace qel {

class SimpleTempDataBase {
 public:
  virtual ~SimpleTempDataBase() = default;
  virtual void Resize(const int& n) = 0;
  // For each i in increasing order, value newIndex[i] becomes a copy of value
  // i, unless newIndex[i] is all bits set.
  virtual void Reorder(std::vector<uint32_t>& newIndex) = 0;
  virtual int SizeOf() const = 0;
  virtual void* DataBegin() = 0;
  virtual void* At(unsigned i) = 0;
};

// One value of T per element of the array c (a mesh's vert, face or edge).
// Values are zero-filled when they come into being, whatever T is.
template <class C, class T>
class SimpleTempData : public SimpleTempDataBase {
 public:
  explicit SimpleTempData(C& c) : c(c) {
    data.reserve(c.capacity());
    Resize(static_cast<int>(c.size()));
  }

  void Resize(const int& n) override {
    // New values are value-initialised: all bytes 0 for every holder type.
    data.resize(static_cast<size_t>(n));
  }

  void Reorder(std::vector<uint32_t>& newIndex) override {
    QEL_CONTRACT(newIndex.size() >= data.size(), "newIndex.size() >= data.size()",
                 "qellib/qel/container/simple_temporary_data", __LINE__);
    for (size_t i = 0; i < data.size(); ++i) {
      if (newIndex[i] == UINT32_MAX) continue;
      QEL_CONTRACT(newIndex[i] < data.size(), "newIndex[i] < data.size()",
                   "qellib/qel/container/simple_temporary_data", __LINE__);
      data[newIndex[i]] = data[i];
    }
  }

  int SizeOf() const override { return static_cast<int>(sizeof(T)); }
  void* DataBegin() override { return data.empty() ? nullptr : data.data(); }
  void* At(unsigned i) override {
    QEL_CONTRACT(i < data.size(), "i < data.size()", "qellib/qel/container/simple_temporary_data", __LINE__);
    return &data[i];
  }

  T& operator[](size_t i) {
    QEL_CONTRACT(i < data.size(), "i < data.size()", "qellib/qel/container/simple_temporary_data", __LINE__);
    return data[i];
  }

  C& c;
  std::vector<T> data;
};

// The single value of a per-mesh attribute. Resizing, reordering and indexing
// mean nothing for it and are contract violations.
template <class T>
class Attribute : public SimpleTempDataBase {
 public:
  Attribute() : attribute(new T) { std::memset(static_cast<void*>(attribute), 0, sizeof(T)); }
  ~Attribute() override { delete attribute; }
  Attribute(const Attribute&) = delete;
  Attribute& operator=(const Attribute&) = delete;

  void Resize(const int&) override { ContractFailed("0", "qellib/qel/container/simple_temporary_data", 177); }
  void Reorder(std::vector<uint32_t>&) override {
    ContractFailed("0", "qellib/qel/container/simple_temporary_data", 178);
  }
  int SizeOf() const override { return static_cast<int>(sizeof(T)); }
  void* DataBegin() override { return attribute; }
  void* At(unsigned) override {
    ContractFailed("0", "qellib/qel/container/simple_temporary_data", 179);
  }

  T* attribute;
};

}  // namespace qel
