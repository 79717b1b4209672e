#include "marovane/rep/canny_edges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace marovane {
namespace {

struct Edges {
  int rows, cols;
  std::vector<uint16_t> smoothed;
  std::vector<int32_t> labels;
  int32_t at(int x, int y) const { return labels[static_cast<size_t>(y) * cols + x]; }
  std::set<int32_t> Distinct() const {
    std::set<int32_t> s;
    for (int32_t v : labels) {
      if (v != 0) s.insert(v);
    }
    return s;
  }
};

Edges DetectEdgeChains(const std::vector<uint8_t>& grey, int rows, int cols, float sigma = 1.5f) {
  Edges e{rows, cols, std::vector<uint16_t>(grey.size()), std::vector<int32_t>(grey.size(), -7)};
  EXPECT_TRUE(CannyEdges(grey.data(), rows, cols, sigma, 0.3f, 0.8f, e.smoothed.data(), e.labels.data()));
  return e;
}

TEST(CannyEdges, KernelTaps) {
  struct Case {
    float sigma;
    size_t taps;
  };
  for (const Case& c : {Case{1.5f, 9}, Case{3.0f, 17}, Case{0.3f, 3}}) {
    const std::vector<double> k = MakeGaussianKernel(c.sigma);
    EXPECT_EQ(k.size(), c.taps) << c.sigma;
    double sum = 0;
    for (double w : k) sum += w;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(k.front(), k.back());
  }
}

TEST(CannyEdges, UniformImageHasNoLabels) {
  const int rows = 40, cols = 50;
  Edges e = DetectEdgeChains(std::vector<uint8_t>(rows * cols, 128), rows, cols);
  EXPECT_TRUE(e.Distinct().empty());
  EXPECT_EQ(e.smoothed[0], 128 * 90);
}

TEST(CannyEdges, AStraightEdgeIsOneChainLabelledThree) {
  const int rows = 60, cols = 80;
  std::vector<uint8_t> grey(rows * cols);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) grey[y * cols + x] = x < 40 ? 50 : 200;
  }
  Edges e = DetectEdgeChains(grey, rows, cols);
  const std::set<int32_t> labels = e.Distinct();
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(*labels.begin(), 3);
  // The whole column but the outermost rows, never the border.
  int on_edge = 0;
  for (int y = 0; y < rows; ++y) {
    on_edge += e.at(39, y) != 0 || e.at(40, y) != 0;
    EXPECT_EQ(e.at(0, y), 0);
    EXPECT_EQ(e.at(cols - 1, y), 0);
  }
  EXPECT_EQ(on_edge, rows - 2);
}

TEST(CannyEdges, ABendBeyondTheTurnLimitStartsANewLabel) {
  // A bright quadrant: the edge turns by 90 degrees at its corner; a gentle
  // 10-degree bend keeps one label.
  struct Case {
    double degrees;
    bool new_label;
  };
  for (const Case& c : {Case{90, true}, Case{10, false}}) {
    SCOPED_TRACE(c.degrees);
    const int rows = 120, cols = 160;
    std::vector<uint8_t> grey(rows * cols);
    const double t = std::tan(c.degrees * 3.14159265358979 / 180);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        bool bright;
        if (c.degrees == 90) {
          bright = x < 80 && y < 60;  // a corner of a bright quadrant
        } else {
          bright = y < (x < 80 ? 60 : 60 - (x - 80) * t);  // a gentle bend
        }
        grey[y * cols + x] = bright ? 220 : 40;
      }
    }
    Edges e = DetectEdgeChains(grey, rows, cols);
    EXPECT_EQ(e.Distinct().size() > 1, c.new_label);
  }
}

// The edge of a smoothed disc has radial gradients: along a ring of radius r
// neighbours turn by about 1/r radians. Below 4 pixels that exceeds
// asin(1/4) at every step, a ring of 12 pixels is one chain.
TEST(CannyEdges, ASmallRingBreaksAtEveryStepALargeOneIsOneChain) {
  struct Case {
    double radius;
    bool broken;
  };
  for (const Case& c : {Case{4, true}, Case{3.5, true}, Case{12, false}}) {
    SCOPED_TRACE(c.radius);
    const int rows = 80, cols = 80;
    std::vector<uint8_t> grey(rows * cols);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        int cover = 0;  // of 16 samples
        for (int s = 0; s < 16; ++s) {
          const double px = x + (s % 4 + 0.5) / 4 - 40.3, py = y + (s / 4 + 0.5) / 4 - 40.6;
          cover += px * px + py * py < c.radius * c.radius;
        }
        grey[y * cols + x] = static_cast<uint8_t>(40 + 180 * cover / 16);
      }
    }
    const size_t labels = DetectEdgeChains(grey, rows, cols).Distinct().size();
    if (c.broken) {
      EXPECT_GT(labels, 8u);
    } else {
      EXPECT_EQ(labels, 1u);
    }
  }
}

// A vertical edge, strong at the top and weak at the bottom. With
// a high ratio of 1 the high threshold is one below the strongest magnitude,
// so only the strong part seeds; the weak part is reached from it only when its
// magnitude lies strictly above the low threshold.
TEST(CannyEdges, AWeakContinuationJoinsOnlyAboveTheLowThreshold) {
  const int rows = 60, cols = 60;
  std::vector<uint8_t> grey(rows * cols);
  for (int y = 0; y < rows; ++y) {
    // Contrast 150 above row 20, 50 below row 40, a ramp between.
    const double t = std::clamp((y - 20) / 20.0, 0.0, 1.0);
    // Column 30 a quarter of the way up, so that no two columns tie.
    const double dark = 60 + 75 * t, bright = 210 - 25 * t;
    for (int x = 0; x < cols; ++x) {
      grey[y * cols + x] = static_cast<uint8_t>(x < 30 ? dark : x == 30 ? dark + (bright - dark) / 4 : bright);
    }
  }
  std::vector<uint16_t> smoothed(grey.size());
  std::vector<int32_t> labels(grey.size());
  ASSERT_TRUE(CannyEdges(grey.data(), rows, cols, 1.5f, 0.3f, 1.0f, smoothed.data(), labels.data()));
  auto magnitude = [&](int x, int y) {
    const double dx = smoothed[y * cols + x + 1] - smoothed[y * cols + x - 1];
    const double dy = smoothed[(y + 1) * cols + x] - smoothed[(y - 1) * cols + x];
    return static_cast<int>(std::sqrt(dx * dx + dy * dy) + 0.5);
  };
  int strongest = 0;
  for (int y = 1; y < rows - 1; ++y) {
    for (int x = 1; x < cols - 1; ++x) strongest = std::max(strongest, magnitude(x, y));
  }
  const int column = magnitude(29, 50) > magnitude(30, 50) ? 29 : 30;
  const int weak = magnitude(column, 50);
  ASSERT_LT(weak, strongest - 1);
  for (int low : {weak, weak - 1}) {
    SCOPED_TRACE(low);
    const float ratio = static_cast<float>(low) / (strongest - 1);
    ASSERT_EQ(static_cast<int>((strongest - 1) * ratio + 0.5), low);
    ASSERT_TRUE(CannyEdges(grey.data(), rows, cols, 1.5f, ratio, 1.0f, smoothed.data(), labels.data()));
    EXPECT_EQ(labels[10 * cols + column], 3);
    for (int y = 45; y < 55; ++y) EXPECT_EQ(labels[y * cols + column] != 0, low < weak) << y;
  }
}

TEST(CannyEdges, SeedsNeverShareLabels) {
  const int rows = 80, cols = 80;
  std::vector<uint8_t> grey(rows * cols, 30);
  for (int y = 10; y < 30; ++y) {
    for (int x = 10; x < 70; ++x) grey[y * cols + x] = 200;
  }
  for (int y = 50; y < 70; ++y) {
    for (int x = 10; x < 70; ++x) grey[y * cols + x] = 200;
  }
  Edges e = DetectEdgeChains(grey, rows, cols);
  // Two separate rectangles: labels of one never appear in the other.
  std::set<int32_t> top, bottom;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (e.at(x, y)) top.insert(e.at(x, y));
    }
  }
  for (int y = 40; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      if (e.at(x, y)) bottom.insert(e.at(x, y));
    }
  }
  ASSERT_FALSE(top.empty());
  ASSERT_FALSE(bottom.empty());
  for (int32_t v : top) EXPECT_EQ(bottom.count(v), 0u);
  EXPECT_EQ(*top.begin(), 3);
}

// One chain as long as the image allows: an explicit stack, not recursion.
TEST(CannyEdges, ASpiralOfTwelveMegapixelsNeedsNoDeepRecursion) {
  const int rows = 3000, cols = 4000;
  std::vector<uint8_t> grey(static_cast<size_t>(rows) * cols, 40);
  // A square spiral of bright bands 8 px wide with 8 px gaps.
  int left = 20, top = 20, right = cols - 21, bottom = rows - 21;
  auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
      for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) grey[static_cast<size_t>(y) * cols + x] = 220;
    }
  };
  while (right - left > 40 && bottom - top > 40) {
    fill(left, top, right, top + 7);
    fill(right - 7, top, right, bottom);
    fill(left, bottom - 7, right, bottom);
    fill(left, top + 16, left + 7, bottom);
    left += 16, top += 16, right -= 16, bottom -= 16;
  }
  Edges e = DetectEdgeChains(grey, rows, cols, 1.5f * 4000 / 1024);
  size_t edge_pixels = 0;
  for (int32_t v : e.labels) edge_pixels += v != 0;
  EXPECT_GT(edge_pixels, 1000000u);
}

TEST(CannyEdges, SameResultForAnyThreadCount) {
  const int rows = 97, cols = 131;
  std::vector<uint8_t> grey(rows * cols);
  for (int i = 0; i < rows * cols; ++i) grey[i] = static_cast<uint8_t>((i * 7919) % 251);
  setenv("MAROVANE_THREADS", "1", 1);
  Edges one = DetectEdgeChains(grey, rows, cols);
  setenv("MAROVANE_THREADS", "5", 1);
  Edges five = DetectEdgeChains(grey, rows, cols);
  unsetenv("MAROVANE_THREADS");
  EXPECT_EQ(one.labels, five.labels);
  EXPECT_EQ(one.smoothed, five.smoothed);
}

}  // namespace
}  // namespace marovane
