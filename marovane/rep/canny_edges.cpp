/*
 * Turns a grey image into labelled edge chains in one pass per stage: smoothing, derivatives,
 * magnitude, thinning to ridge pixels, then tracing from strong pixels into weaker ones. The
 * stages share one set of row-major buffers, and each reads what the one before it wrote, so their
 * order is fixed. The per-pixel stages are split by rows over a worker pool. Tracing runs on the
 * calling thread, because its labels depend on the visiting order.
 */
#include "marovane/rep/canny_edges.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "marovane/features/base/log.h"
#include "platform/thread_count.h"
#include "platform/worker_pool.h"

namespace marovane {
namespace {

template <typename T>
std::unique_ptr<T[]> NewArray(size_t n, const char* what) {
  // The elements start uninitialised, so a stage must write its whole buffer before the next one
  // reads it.
  std::unique_ptr<T[]> a(new (std::nothrow) T[n]);
  if (!a) LogPrintf("ERROR: cannot allocate the %s of the edge detector\r\n", what);
  return a;
}

// Non-owning view of the buffers, each rows x cols. The caller of CannyEdges owns grey, smoothed
// and labels; the rest live in CannyEdges itself.
struct Images {
  int rows, cols;
  const uint8_t* grey;
  uint16_t* smoothed;
  int16_t* dx;
  int16_t* dy;
  int16_t* magnitude;
  uint8_t* nms;
  int32_t* labels;
};

// Row passes, then column passes, of the separable smoothing.
void GaussianSmooth(const Images& im, const std::vector<double>& kernel, double* temp, platform::WorkerPool& pool) {
  const int rows = im.rows, cols = im.cols, centre = static_cast<int>(kernel.size()) / 2;
  double full = 0;
  for (double w : kernel) full += w;
  pool.For(rows, 16, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const uint8_t* in = im.grey + static_cast<size_t>(r) * cols;
      double* out = temp + static_cast<size_t>(r) * cols;
      for (int c = 0; c < cols; ++c) {
        double sum = 0, weight = 0;
        // Away from the borders all taps apply and the weight is known. Near them the missing taps
        // are left out and the sum is divided by the weight that remains, so a flat image stays
        // flat: with 9 taps, column 0 uses 5 of them.
        if (c >= centre && c + centre < cols) {
          for (int k = -centre; k <= centre; ++k) sum += kernel[k + centre] * in[c + k];
          weight = full;
        } else {
          for (int k = -centre; k <= centre; ++k) {
            if (c + k < 0 || c + k >= cols) continue;
            sum += kernel[k + centre] * in[c + k];
            weight += kernel[k + centre];
          }
        }
        out[c] = sum / weight;
      }
    }
  });
  // Reads up to centre rows outside its own block, so the row pass must have finished for the
  // whole image.
  pool.For(rows, 8, [&](int begin, int end) {
    std::vector<double> sum(cols), weight(cols);
    for (int r = begin; r < end; ++r) {
      std::fill(sum.begin(), sum.end(), 0.0);
      double w = 0;
      for (int k = -centre; k <= centre; ++k) {
        if (r + k < 0 || r + k >= rows) continue;
        const double kw = kernel[k + centre];
        const double* in = temp + static_cast<size_t>(r + k) * cols;
        for (int c = 0; c < cols; ++c) sum[c] += kw * in[c];
        w += kw;
      }
      uint16_t* out = im.smoothed + static_cast<size_t>(r) * cols;
      // The factor 90 fits the later types: 255 * 90 = 22950, so a difference fits int16_t, and so
      // does the largest magnitude, 22950 * sqrt(2), about 32456.
      for (int c = 0; c < cols; ++c) out[c] = static_cast<uint16_t>(sum[c] * 90.0 / w + 0.5);
    }
  });
}

// Central differences, one-sided at the borders; y grows downward.
void ComputeDerivatives(const Images& im, platform::WorkerPool& pool) {
  const int rows = im.rows, cols = im.cols;
  pool.For(rows, 32, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      const uint16_t* s = im.smoothed + static_cast<size_t>(r) * cols;
      // At the first and last row the pixel itself replaces the missing neighbour; an image of one
      // row gets dy = 0.
      const uint16_t* up = r > 0 ? s - cols : s;
      const uint16_t* down = r + 1 < rows ? s + cols : s;
      int16_t* dx = im.dx + static_cast<size_t>(r) * cols;
      int16_t* dy = im.dy + static_cast<size_t>(r) * cols;
      for (int c = 0; c < cols; ++c) {
        const int left = c > 0 ? c - 1 : c, right = c + 1 < cols ? c + 1 : c;
        dx[c] = static_cast<int16_t>(s[right] - s[left]);
        dy[c] = static_cast<int16_t>(down[c] - up[c]);
      }
    }
  });
}

void ComputeMagnitude(const Images& im, platform::WorkerPool& pool) {
  const size_t n = static_cast<size_t>(im.rows) * im.cols;
  pool.For(im.rows, 64, [&](int begin, int end) {
    for (size_t i = static_cast<size_t>(begin) * im.cols; i < static_cast<size_t>(end) * im.cols && i < n; ++i) {
      const double x = im.dx[i], y = im.dy[i];
      im.magnitude[i] = static_cast<int16_t>(std::sqrt(x * x + y * y) + 0.5);
    }
  });
}

void SuppressNonMaxima(const Images& im, platform::WorkerPool& pool) {
  const int rows = im.rows, cols = im.cols;
  pool.For(rows, 32, [&](int begin, int end) {
    for (int r = begin; r < end; ++r) {
      uint8_t* out = im.nms + static_cast<size_t>(r) * cols;
      // Border pixels lack some of the neighbours read below, so they are never maxima.
      if (r == 0 || r == rows - 1) {
        std::fill(out, out + cols, 0);
        continue;
      }
      const size_t base = static_cast<size_t>(r) * cols;
      out[0] = out[cols - 1] = 0;
      for (int c = 1; c < cols - 1; ++c) {
        const size_t i = base + c;
        const int m = im.magnitude[i];
        out[c] = 0;
        // Also guards the division below: a nonzero magnitude means that the larger of ax and ay
        // is nonzero.
        if (m == 0) continue;
        const int gx = im.dx[i], gy = im.dy[i];
        const int sx = gx >= 0 ? 1 : -1, sy = gy >= 0 ? 1 : -1;
        const int ax = std::abs(gx), ay = std::abs(gy);
        // The axis neighbour and the diagonal one of the side the gradient
        // points to, weighted by minor / major.
        ptrdiff_t axis, diag = static_cast<ptrdiff_t>(sy) * cols + sx;
        float t;
        if (ax >= ay) {
          axis = sx;
          t = static_cast<float>(ay) / ax;
        } else {
          axis = static_cast<ptrdiff_t>(sy) * cols;
          t = static_cast<float>(ax) / ay;
        }
        const int16_t* mag = im.magnitude;
        // For a gradient of (30, 10), t = 1/3: the value ahead is 2/3 of the east neighbour plus
        // 1/3 of the south-east one.
        const float along = (1 - t) * mag[i + axis] + t * mag[i + diag];
        const float against = (1 - t) * mag[i - axis] + t * mag[i - diag];
        // The uneven comparison settles ties: of two equal pixels in a row along the gradient,
        // only the farther one is kept.
        if (m >= against && m > along) out[c] = 1;
      }
    }
  });
}

// The eight neighbours in visiting order: E, NE, N, NW, W, SW, S, SE.
struct Neighbours {
  ptrdiff_t offset[8];
  explicit Neighbours(int cols) {
    const ptrdiff_t c = cols;
    const ptrdiff_t o[8] = {1, 1 - c, -c, -1 - c, -1, -1 + c, c, 1 + c};
    std::copy(o, o + 8, offset);
  }
};

// One pending call of the depth-first chain tracing.
struct Frame {
  int32_t p;
  int32_t lab;
  // New labels made below this call so far, as an offset from lab.
  int32_t k;
  uint8_t next;    // next neighbour of the pass
  uint8_t breaks;  // neighbours remembered as breaks, bit per direction
  uint8_t second;  // in the second pass
};

// Depth-first tracing with an explicit stack, in the order and with the
// labels of the recursive formulation. Returns the new labels made.
int TraceEdgeChain(const Images& im, const Neighbours& nb, int low, int32_t start, std::vector<Frame>& stack) {
  int32_t* labels = im.labels;
  stack.clear();
  stack.push_back({start, labels[start], 0, 0, 0, 0});
  int result = 0;
  while (!stack.empty()) {
    Frame& f = stack.back();
    bool called = false;
    if (!f.second) {
      while (f.next < 8) {
        const int d = f.next++;
        const int32_t n = static_cast<int32_t>(f.p + nb.offset[d]);
        // Label 1 marks a candidate no chain has taken yet. Borders hold 0, so the offsets never
        // step outside the image.
        if (labels[n] != 1 || im.magnitude[n] <= low) continue;
        const int64_t cross = static_cast<int64_t>(im.dx[f.p]) * im.dy[n] - static_cast<int64_t>(im.dx[n]) * im.dy[f.p];
        const int64_t mm = static_cast<int64_t>(im.magnitude[f.p]) * im.magnitude[n];
        // The sine of the angle between the gradients is |cross| / mm, and below 1/4 the chain
        // goes on. From (100, 0) to (100, 20): 4 * 2000 < 100 * 102, same label; to (100, 30): 4 *
        // 3000 > 100 * 104, a break. The factor 4 can exceed 32 bits.
        if (4 * (cross < 0 ? -cross : cross) < mm) {
          labels[n] = f.lab;
          // The push may move the stack's storage and leave f dangling, so the loop is left at
          // once and f fetched again. The label is set first, so that no other first pass takes
          // the pixel.
          stack.push_back({n, f.lab, 0, 0, 0, 0});
          called = true;
          break;
        }
        f.breaks = static_cast<uint8_t>(f.breaks | (1u << d));
      }
      if (called) continue;
      // Breaks wait until the smooth continuations are fully traced, which lets the current label
      // spread as far as it can first.
      f.second = 1;
      f.next = 0;
    }
    while (f.next < 8) {
      const int d = f.next++;
      if (!(f.breaks & (1u << d))) continue;
      const int32_t n = static_cast<int32_t>(f.p + nb.offset[d]);
      f.k += 1;
      labels[n] = f.lab + f.k;
      stack.push_back({n, f.lab + f.k, 0, 0, 0, 0});
      called = true;
      break;
    }
    if (called) continue;
    const int k = f.k;
    stack.pop_back();
    if (stack.empty()) {
      result = k;
    } else {
      // Adding up the counts keeps k at or above the largest label offset used below this call,
      // which the caller relies on to place the next seed.
      stack.back().k += k;
    }
  }
  return result;
}

void ApplyHysteresis(const Images& im, float low_ratio, float high_ratio) {
  const int rows = im.rows, cols = im.cols;
  const size_t n = static_cast<size_t>(rows) * cols;
  for (size_t i = 0; i < n; ++i) im.labels[i] = im.nms[i] == 1 ? 1 : 0;
  // Tracing looks at all eight neighbours without a range check; clearing the border makes that
  // valid.
  for (int c = 0; c < cols; ++c) im.labels[c] = im.labels[static_cast<size_t>(rows - 1) * cols + c] = 0;
  for (int r = 0; r < rows; ++r) im.labels[static_cast<size_t>(r) * cols] = im.labels[static_cast<size_t>(r) * cols + cols - 1] = 0;

  std::vector<int64_t> histogram(32768, 0);
  for (size_t i = 0; i < n; ++i) {
    if (im.labels[i] == 1 && im.magnitude[i] >= 0) ++histogram[im.magnitude[i]];
  }
  int64_t total = 0;
  int highest = 0;
  for (int b = 1; b < 32768; ++b) {
    total += histogram[b];
    if (histogram[b] != 0) highest = b;
  }
  // The high threshold is the lowest magnitude at which the running count reaches this share of
  // the candidates: of 1000 candidates at ratio 0.8, the 800th.
  const int64_t target = static_cast<int64_t>(total * static_cast<double>(high_ratio) + 0.5);
  int r = 1;
  int64_t count = histogram[1];
  // Stopping at highest - 1 leaves the strongest pixels able to seed even at a ratio of 1. Without
  // candidates r stays 1 and nothing seeds.
  while (r < highest - 1 && count < target) {
    ++r;
    count += histogram[r];
  }
  const int high = r;
  const int low = static_cast<int>(r * low_ratio + 0.5);

  Neighbours nb(cols);
  std::vector<Frame> stack;
  int64_t handed_out = 0;
  for (int y = 1; y < rows - 1; ++y) {
    for (int x = 1; x < cols - 1; ++x) {
      const size_t i = static_cast<size_t>(y) * cols + x;
      if (im.labels[i] != 1 || im.magnitude[i] < high) continue;
      im.labels[i] = static_cast<int32_t>(3 + handed_out);
      // The + 1 counts the seed's own label. If the first trace returns 2, labels 3 to 5 are
      // spoken for and the next seed gets 6.
      handed_out += TraceEdgeChain(im, nb, low, static_cast<int32_t>(i), stack) + 1;
    }
  }
  // Candidates that no chain reached still hold 1.
  for (size_t i = 0; i < n; ++i) {
    if (im.labels[i] < 3) im.labels[i] = 0;
  }
}

}  // namespace

std::vector<double> MakeGaussianKernel(float sigma) {
  // The size is odd, so there is a centre tap: sigma 1.5 gives ceil(3.75) = 4 taps on each side, 9
  // in all.
  const int size = 1 + 2 * static_cast<int>(std::ceil(2.5 * sigma));
  const int centre = size / 2;
  std::vector<double> kernel(size);
  double sum = 0;
  for (int i = 0; i < size; ++i) {
    const double d = i - centre;
    kernel[i] = std::pow(2.71828, -0.5 * d * d / (static_cast<double>(sigma) * sigma)) / (sigma * std::sqrt(6.2831853));
    sum += kernel[i];
  }
  for (double& w : kernel) w /= sum;
  return kernel;
}

bool CannyEdges(const uint8_t* grey, int rows, int cols, float sigma, float low_ratio, float high_ratio,
                uint16_t* smoothed, int32_t* labels) {
  if (rows <= 0 || cols <= 0 || !grey || !smoothed || !labels) return false;
  // Written as a negation so that NaN is refused too.
  if (!(sigma > 0 && sigma < 1000)) {
    LogPrintf("ERROR: edge detector sigma %f refused\r\n", sigma);
    return false;
  }
  const size_t n = static_cast<size_t>(rows) * cols;
  auto temp = NewArray<double>(n, "buffer image");
  auto dx = NewArray<int16_t>(n, "delta_x image");
  auto dy = NewArray<int16_t>(n, "delta_y image");
  auto magnitude = NewArray<int16_t>(n, "magnitude image");
  auto nms = NewArray<uint8_t>(n, "nms image");
  if (!temp || !dx || !dy || !magnitude || !nms) return false;
  Images im{rows, cols, grey, smoothed, dx.get(), dy.get(), magnitude.get(), nms.get(), labels};
  {
    platform::WorkerPool pool(platform::DefaultThreadCount());
    GaussianSmooth(im, MakeGaussianKernel(sigma), temp.get(), pool);
    // The double buffer takes 8 bytes per pixel and is not needed after smoothing.
    temp.reset();
    ComputeDerivatives(im, pool);
    ComputeMagnitude(im, pool);
    SuppressNonMaxima(im, pool);
  }
  // There is no interior pixel to trace; smoothed is still valid.
  if (rows < 3 || cols < 3) {
    std::fill(labels, labels + n, 0);
    return true;
  }
  ApplyHysteresis(im, low_ratio, high_ratio);
  return true;
}

}  // namespace marovane
