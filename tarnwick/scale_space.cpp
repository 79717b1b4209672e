/*
 * Builds the smoothed, resized and subtracted images of a Gaussian pyramid. Most whole-image work
 * is cut into bands of rows that the pool runs, each writing only its own output rows, so the
 * bands need no locks. Blurring filters rows first and then columns, and both passes end in one
 * routine that sums weighted taps with the widest vectors the machine offers. Each route to a
 * pixel adds its taps in the same order, since float sums depend on it.
 */
#include "tarnwick/scale_space.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Decides only whether the AVX routine is built; whether it runs is settled by HasAvx on the
// machine itself.
#define TARNWICK_AVX 1
#endif

namespace tarnwick {

void ForEachBand(int rows, int min_band, WorkerPool* pool, const std::function<void(int, int)>& task) {
  if (rows <= 0) return;
  // A few bands per thread keeps the threads evenly loaded.
  int bands = pool->Threads() * 4;
  // Both divisions round up. For 100 rows, 2 threads and min_band 16, the height is max(16, 13) =
  // 16 and the count 7, the last band holding rows 96 to 99.
  int height = std::max(min_band, (rows + bands - 1) / bands);
  int count = (rows + height - 1) / height;
  // The lambda refers to locals of this call, so the pool must finish every band before Run
  // returns.
  pool->Run(count, [&](int b) { task(b * height, std::min(rows, (b + 1) * height)); });
}

Image UpsampleImage2x(const Image& in, WorkerPool* pool) {
  // A side of 1 leaves nothing to interpolate (and a side that long would
  // overflow when doubled).
  if (in.rows < 2 || in.cols < 2) return Image();
  Image out = NewImage(2 * in.rows - 2, 2 * in.cols - 2);
  const int cols = in.cols;
  // Source row r yields output rows 2r and 2r + 1, so bands share input rows but no output row.
  // The last source row and column enter only through averages, which is why each side is 2 short
  // of double.
  ForEachBand(in.rows - 1, 16, pool, [&](int first, int end) {
    for (int r = first; r < end; ++r) {
      const float* a = in.Row(r);
      const float* b = in.Row(r + 1);
      float* even = out.Row(2 * r);
      float* odd = out.Row(2 * r + 1);
      for (int c = 0; c + 1 < cols; ++c) {
        // With a = 1, 3 above b = 5, 7 the four outputs are 1 and 2 in the even row, 3 and 4 in
        // the odd row.
        even[2 * c] = a[c];
        odd[2 * c] = (a[c] + b[c]) * 0.5f;
        even[2 * c + 1] = (a[c] + a[c + 1]) * 0.5f;
        odd[2 * c + 1] = (a[c] + a[c + 1] + b[c] + b[c + 1]) * 0.25f;
      }
    }
  });
  return out;
}

void DecimateImage(const Image& in, Image* out) {
  for (int r = 0; r < out->rows; ++r) {
    const float* src = in.Row(2 * r);
    float* dst = out->Row(r);
    for (int c = 0; c < out->cols; ++c) dst[c] = src[2 * c];
  }
}

Image DecimateImage(const Image& in) {
  // Integer halves drop an odd last line: 5 rows give 2, taken from rows 0 and 2. A side of 1
  // gives an empty image, and the copy then does nothing.
  Image out = NewImage(in.rows / 2, in.cols / 2);
  DecimateImage(in, &out);
  return out;
}

std::vector<float> GaussianKernel(float sigma) {
  int length = static_cast<int>(8.0f * sigma + 1.0f);
  if (length < 3) length = 3;
  // The blur code needs an odd length, so that a centre tap has length / 2 taps on either side. A
  // sigma of 1.15 gives 10.2, cut to 10 and raised to 11. Sigma must not be 0, or the centre
  // weight becomes 0 / 0.
  if (length % 2 == 0) ++length;
  std::vector<float> kernel(length);
  const int half = length / 2;
  float sum = 0.0f;
  for (int k = 0; k < length; ++k) {
    float x = static_cast<float>(k - half);
    kernel[k] = static_cast<float>(std::exp(static_cast<double>(-(x * x) / (2.0f * sigma * sigma))));
    sum += kernel[k];
  }
  // Weights that sum to 1, up to rounding, keep flat areas at their brightness.
  for (float& v : kernel) v /= sum;
  return kernel;
}

namespace {

// out[c] = sum over k of kernel[k] * taps[k][c], in kernel order; a row
// convolution is the case taps[k] = line + k.
void ConvolveTapsPortable(const float* const* taps, const float* kernel, int length, int count, float* out) {
  // The loops share c, each taking over where the wider one stopped: a count of 23 is 16, then 4,
  // then 3 single outputs. Each starts from the first product and adds the taps in kernel order;
  // changing that in one loop would make a pixel depend on its column.
  int c = 0;
#ifdef __SSE2__
  for (; c + 16 <= count; c += 16) {
    __m128 w = _mm_set1_ps(kernel[0]);
    const float* p = taps[0] + c;
    __m128 a0 = _mm_mul_ps(w, _mm_loadu_ps(p));
    __m128 a1 = _mm_mul_ps(w, _mm_loadu_ps(p + 4));
    __m128 a2 = _mm_mul_ps(w, _mm_loadu_ps(p + 8));
    __m128 a3 = _mm_mul_ps(w, _mm_loadu_ps(p + 12));
    for (int k = 1; k < length; ++k) {
      w = _mm_set1_ps(kernel[k]);
      const float* q = taps[k] + c;
      a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_loadu_ps(q)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_loadu_ps(q + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_loadu_ps(q + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_loadu_ps(q + 12)));
    }
    _mm_storeu_ps(out + c, a0);
    _mm_storeu_ps(out + c + 4, a1);
    _mm_storeu_ps(out + c + 8, a2);
    _mm_storeu_ps(out + c + 12, a3);
  }
  for (; c + 4 <= count; c += 4) {
    __m128 a = _mm_mul_ps(_mm_set1_ps(kernel[0]), _mm_loadu_ps(taps[0] + c));
    for (int k = 1; k < length; ++k) a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(kernel[k]), _mm_loadu_ps(taps[k] + c)));
    _mm_storeu_ps(out + c, a);
  }
#endif
  for (; c < count; ++c) {
    float sum = kernel[0] * taps[0][c];
    for (int k = 1; k < length; ++k) sum += kernel[k] * taps[k][c];
    out[c] = sum;
  }
}

#ifdef TARNWICK_AVX
// The same sums eight lanes at a time: separate multiplies and adds, so
// every lane rounds exactly as the portable code does.
__attribute__((target("avx"))) void ConvolveTapsAvx(const float* const* taps, const float* kernel, int length,
                                                    int count, float* out) {
  // Call this only after HasAvx says yes, since other processors fault on these instructions. A
  // count of 45 is split into 32, 8 and 5 single outputs.
  int c = 0;
  for (; c + 32 <= count; c += 32) {
    __m256 w = _mm256_set1_ps(kernel[0]);
    const float* p = taps[0] + c;
    __m256 a0 = _mm256_mul_ps(w, _mm256_loadu_ps(p));
    __m256 a1 = _mm256_mul_ps(w, _mm256_loadu_ps(p + 8));
    __m256 a2 = _mm256_mul_ps(w, _mm256_loadu_ps(p + 16));
    __m256 a3 = _mm256_mul_ps(w, _mm256_loadu_ps(p + 24));
    for (int k = 1; k < length; ++k) {
      w = _mm256_set1_ps(kernel[k]);
      const float* q = taps[k] + c;
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, _mm256_loadu_ps(q)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, _mm256_loadu_ps(q + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, _mm256_loadu_ps(q + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, _mm256_loadu_ps(q + 24)));
    }
    _mm256_storeu_ps(out + c, a0);
    _mm256_storeu_ps(out + c + 8, a1);
    _mm256_storeu_ps(out + c + 16, a2);
    _mm256_storeu_ps(out + c + 24, a3);
  }
  for (; c + 8 <= count; c += 8) {
    __m256 a = _mm256_mul_ps(_mm256_set1_ps(kernel[0]), _mm256_loadu_ps(taps[0] + c));
    for (int k = 1; k < length; ++k) {
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(kernel[k]), _mm256_loadu_ps(taps[k] + c)));
    }
    _mm256_storeu_ps(out + c, a);
  }
  for (; c < count; ++c) {
    float sum = kernel[0] * taps[0][c];
    for (int k = 1; k < length; ++k) sum += kernel[k] * taps[k][c];
    out[c] = sum;
  }
}

bool HasAvx() {
  // Asked once; C++ makes the initialisation of a local static safe when several bands get here
  // together.
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}
#endif

void ConvolveTaps(const float* const* taps, const float* kernel, int length, int count, float* out) {
#ifdef TARNWICK_AVX
  if (HasAvx()) return ConvolveTapsAvx(taps, kernel, length, count, out);
#endif
  ConvolveTapsPortable(taps, kernel, length, count, out);
}

// Row pass of outputs [first, end) of one source row, through a line padded
// with copies of the end pixels.
void BlurRowPart(const float* src, int cols, const float* kernel, int length, int first, int end, float* line,
                 float* out) {
  const int half = length / 2;
  // Fills end - first + 2 * half values, just what the taps reach. For length 5 and outputs 0 and
  // 1 of a wide row, the source columns are 0, 0, 0, 1, 2, 3.
  for (int j = first; j < end + 2 * half; ++j) line[j - first] = src[std::min(std::max(j - half, 0), cols - 1)];
  ConvolveLine(line, kernel, length, end - first, out + first);
}

// Row pass of one source row into out (cols values). Outputs whose taps all
// fall inside the row read it in place; only the ends go through a padded line.
void BlurOneRow(const float* src, int cols, const float* kernel, int length, float* line, float* out) {
  const int half = length / 2;
  // In a row this narrow every output has a tap at or beyond an end, or there is none left for the
  // middle, so the whole row is padded. That needs cols + 2 * half floats in line, the most any
  // call uses.
  if (cols <= 2 * half) {
    BlurRowPart(src, cols, kernel, length, 0, cols, line, out);
    return;
  }
  BlurRowPart(src, cols, kernel, length, 0, half, line, out);
  // Output half has its first tap at column 0, so src is passed unshifted. With 10 columns and
  // length 5, columns 2 to 7 are done here and two at each end by the padded calls.
  ConvolveLine(src, kernel, length, cols - 2 * half, out + half);
  BlurRowPart(src, cols, kernel, length, cols - half, cols, line, out);
}

}  // namespace

void ConvolveLine(const float* line, const float* kernel, int length, int count, float* out) {
  // Kernels of up to 64 taps keep their pointers on the stack, which spares a heap allocation for
  // each row. The line must hold count + length - 1 values.
  constexpr int kFew = 64;
  const float* few[kFew] = {};
  std::vector<const float*> many;
  const float** taps = few;
  if (length > kFew) {
    many.resize(length);
    taps = many.data();
  }
  for (int k = 0; k < length; ++k) taps[k] = line + k;
  ConvolveTaps(taps, kernel, length, count, out);
}

void BlurImage(const Image& src, const std::vector<float>& kernel, Image* dst, WorkerPool* pool) {
  // A dst of the right size keeps its buffer, so repeated blurs need not allocate. It cannot be
  // src because neighbouring bands read source rows past their own edges while others write.
  if (dst->rows != src.rows || dst->cols != src.cols || !dst->pixels) *dst = NewImage(src.rows, src.cols);
  if (src.Empty()) return;
  const int rows = src.rows;
  const int cols = src.cols;
  const int length = static_cast<int>(kernel.size());
  const int half = length / 2;
  // Each band keeps the row-blurred lines its column pass needs in a ring of
  // `length` lines, so the intermediate image is never stored whole.
  ForEachBand(rows, 32, pool, [&](int first, int end) {
    // Kept per thread from band to band, so it may hold lines of an earlier image; each slot is
    // filled before it is read.
    thread_local std::vector<float> scratch;
    scratch.resize(static_cast<size_t>(length) * cols + cols + 2 * half);
    float* ring = scratch.data();
    float* line = ring + static_cast<size_t>(length) * cols;
    auto slot = [&](int t) { return ring + static_cast<size_t>((t - (first - half)) % length) * cols; };
    auto fill = [&](int t) {
      // Only the source row is clamped. The slot still follows t, so repeated border rows each get
      // a place in the ring.
      int r = std::min(std::max(t, 0), rows - 1);
      BlurOneRow(src.Row(r), cols, kernel.data(), length, line, slot(t));
    };
    // Prepares all but the last line of the first window; the loop below then adds one line per
    // output row.
    for (int t = first - half; t < first + half; ++t) fill(t);
    std::vector<const float*> taps(length);
    for (int r = first; r < end; ++r) {
      fill(r + half);
      // Pointers are set in window order, not ring order, so each weight meets its own line: row
      // 33 in the example above uses slots 1, 2, 3, 4, 0.
      for (int k = 0; k < length; ++k) taps[k] = slot(r - half + k);
      ConvolveTaps(taps.data(), kernel.data(), length, cols, dst->Row(r));
    }
  });
}

float LazyBlur::At(int r, int c) const {
  const int length = static_cast<int>(kernel_.size());
  const int half = length / 2;
  const int rows = src_->rows;
  const int cols = src_->cols;
  float sum = 0.0f;
  for (int k = 0; k < length; ++k) {
    const float* line = src_->Row(std::min(std::max(r - half + k, 0), rows - 1));
    float across = kernel_[0] * line[std::min(std::max(c - half, 0), cols - 1)];
    for (int j = 1; j < length; ++j) across += kernel_[j] * line[std::min(std::max(c - half + j, 0), cols - 1)];
    // Starts from the first product instead of adding it to 0, as ConvolveTaps does; adding to 0
    // would turn a negative zero positive. One pixel costs length * length products, which pays
    // only when few are read. The source image must stay alive and unchanged meanwhile.
    sum = k == 0 ? kernel_[0] * across : sum + kernel_[k] * across;
  }
  return sum;
}

Image BlurredCopy(const Image& src, float sigma, WorkerPool* pool) {
  Image out;
  BlurImage(src, GaussianKernel(sigma), &out, pool);
  return out;
}

void SubtractInPlace(Image* a, const Image& b, WorkerPool* pool) {
  // Sizes come from a alone, so b must have at least as many rows and columns.
  ForEachBand(a->rows, 32, pool, [&](int first, int end) {
    for (int r = first; r < end; ++r) {
      float* x = a->Row(r);
      const float* y = b.Row(r);
      for (int c = 0; c < a->cols; ++c) x[c] -= y[c];
    }
  });
}

Image DifferenceImage(const Image& a, const Image& b, WorkerPool* pool) {
  // Takes a new buffer so that both inputs survive, for callers that still need a after the
  // subtraction.
  Image out = NewImage(a.rows, a.cols);
  ForEachBand(a.rows, 32, pool, [&](int first, int end) {
    for (int r = first; r < end; ++r) {
      const float* x = a.Row(r);
      const float* y = b.Row(r);
      float* z = out.Row(r);
      for (int c = 0; c < a.cols; ++c) z[c] = x[c] - y[c];
    }
  });
  return out;
}

}  // namespace tarnwick
