// Our feature library's descriptors against the layout the thresholds and
// the mirror functions assume: bin 0 along +x, cells row by row.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/feature_clustering.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"

namespace marovane {
namespace {

ByteMatrix GreyOf(int width, int height, const std::function<uint8_t(int, int)>& value) {
  ByteMatrix g;
  g.Reallocate(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) g[y][x] = value(x, y);
  }
  return g;
}

// Descriptors at orientation 0 of the points (x, y, scale).
std::vector<std::vector<uint8_t>> Describe(const ByteMatrix& grey, const std::vector<std::array<float, 3>>& points) {
  FeatureData f;
  f.Resize(static_cast<int>(points.size()), 5, 128);
  for (size_t i = 0; i < points.size(); ++i) {
    float* l = (*f.locations)[static_cast<int>(i)];
    l[0] = points[i][0], l[1] = points[i][1], l[2] = 0, l[3] = points[i][2], l[4] = 0;
  }
  std::vector<std::vector<uint8_t>> out;
  if (!GpuDescribeKeypoints(grey, f, f.count)) return out;
  for (int i = 0; i < f.count; ++i) out.emplace_back((*f.descriptors)[i], (*f.descriptors)[i] + 128);
  return out;
}

TEST(DescriptorCalibration, MirrorsCopiesAndEdgesOfTheFacade) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  const ByteMatrix grey = GreyOf(wall.width, wall.height, [&](int x, int y) { return wall.at(x, y); });
  const ByteMatrix flipped = GreyOf(wall.width, wall.height, [&](int x, int y) { return wall.at(wall.width - 1 - x, y); });
  // A window's left frame (off its axis), the same point one interval on,
  // and a plain piece of wall.
  const float s = 4;
  const auto d = Describe(grey, {{{220, 180, s}}, {{300, 180, s}}, {{240, 250, s}}});
  const auto m = Describe(flipped, {{{800 - 220, 180, s}}});
  ASSERT_EQ(d.size(), 3u);
  ASSERT_EQ(m.size(), 1u);
  std::vector<uint8_t> mirrored(128);
  MirrorDescriptorsHorizontally(1, d[0].data(), mirrored.data());
  const double mirror = DescriptorSimilarity(mirrored.data(), m[0].data());
  const double copy = DescriptorSimilarity(d[0].data(), d[1].data());
  const double unrelated = DescriptorSimilarity(d[0].data(), d[2].data());
  RecordProperty("mirror", std::to_string(mirror));
  RecordProperty("copy", std::to_string(copy));
  RecordProperty("unrelated", std::to_string(unrelated));
  std::printf("calibration: mirror %.4f copy %.4f unrelated %.4f\n", mirror, copy, unrelated);
  EXPECT_GT(mirror, 0.95);
  EXPECT_GT(copy, 0.95);
  EXPECT_LT(unrelated, 0.7);
  // Straight edges: a vertical one has its gradient along x (bins 0, 4).
  const ByteMatrix vertical = GreyOf(64, 64, [](int x, int) { return x < 32 ? 50 : 200; });
  const ByteMatrix horizontal = GreyOf(64, 64, [](int, int y) { return y < 32 ? 50 : 200; });
  const auto v = Describe(vertical, {{{32, 32, 3}}});
  const auto h = Describe(horizontal, {{{32, 32, 3}}});
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_TRUE(DescriptorDominantBin04(v[0].data()));
  EXPECT_FALSE(DescriptorDominantBin26(v[0].data()));
  EXPECT_TRUE(DescriptorDominantBin26(h[0].data()));
  EXPECT_FALSE(DescriptorDominantBin04(h[0].data()));
}

}  // namespace
}  // namespace marovane
