// A grey float image, rows contiguous. Owns its pixels; new images are left
// uninitialised because every producer writes all of them. Not shared
// between threads while written, except by disjoint rows.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tarnwick {

struct FreePixels {
  void operator()(float* p) const;
};
using PixelBuffer = std::unique_ptr<float[], FreePixels>;

// Uninitialised room for count floats; large buffers ask for huge pages,
// which saves most of the page faults of a first touch.
PixelBuffer AllocatePixels(size_t count);

struct Image {
  int rows = 0;
  int cols = 0;
  PixelBuffer pixels;
  size_t capacity = 0;  // floats the buffer holds, at least rows * cols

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

// Keeps released pixel buffers for the later images of one detection, so
// the octaves reuse memory that is already mapped. One thread only.
class ImageStore {
 public:
  // An uninitialised image, in the smallest kept buffer that is large enough.
  Image Take(int rows, int cols);
  // Keeps the image's buffer; the image is left empty.
  void Give(Image* image);
  // The largest kept buffer (rows and columns 0), or an empty image.
  Image TakeLargest();

 private:
  std::vector<Image> free_;
};

// Hands out parts of buffers taken from a store (memory that is already
// mapped) or newly allocated, and gives them all to the store when it ends.
// The store may be null. One thread.
class FloatArena {
 public:
  explicit FloatArena(ImageStore* store) : store_(store) {}
  ~FloatArena();
  FloatArena(const FloatArena&) = delete;
  FloatArena& operator=(const FloatArena&) = delete;

  float* Allocate(size_t count);

 private:
  ImageStore* store_;
  std::vector<Image> blocks_;
  size_t used_ = 0;  // floats taken from the last block
};

}  // namespace tarnwick
