/*
 * Supplies uninitialised float buffers for images and keeps released ones for reuse. A buffer's
 * capacity travels with it apart from the rows and columns, so a large buffer can serve a smaller
 * image. The arena cuts such buffers into runs of floats and hands them to its store when it is
 * destroyed, so the store must outlive the arena and the runs must not be used after it.
 */
#include "tarnwick/image.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tarnwick {

void FreePixels::operator()(float* p) const { std::free(p); }

PixelBuffer AllocatePixels(size_t count) {
  // malloc(0) may return null, which would look like a failure below, so a count of 0 still asks
  // for one float.
  const size_t bytes = std::max<size_t>(count, 1) * sizeof(float);
  constexpr size_t kHuge = size_t(2) << 20;
  void* p = nullptr;
  if (bytes >= 2 * kHuge) {
    // Rounded up to whole 2 MiB units, so that huge pages can back all of it: 5 MiB becomes 6 MiB.
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    if (posix_memalign(&p, kHuge, rounded) != 0) p = nullptr;
#ifdef __linux__
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
#endif
  } else {
    p = std::malloc(bytes);
  }
  if (!p) {
    // Same road as a failed new: the program's handler reports and aborts.
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
  }
  return PixelBuffer(static_cast<float*>(p));
}

Image NewImage(int rows, int cols) {
  Image image;
  if (rows <= 0 || cols <= 0) return image;
  image.rows = rows;
  image.cols = cols;
  image.pixels = AllocatePixels(image.Size());
  image.capacity = image.Size();
  return image;
}

Image CloneImage(const Image& image) {
  Image copy = NewImage(image.rows, image.cols);
  if (!copy.Empty()) std::copy(image.pixels.get(), image.pixels.get() + image.Size(), copy.pixels.get());
  return copy;
}

Image ImageStore::Take(int rows, int cols) {
  if (rows <= 0 || cols <= 0) return Image();
  const size_t need = static_cast<size_t>(rows) * cols;
  size_t best = free_.size();
  for (size_t i = 0; i < free_.size(); ++i) {
    if (free_[i].capacity >= need && (best == free_.size() || free_[i].capacity < free_[best].capacity)) best = i;
  }
  if (best == free_.size()) return NewImage(rows, cols);
  Image image = std::move(free_[best]);
  free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
  image.rows = rows;
  image.cols = cols;
  return image;
}

void ImageStore::Give(Image* image) {
  // Moving an Image nulls only its pointer and leaves rows, cols and capacity behind, hence the
  // reset that follows.
  if (image->pixels) free_.push_back(std::move(*image));
  *image = Image();
}

Image ImageStore::TakeLargest() {
  if (free_.empty()) return Image();
  size_t best = 0;
  for (size_t i = 1; i < free_.size(); ++i) {
    if (free_[i].capacity > free_[best].capacity) best = i;
  }
  Image image = std::move(free_[best]);
  free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(best));
  image.rows = 0;
  image.cols = 0;
  return image;
}

FloatArena::~FloatArena() {
  if (!store_) return;
  for (Image& block : blocks_) store_->Give(&block);
}

float* FloatArena::Allocate(size_t count) {
  // Space is taken from the last block only. With 4194304 floats and 4000000 used, a request for
  // 300000 opens another block. Earlier pointers stay valid, since growing blocks_ moves the
  // owners and not the pixels.
  if (blocks_.empty() || blocks_.back().capacity - used_ < count) {
    Image block = store_ ? store_->TakeLargest() : Image();
    if (block.capacity < count) {
      if (block.pixels) store_->Give(&block);
      constexpr size_t kBlock = size_t(1) << 22;
      block = Image();
      block.capacity = std::max(count, kBlock);
      block.pixels = AllocatePixels(block.capacity);
    }
    blocks_.push_back(std::move(block));
    used_ = 0;
  }
  float* p = blocks_.back().pixels.get() + used_;
  used_ += count;
  return p;
}

}  // namespace tarnwick
