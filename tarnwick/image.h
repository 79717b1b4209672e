// A grey float image, rows contiguous. Owns its pixels; new images are left
// uninitialised because every producer writes all of them. Not shared
// between threads while written, except by disjoint rows.
#pragma once

#include <cstddef>
#include <memory>

namespace tarnwick {

struct Image {
  int rows = 0;
  int cols = 0;
  std::unique_ptr<float[]> pixels;

  float* Row(int r) { return pixels.get() + static_cast<size_t>(r) * cols; }
  const float* Row(int r) const { return pixels.get() + static_cast<size_t>(r) * cols; }
  float& At(int r, int c) { return Row(r)[c]; }
  float At(int r, int c) const { return Row(r)[c]; }
  size_t Size() const { return static_cast<size_t>(rows) * cols; }
  bool Empty() const { return rows <= 0 || cols <= 0; }
};

// Rows and columns below 0 give an empty image.
Image NewImage(int rows, int cols);
Image CloneImage(const Image& image);

}  // namespace tarnwick
