// Matrix2D: the one two-dimensional array of the engine (grey images,
// descriptors, feature locations, match lists, point lists). Every row has a
// pointer of its own; an owning matrix keeps row pointers and elements in one
// malloc block, a view owns only its row pointers. Not thread-safe: one owner
// thread at a time, like any value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace marovane {

template <typename T>
class Matrix2D {
  static_assert(std::is_trivially_copyable<T>::value, "elements are copied as raw memory");
  static_assert(alignof(T) <= alignof(T*), "elements follow the row pointers in the block");

 public:
  T* data = nullptr;
  T** rows = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  bool isView = false;

  Matrix2D() = default;
  Matrix2D(int w, int h) { Allocate(w, h); }
  ~Matrix2D() { std::free(rows); }

  Matrix2D(const Matrix2D&) = delete;
  Matrix2D& operator=(const Matrix2D&) = delete;
  Matrix2D(Matrix2D&& other) noexcept { Steal(other); }
  Matrix2D& operator=(Matrix2D&& other) noexcept {
    if (this != &other) {
      std::free(rows);
      Steal(other);
    }
    return *this;
  }

  T* operator[](int r) { return rows[r]; }
  const T* operator[](int r) const { return rows[r]; }
  bool Empty() const { return rows == nullptr; }

  // Frees the block (or a view's row pointers) and leaves the matrix empty.
  void Release() {
    std::free(rows);
    Clear();
  }

  // Sizing constructor. A block held before is released first, so a matrix
  // cannot leak by being allocated twice. Returns false (and leaves the matrix
  // empty) for a zero or negative size or a failed allocation.
  bool Allocate(int w, int h) {
    Release();
    T** block = NewBlock(w, h);
    if (!block) return false;
    Adopt(block, w, h);
    return true;
  }

  bool AllocateFilled(int w, int h, T value) {
    if (!Allocate(w, h)) return false;
    std::fill(data, data + Count(), value);
    return true;
  }

  // Keeps the contents when the size already matches.
  bool Reallocate(int w, int h) {
    if (w == width && h == height) return true;
    return Allocate(w, h);
  }

  // Enlarges keeping every old element at its (column, row); new cells are
  // undefined. A view of the same size becomes an owning copy. Returns false
  // only when the allocation fails, the matrix then being unchanged.
  bool Grow(int w, int h) {
    if (!AcceptsGrowth(w, h)) return true;
    return CopyIntoNewBlock(w, h, nullptr);
  }

  // Grow, with the new cells set to the fill value.
  bool Resize(int w, int h, T fill) {
    if (!AcceptsGrowth(w, h)) return true;
    return CopyIntoNewBlock(w, h, &fill);
  }

  // Keeps the top-left w x h part. A view of unchanged size stays a view.
  bool Shrink(int w, int h) {
    if (w > width || h > height || (w == width && h == height)) return true;
    if (w <= 0 || h <= 0) {
      Release();
      return true;
    }
    return CopyIntoNewBlock(w, h, nullptr);
  }

  // Becomes an owning copy of the source (also when this was a view, whose
  // memory belongs to someone else).
  bool CopyFrom(const Matrix2D& source) {
    if (&source == this) return true;
    if (source.width != width || source.height != height || isView) {
      if (!Allocate(source.width, source.height) && source.Count() > 0) return false;
    }
    if (Count() == 0) return true;
    if (!source.isView) {
      std::memcpy(data, source.data, Count() * sizeof(T));
    } else {
      for (int r = 0; r < height; ++r) std::memcpy(rows[r], source.rows[r], width * sizeof(T));
    }
    return true;
  }

  // Row i of the result is old row order[i]; order has `height` entries, any
  // selection of old rows. Returns false (unchanged) for an index outside the
  // matrix or a failed allocation.
  bool PermuteRows(const int* order) {
    if (width == 0 && height == 0) return true;
    for (int i = 0; i < height; ++i) {
      if (order[i] < 0 || order[i] >= height) return false;
    }
    T** block = NewBlock(width, height);
    if (!block) return false;
    T* elements = ElementsOf(block, height);
    for (int i = 0; i < height; ++i) {
      std::memcpy(elements + static_cast<size_t>(i) * width, rows[order[i]], width * sizeof(T));
    }
    int w = width, h = height;
    std::free(rows);
    Adopt(block, w, h);
    return true;
  }

  // Makes this a view of a caller's contiguous w x h buffer, which must
  // outlive the view.
  bool AttachRows(int w, int h, T* buffer) {
    Release();
    if (w <= 0 || h <= 0 || !buffer) return w >= 0 && h >= 0;
    T** pointers = static_cast<T**>(std::malloc(sizeof(T*) * static_cast<size_t>(h)));
    if (!pointers) return false;
    for (int r = 0; r < h; ++r) pointers[r] = buffer + static_cast<size_t>(r) * w;
    rows = pointers;
    data = buffer;
    width = w;
    height = h;
    isView = true;
    return true;
  }

  // Makes this a view of the rows of source named by indices (count of them).
  // Returns false (this empty) for an index outside the source or a failed
  // allocation.
  bool SelectRows(const Matrix2D& source, const int* indices, int count) {
    if (&source == this) return false;
    Release();
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
      if (indices[i] < 0 || indices[i] >= source.height) return false;
    }
    T** pointers = nullptr;
    if (count > 0 && source.width > 0) {
      pointers = static_cast<T**>(std::malloc(sizeof(T*) * static_cast<size_t>(count)));
      if (!pointers) return false;
      for (int i = 0; i < count; ++i) pointers[i] = source.rows[indices[i]];
    }
    rows = pointers;
    data = source.data;
    width = source.width;
    height = count;
    isView = true;
    return true;
  }

  // Copies source with its (0, 0) at (column, row), clipped to this matrix.
  void Paste(const Matrix2D& source, int column, int row) {
    if (column < 0 || row < 0) return;
    int w = std::min(source.width, width - column);
    int h = std::min(source.height, height - row);
    if (w <= 0 || h <= 0) return;
    for (int r = 0; r < h; ++r) {
      std::memmove(rows[row + r] + column, source.rows[r], w * sizeof(T));
    }
  }

 private:
  size_t Count() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }

  static T* ElementsOf(T** block, int h) {
    return reinterpret_cast<T*>(block + h);
  }

  // One block: h row pointers then w x h elements, row pointers set.
  static T** NewBlock(int w, int h) {
    if (w <= 0 || h <= 0) return nullptr;
    size_t elements = 0, bytes = 0;
    if (__builtin_mul_overflow(static_cast<size_t>(w), static_cast<size_t>(h), &elements) ||
        __builtin_mul_overflow(elements, sizeof(T), &bytes) ||
        __builtin_add_overflow(bytes, sizeof(T*) * static_cast<size_t>(h), &bytes) ||
        bytes > static_cast<size_t>(PTRDIFF_MAX)) {
      return nullptr;
    }
    T** block = static_cast<T**>(std::malloc(bytes));
    if (!block) return nullptr;
    T* first = ElementsOf(block, h);
    for (int r = 0; r < h; ++r) block[r] = first + static_cast<size_t>(r) * w;
    return block;
  }

  void Adopt(T** block, int w, int h) {
    rows = block;
    data = ElementsOf(block, h);
    width = w;
    height = h;
    isView = false;
  }

  bool AcceptsGrowth(int w, int h) const {
    return w >= width && h >= height && (w != width || h != height || isView);
  }

  // Moves the top-left min-size part into a new w x h block; with a fill
  // value, every cell outside the old part gets it.
  bool CopyIntoNewBlock(int w, int h, const T* fill) {
    if (w <= 0 || h <= 0) {
      Release();
      return true;
    }
    T** block = NewBlock(w, h);
    if (!block) return false;
    int keepW = std::min(w, width), keepH = std::min(h, height);
    for (int r = 0; r < h; ++r) {
      T* target = block[r];
      int kept = r < keepH ? keepW : 0;
      if (kept > 0) std::memcpy(target, rows[r], kept * sizeof(T));
      if (fill) std::fill(target + kept, target + w, *fill);
    }
    std::free(rows);
    Adopt(block, w, h);
    return true;
  }

  void Clear() {
    data = nullptr;
    rows = nullptr;
    width = 0;
    height = 0;
    isView = false;
  }

  void Steal(Matrix2D& other) {
    data = other.data;
    rows = other.rows;
    width = other.width;
    height = other.height;
    isView = other.isView;
    other.Clear();
  }
};

using ByteMatrix = Matrix2D<uint8_t>;
using ShortMatrix = Matrix2D<uint16_t>;
using IntMatrix = Matrix2D<int32_t>;
using FloatMatrix = Matrix2D<float>;
using DoubleMatrix = Matrix2D<double>;

}  // namespace marovane
