#include "marovane/sfm/scene/pair_matrix.h"

#include <algorithm>

namespace marovane {

void PairMatrix::Allocate(int size) {
  Free();
  size = std::max(size, 0);
  rows_.resize(size);
  for (int i = 0; i < size; ++i) rows_[i].reset(new ImagePair*[size - i]());
  size_ = size;
}

void PairMatrix::Free() {
  rows_.clear();
  size_ = 0;
}

void PairMatrix::Grow(int newSize, ImagePair* fill) {
  const int n = size_, m = newSize;
  if (m <= n) return;
  const int d = m - n;
  std::vector<std::unique_ptr<ImagePair*[]>> grown(m);
  for (int i = 0; i < d; ++i) grown[i].reset(new ImagePair*[m - i]);
  for (int k = 0; k < n; ++k) grown[k + d] = std::move(rows_[k]);
  // New row i (i < n) copies old row i, now grown[i + d], into its buffer,
  // which is fresh (i < d) or old row i - d's, copied at step i - d already:
  // in increasing i no source is overwritten before it is read.
  for (int i = 0; i < m; ++i) {
    ImagePair** row = grown[i].get();
    const int kept = i < n ? n - i : 0;
    if (kept > 0) std::copy(grown[i + d].get(), grown[i + d].get() + kept, row);
    std::fill(row + kept, row + (m - i), fill);
  }
  rows_ = std::move(grown);
  size_ = m;
}

ImagePair** PairMatrix::Cell(int i, int j) {
  if (i < 0 || j < i || j >= size_) return nullptr;
  return &rows_[i][j - i];
}

ImagePair* PairMatrix::Get(int i, int j) const {
  if (i < 0 || j < i || j >= size_) return nullptr;
  return rows_[i][j - i];
}

}  // namespace marovane
