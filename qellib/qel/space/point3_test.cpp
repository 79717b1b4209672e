/*
 * Checks angles, distances, triangle measures, colour bytes and box growth against values worked
 * out by hand.
 */
#include <qel/space/box3.h>
#include <qel/space/color4.h>
#include <qel/space/point3.h>
#include <qel/space/triangle3.h>

#include <gtest/gtest.h>

#include <cmath>

namespace qel {
namespace {

TEST(Geometry, AngleTable) {
  const Point3f v(1, 2, 3);
  struct Case {
    Point3f a, b;
    float angle;
  } cases[] = {
      {Point3f(0, 0, 0), v, -1},
      {v, Point3f(0, 0, 0), -1},
      {v, v, 0},
      {v, -v, float(M_PI)},
      {Point3f(1, 0, 0), Point3f(0, 5, 0), float(M_PI / 2)},
  };
  // The tolerance is wide because acos is steep near 1 and -1, where a rounding error of 1e-7 in
  // the cosine grows to some 1e-4 radians.
  for (const Case& c : cases) EXPECT_NEAR(Angle(c.a, c.b), c.angle, 1e-3) << c.a[0] << " " << c.b[0];
}

TEST(Geometry, DistanceNormalAndQuality) {
  EXPECT_FLOAT_EQ(Distance(Point3f(1, 1, 1), Point3f(4, 5, 1)), 5);
  const Point3f n = TriangleNormal(Point3f(0, 0, 0), Point3f(2, 0, 0), Point3f(0, 3, 0));
  EXPECT_EQ(n, Point3f(0, 0, 6));  // not normalised

  // Equilateral with side 1: s = 1.5, a2 = 0.1875, and 8 * 0.1875 / 1.5 = 1.
  const Point3f a(0, 0, 0), b(1, 0, 0), c(0.5f, std::sqrt(3.f) / 2, 0);
  EXPECT_NEAR(QualityRadii(a, b, c), 1, 1e-5);
  EXPECT_EQ(QualityRadii(a, b, Point3f(2, 0, 0)), 0);  // collinear
  // All sides are 0; the early return for a2 <= 0 avoids dividing 0 by 0.
  EXPECT_EQ(QualityRadii(a, a, a), 0);
  const float thin = QualityRadii(a, b, Point3f(0.5f, 0.01f, 0));
  EXPECT_GT(thin, 0);
  EXPECT_LT(thin, 0.1);
}

TEST(Geometry, ColourConversions) {
  // 0.5 * 255 = 127.5, truncated to 127.
  EXPECT_EQ(Color4b(1.0f, 0.5f, 0.0f, 1.0f), Color4b(255, 127, 0, 255));
  // Low 8 bits, truncated toward zero: 2 * 255 = 510 -> 254, -1 * 255 -> 1.
  EXPECT_EQ(Color4b(2.0f, -1.0f, 0.999f, NAN), Color4b(254, 1, 254, 0));
  EXPECT_EQ(Color4b(256, 257, -1, 511), Color4b(0, 1, 255, 255));
}

TEST(Geometry, BoxStartsNullAndGrows) {
  Box3f b;
  EXPECT_TRUE(b.IsNull());
  EXPECT_EQ(b.min, Point3f(1, 1, 1));
  EXPECT_EQ(b.max, Point3f(-1, -1, -1));
  // The first point replaces both corners. Merged with the null box instead, min x would stay 1
  // rather than become 5.
  b.Add(Point3f(5, -2, 3));
  EXPECT_FALSE(b.IsNull());
  EXPECT_EQ(b.min, Point3f(5, -2, 3));
  EXPECT_EQ(b.max, Point3f(5, -2, 3));
  b.Add(Point3f(-1, 4, 3));
  EXPECT_EQ(b.min, Point3f(-1, -2, 3));
  EXPECT_EQ(b.max, Point3f(5, 4, 3));
}

}  // namespace
}  // namespace qel
