// PairMatrix: the workspace's upper-triangular matrix of pair records, one
// cell (i, j) with i <= j per image pair (the diagonal holds an image's pair
// with itself). Cells hold pointers the workspace owns; the matrix never
// deletes a record. Rows are kept when the matrix grows, so a record stays at
// its (i, j). Every access goes through Cell, which refuses indices outside
// the triangle. Not locked: the workspace takes the window's mutex around
// edits the renderer reads.
#pragma once

#include <memory>
#include <vector>

#include "marovane/features/pairs/image_pair.h"

namespace marovane {

class PairMatrix {
 public:
  explicit PairMatrix(int size = 0) { Allocate(size); }
  PairMatrix(const PairMatrix&) = delete;
  PairMatrix& operator=(const PairMatrix&) = delete;

  // size rows, row i of size - i cells, all null; the old rows are dropped.
  void Allocate(int size);
  void Free();
  // From size n to m > n: old row k becomes row k + (m - n) with the same
  // buffer, so every cell keeps its (i, j); new cells get fill.
  void Grow(int newSize, ImagePair* fill);

  int size() const { return size_; }
  // The cell (i, j), or null unless 0 <= i <= j < size.
  ImagePair** Cell(int i, int j);
  // The record in cell (i, j); null for an empty cell or indices outside.
  ImagePair* Get(int i, int j) const;

 private:
  // Row i's buffer holds cells j = i .. size - 1 at j - i.
  std::vector<std::unique_ptr<ImagePair*[]>> rows_;
  int size_ = 0;
};

}  // namespace marovane
