/*
 * Checks bin placement, window growth, mirrored symmetry, the worst-value exits and the percentile
 * table against small inputs worked out by hand. Bin positions are read straight from the output
 * vector, so the expected indices depend on how far the front has grown and on the padding to
 * tens.
 */
#include "marovane/rep/histogram_entropy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace marovane {
namespace {

TEST(HistogramEntropy, PlainSingleValueSpreadsOverElevenBins) {
  std::vector<float> h;
  const float e = SmoothedHistogramEntropy(false, {3.0f}, h);
  // The window of 3 is bins -2 to 8, so index 5 is bin 3; zeros pad the eleven bins to twenty.
  ASSERT_EQ(h.size(), 20u);
  EXPECT_FLOAT_EQ(h[5], 1.0f);
  EXPECT_NEAR(h[4], std::exp(-0.5), 1e-6);
  EXPECT_NEAR(h[0], std::exp(-12.5), 1e-9);
  for (size_t i = 11; i < 20; ++i) EXPECT_EQ(h[i], 0.0f);
  EXPECT_FLOAT_EQ(e, HistogramEntropy(h));
}

TEST(HistogramEntropy, RoundingAndGrowth) {
  std::vector<float> a, b;
  // 2.6 rounds to 3, 2.4 to 2: together they span 2 - 5 .. 3 + 5.
  SmoothedHistogramEntropy(false, {2.6f, 2.4f}, a);
  EXPECT_EQ(a.size(), 20u);
  // The offsets from the rounded bins are -0.4 and 0.4, which makes the sum symmetric about 2.5.
  EXPECT_NEAR(a[5], a[6], 1e-6);  // bins 2 and 3 carry mirror weights
  // -7 grows the front to -12: still eleven bins, same shape as 3.0.
  SmoothedHistogramEntropy(false, {-7.0f}, b);
  std::vector<float> c;
  SmoothedHistogramEntropy(false, {3.0f}, c);
  EXPECT_EQ(b, c);
}

TEST(HistogramEntropy, MirroredMode) {
  std::vector<float> a, b, c;
  SmoothedHistogramEntropy(true, {3.0f}, a);
  SmoothedHistogramEntropy(true, {-3.0f}, b);
  EXPECT_EQ(a, b);
  // Bins -8 to 8 make 17, and two zeros on each side bring that to 21.
  ASSERT_EQ(a.size(), 21u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_FLOAT_EQ(a[i], a[a.size() - 1 - i]);
  // 16.5 is dropped without notice; 16 itself is kept.
  const float with = SmoothedHistogramEntropy(true, {3.0f, 16.5f}, c);
  EXPECT_EQ(c, a);
  EXPECT_FLOAT_EQ(with, HistogramEntropy(a));
  std::vector<float> d;
  SmoothedHistogramEntropy(true, {3.0f, -16.0f}, d);
  EXPECT_NE(d, a);
  EXPECT_GT(d.size(), a.size());
}

// The cases leave by different exits: no values, a peak of zero after dropping, a non-finite
// value, or a span above the bin limit.
TEST(HistogramEntropy, WorstValueCases) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    bool mirrored;
    std::vector<float> values;
  } cases[] = {
      {"empty", false, {}},
      {"all above 16, mirrored", true, {17.0f, -20.0f, 16.01f}},
      {"NaN", false, {1.0f, nan}},
      {"NaN, mirrored", true, {nan}},
      {"infinite", false, {inf}},
      {"over 100,000 bins", false, {0.0f, 200000.0f}},
      {"far negative", false, {-1e9f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> h;
    EXPECT_EQ(SmoothedHistogramEntropy(c.mirrored, c.values, h), 100.0f);
  }
  EXPECT_NEAR(HistogramEntropy({1, 1}), std::log(2.0), 1e-6);
  EXPECT_EQ(HistogramEntropy({0, 0}), 100.0f);
  EXPECT_EQ(HistogramEntropy({}), 100.0f);
}

TEST(HistogramEntropy, ConcentratedBelowScattered) {
  std::vector<float> h;
  const float tight = SmoothedHistogramEntropy(false, {50, 50, 50, 50.2f}, h);
  // These four windows are 40 apart and do not overlap, whereas the tight values all round to 50
  // and share one window.
  const float wide = SmoothedHistogramEntropy(false, {10, 50, 90, 130}, h);
  EXPECT_LT(tight, wide);
}

TEST(CumulativePercentiles, ReachesOneHundred) {
  const int bins[3] = {1, 1, 2};
  int percent[3], first[101];
  CumulativePercentiles(3, bins, 4, percent, first);
  EXPECT_EQ(percent[0], 25);
  EXPECT_EQ(percent[1], 50);
  EXPECT_EQ(percent[2], 100);
  // Running sums 1, 2 and 4 out of 4 give 25, 50 and 100 percent, so 26 is first reached in bin 1.
  for (int k = 0; k <= 100; ++k) EXPECT_EQ(first[k], k <= 25 ? 0 : k <= 50 ? 1 : 2) << k;
}

}  // namespace
}  // namespace marovane
