/*
 * Spreads measured values over unit-wide bins and reduces the result to one entropy number. The
 * bin array starts at 1000 entries and grows at either end, with a running start that maps bin
 * numbers to indices. It is then scaled to a peak of 1, trimmed, padded and passed to the plain
 * entropy function, which divides by the sum, so neither scaling nor zero padding alters the
 * result. The percentile table is independent of this path.
 */
#include "marovane/rep/histogram_entropy.h"

#include <algorithm>
#include <cmath>

namespace marovane {
namespace {

constexpr long kMaxBins = 100000;

}  // namespace

float HistogramEntropy(const std::vector<float>& histogram) {
  double sum = 0;
  for (float b : histogram) sum += b;
  if (histogram.empty() || sum == 0) return kWorstEntropy;
  double e = 0;
  for (float b : histogram) {
    if (b <= 0) continue;
    const double p = b / sum;
    e -= p * std::log(p);
  }
  return static_cast<float>(e);
}

float SmoothedHistogramEntropy(bool mirrored, const std::vector<float>& values, std::vector<float>& out) {
  out.assign(1000, 0.0f);
  if (values.empty()) return kWorstEntropy;
  long start = mirrored ? -500 : 0;
  long end = start + 999;
  for (float raw : values) {
    // Checked before any conversion: a NaN or a huge value never indexes.
    if (!std::isfinite(raw)) return kWorstEntropy;
    const double v = mirrored ? std::fabs(raw) : raw;
    if (mirrored && v > 16.0) continue;
    const double rounded = std::floor(v + 0.5);
    // Mirrored mode needs room for the reflected window too: 3 asks for bins -8 to 8.
    const double low = mirrored ? -rounded - 5 : rounded - 5;
    const double high = rounded + 5;
    if (std::fmax(high, static_cast<double>(end)) - std::fmin(low, static_cast<double>(start)) + 1 > kMaxBins) {
      return kWorstEntropy;
    }
    const long B = static_cast<long>(rounded);
    const long L = static_cast<long>(low);
    // Lowering start together with the front insertion keeps bin - start a valid index for what is
    // already stored.
    if (L < start) {
      out.insert(out.begin(), static_cast<size_t>(start - L), 0.0f);
      start = L;
    }
    if (B + 5 > end) {
      out.resize(out.size() + static_cast<size_t>(B + 5 - end), 0.0f);
      end = B + 5;
    }
    double w[11], W = 0;
    for (int k = -5; k <= 5; ++k) {
      // Measured from the unrounded value, so 2.6 leans towards bin 2 although its window is
      // centred on 3.
      const double d = v - B - k;
      w[k + 5] = std::exp(-0.5 * d * d);
      W += w[k + 5];
    }
    for (int k = -5; k <= 5; ++k) {
      const float add = static_cast<float>(w[k + 5] / W);
      out[static_cast<size_t>(B + k - start)] += add;
      if (mirrored) out[static_cast<size_t>(-(B + k) - start)] += add;
    }
  }
  const float peak = *std::max_element(out.begin(), out.end());
  // Every value dropped (mirrored, all above 16): nothing to measure.
  if (!(peak > 0)) {
    out.clear();
    return kWorstEntropy;
  }
  for (float& b : out) b /= peak;
  while (!out.empty() && out.back() == 0.0f) out.pop_back();
  if (!mirrored) {
    while (out.size() % 10 != 0) out.push_back(0.0f);
  } else {
    size_t lead = 0;
    while (lead < out.size() && out[lead] == 0.0f) ++lead;
    out.erase(out.begin(), out.begin() + static_cast<long>(lead));
    const size_t u = out.size() / 2;
    if (u % 10 != 0) {
      // Equal padding on both sides keeps zero in the middle: 17 bins give u = 8, z = 2 and 21
      // bins.
      const size_t z = 9 - (u + 9) % 10;
      out.insert(out.begin(), z, 0.0f);
      out.insert(out.end(), z, 0.0f);
    }
  }
  return HistogramEntropy(out);
}

void CumulativePercentiles(int n, const int* bins, int total, int* percent, int first_bin[101]) {
  long long s = 0;
  for (int i = 0; i < n; ++i) {
    s += bins[i];
    percent[i] = total > 0 ? static_cast<int>(s * 100 / total) : 0;
    percent[i] = std::min(std::max(percent[i], 0), 100);
    if (i == 0) {
      for (int k = 0; k <= percent[0]; ++k) first_bin[k] = 0;
      continue;
    }
    const int from = percent[i - 1] + 1;
    // Later bins are set to 100 here because the early return skips them.
    if (percent[i] >= 100) {
      for (int k = from; k <= 100; ++k) first_bin[k] = i;
      for (int j = i + 1; j < n; ++j) percent[j] = 100;
      return;
    }
    for (int k = from; k <= percent[i]; ++k) first_bin[k] = i;
  }
}

}  // namespace marovane
