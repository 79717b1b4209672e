/*
 * Checks both triangulations by their indices and, for GLU, by signed area, since the order in
 * which GLU returns triangles is not fixed. Indices left from an earlier call must be gone in each
 * test.
 */
#include <wrap/gl/glu_tessellator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qel {
namespace tri {
namespace {

float Area(const std::vector<Point3f>& p, const std::vector<int>& idx) {
  float a = 0;
  for (size_t i = 0; i + 2 < idx.size(); i += 3) {
    const Point3f &p0 = p[size_t(idx[i])], &p1 = p[size_t(idx[i + 1])], &p2 = p[size_t(idx[i + 2])];
    // The z part of the cross product is twice the signed area, positive for counter-clockwise
    // triangles in the xy plane.
    a += ((p1 - p0).cross(p2 - p0))[2] / 2;
  }
  return a;
}

TEST(FanTriangulate, FansAroundTheFirstPoint) {
  // The stale 9 shows that the output is cleared even when there are too few points.
  std::vector<int> idx{9};
  FanTriangulate({Point3f(), Point3f()}, idx);
  EXPECT_TRUE(idx.empty());
  FanTriangulate(std::vector<Point3f>(4), idx);
  EXPECT_EQ(idx, (std::vector<int>{0, 1, 2, 0, 2, 3}));
}

TEST(GluTriangulate, ConcavePolygonsKeepTheirAreaAndWinding) {
  // An L of six corners (area 3) and a pentagon, both counter-clockwise.
  const std::vector<std::vector<Point3f>> outlines = {
      {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}},
      {{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}},
  };
  // The L is a 2 by 2 square less a unit square; the pentagon's shoelace sum is 2 + 5 + 3 = 10,
  // half of which is 5.
  const float areas[] = {3, 5};
  for (size_t k = 0; k < outlines.size(); ++k) {
    std::vector<int> idx;
    GluTriangulate(outlines[k], idx);
    // A simple polygon of n corners splits into n - 2 triangles: 12 indices for the L and 9 for
    // the pentagon.
    ASSERT_EQ(idx.size(), (outlines[k].size() - 2) * 3);
    for (int i : idx) ASSERT_TRUE(i >= 0 && i < int(outlines[k].size()));
    EXPECT_FLOAT_EQ(Area(outlines[k], idx), areas[k]);
    // Every triangle keeps the outline's winding.
    for (size_t i = 0; i < idx.size(); i += 3)
      EXPECT_GT(Area(outlines[k], {idx[i], idx[i + 1], idx[i + 2]}), 0);
  }
}

TEST(GluTriangulate, NonFiniteOutlineGivesNothing) {
  std::vector<Point3f> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0.5f, 0}};
  // One bad coordinate is enough to reject the whole outline.
  p[2][0] = std::numeric_limits<float>::quiet_NaN();
  std::vector<int> idx{1};
  GluTriangulate(p, idx);
  EXPECT_TRUE(idx.empty());
}

}  // namespace
}  // namespace tri
}  // namespace qel
