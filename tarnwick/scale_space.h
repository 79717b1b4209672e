// The image operations of the Gaussian pyramid: doubling, halving,
// separable blur with replicated borders, and differences. Every output
// pixel is formed with the same operations in the same order whatever the
// pool size, so results are bit-identical for any number of threads.
#pragma once

#include <utility>
#include <vector>

#include "tarnwick/image.h"
#include "tarnwick/worker_pool.h"

namespace tarnwick {

// (2R-2) x (2C-2) image by bilinear doubling; an image with a side of 1
// gives an empty image.
Image UpsampleImage2x(const Image& image, WorkerPool* pool);
// R/2 x C/2, every second pixel. The second form writes into out, which
// must already have that size.
Image DecimateImage(const Image& image);
void DecimateImage(const Image& image, Image* out);

// Normalised kernel of length trunc(8 sigma + 1), at least 3, made odd.
std::vector<float> GaussianKernel(float sigma);

// out[i] = sum over k of kernel[k] * line[i + k] for i in [0, count), the taps
// added in kernel order (vectorised across outputs only).
void ConvolveLine(const float* line, const float* kernel, int length, int count, float* out);

// dst = the rows of src blurred with the kernel, then its columns; lines are
// extended by copies of their first and last pixel. dst must not be src.
void BlurImage(const Image& src, const std::vector<float>& kernel, Image* dst, WorkerPool* pool);
Image BlurredCopy(const Image& src, float sigma, WorkerPool* pool);

// Single pixels of BlurImage(src, kernel), formed with the same operations
// in the same order, for an image that is read only at a few places.
class LazyBlur {
 public:
  LazyBlur(const Image* src, std::vector<float> kernel) : src_(src), kernel_(std::move(kernel)) {}
  float At(int r, int c) const;

 private:
  const Image* src_;
  std::vector<float> kernel_;
};

// a = a - b, pixel by pixel (same size).
void SubtractInPlace(Image* a, const Image& b, WorkerPool* pool);
// A new image a - b.
Image DifferenceImage(const Image& a, const Image& b, WorkerPool* pool);

// Splits [0, rows) into bands for the pool: task(first, end).
void ForEachBand(int rows, int min_band, WorkerPool* pool, const std::function<void(int, int)>& task);

}  // namespace tarnwick
