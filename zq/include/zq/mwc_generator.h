// The geometry library's random numbers: Marsaglia's multiply-with-carry
// generator (two 16-bit lags in 32-bit words) and random k-subsets in sorted
// order. The library generator is one state per thread; callers that need
// reproducible draws reseed it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zq/contract.h"

namespace zq {

class mwc_generator {
 public:
  static constexpr std::uint32_t DEFAULT_Z = 521288629u;
  static constexpr std::uint32_t DEFAULT_W = 362436069u;

  mwc_generator() = default;
  mwc_generator(std::uint32_t z, std::uint32_t w) : z_(z), w_(w) {}

  void seed(std::uint32_t z, std::uint32_t w) {
    z_ = z;
    w_ = w;
  }
  std::uint32_t z() const { return z_; }
  std::uint32_t w() const { return w_; }

  // One step: the raw 32-bit value.
  std::uint32_t next() {
    z_ = 18000u * (z_ & 65535u) + (z_ >> 16);
    w_ = 30903u * (w_ & 65535u) + (w_ >> 16);
    return (z_ << 16) + (w_ & 65535u);
  }

  // Uniform in [0, m], by rejection so that every value is equally likely.
  std::uint32_t draw(std::uint32_t m) {
    if (m == 0) return 0;
    const std::uint32_t top = 0xFFFFFFFFu;
    if (m == top) return next();
    const std::uint32_t r = top % (m + 1);
    std::uint32_t v;
    do {
      v = next();
    } while (v >= top - r);
    return v % (m + 1);
  }

 private:
  std::uint32_t z_ = DEFAULT_Z;
  std::uint32_t w_ = DEFAULT_W;
};

// The library's generator of the calling thread.
inline mwc_generator& library_generator() {
  static thread_local mwc_generator generator;
  return generator;
}

// k different values of 0 ... n-1 in increasing order into out[0 ... k-1].
// Large subsets are thinned from the top by selection sampling; small ones
// use Nijenhuis and Wilf's RANKSB, which draws how many values fall into
// each of k equal bins, then the values inside each bin, in O(k) expected
// time and without sorting the whole.
inline void random_subset(mwc_generator& gen, std::uint32_t k,
                          std::uint32_t* out, std::uint32_t n) {
  ZQ_REQUIRE("Subset fits", k <= n);
  if (k == 0) return;
  while (k < n && k > n / 2) {
    --n;
    if (gen.draw(n) < k) out[--k] = n;
  }
  if (k == n) {
    for (std::uint32_t i = 0; i < k; ++i) out[i] = i;
    return;
  }
  if (k == 1) {
    out[0] = gen.draw(n - 1);
    return;
  }
  const std::uint64_t K = k, N = n;
  // Bin i holds the values [lower(i), lower(i + 1)).
  auto lower = [&](std::uint64_t i) {
    return static_cast<std::uint32_t>(i * N / K);
  };
  auto bin_of = [&](std::uint64_t x) {
    return static_cast<std::uint32_t>(((x + 1) * K - 1) / N);
  };

  // 1. Counts: out[i] = lower(i) + values drawn in bin i. A draw x is taken
  // when x + 1 exceeds that, which happens in proportion to the bin's
  // values not yet taken.
  for (std::uint32_t i = 0; i < k; ++i) out[i] = lower(i);
  for (std::uint32_t c = 0; c < k;) {
    const std::uint32_t x = gen.draw(n - 1);
    const std::uint32_t slot = bin_of(x);
    if (x + 1 > out[slot]) {
      ++out[slot];
      ++c;
    }
  }

  // 2. Compress the bins that received values to the front.
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < k; ++i) {
    const std::uint32_t v = out[i];
    out[i] = 0;
    if (v != lower(i)) out[used++] = v;
  }

  // 3. From the back, give each such bin a block as long as its count,
  // marked at the block's last slot by bin number + 1; the rest is 0.
  std::uint32_t end = k;  // one past the next block's last slot
  for (std::uint32_t p = used; p-- > 0;) {
    const std::uint32_t v = out[p];
    const std::uint32_t bin = bin_of(v - 1);
    const std::uint32_t count = v - lower(bin);
    out[p] = 0;
    out[end - 1] = bin + 1;
    end -= count;
  }

  // 4. Fill each block with distinct draws of its bin, kept sorted by
  // insertion; blocks are short, so this stays linear on average.
  std::uint32_t top = k;  // one past the current block
  while (top > 0) {
    const std::uint32_t bin = out[top - 1] - 1;
    std::uint32_t first = top - 1;
    while (first > 0 && out[first - 1] == 0) --first;
    const std::uint32_t lo = lower(bin);
    const std::uint32_t size = lower(std::uint64_t(bin) + 1) - lo;
    for (std::uint32_t filled = 0; first + filled < top;) {
      const std::uint32_t x = lo + gen.draw(size - 1);
      std::uint32_t pos = first + filled;
      bool duplicate = false;
      while (pos > first && out[pos - 1] >= x) {
        if (out[pos - 1] == x) {
          duplicate = true;
          break;
        }
        --pos;
      }
      if (duplicate) continue;
      for (std::uint32_t j = first + filled; j > pos; --j) out[j] = out[j - 1];
      out[pos] = x;
      ++filled;
    }
    top = first;
  }
}

// random_subset on the library generator.
inline void random_subset(std::uint32_t k, std::uint32_t* out,
                          std::uint32_t n) {
  random_subset(library_generator(), k, out, n);
}

}  // namespace zq
