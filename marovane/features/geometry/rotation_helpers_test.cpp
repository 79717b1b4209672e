/*
 * Tests the rotation, reprojection and clipping helpers with inputs whose results can be worked
 * out by hand, and with round trips. Axis-angle conversion back from a matrix is tested at the
 * angles 0 and pi apart from ordinary angles, since it takes other branches there. The remaining
 * tests fix edge rules: the strict inlier threshold, the NaN mean, the exclusion of rectangle
 * corners and the normalising of quaternions.
 */
#include "marovane/features/geometry/rotation_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace marovane;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(RotationHelpers, AxisAngleToRotation) {
  double r[9];
  const double zero[3] = {0, 0, 0};
  AxisAngleToRotation(zero, r);
  // Exact equality holds because theta = 0 bypasses sin and cos; i % 4 == 0 picks the diagonal.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], i % 4 == 0 ? 1.0 : 0.0);
  const double quarter[3] = {0, 0, kPi / 2};
  AxisAngleToRotation(quarter, r);
  // R (1, 0, 0) is the first column: the y axis.
  EXPECT_NEAR(r[0], 0, 1e-15);
  EXPECT_NEAR(r[3], 1, 1e-15);
  EXPECT_NEAR(r[6], 0, 1e-15);
}

TEST(RotationHelpers, RotationToAxisAngleSpecialCases) {
  const double h = std::sqrt(0.5);
  struct Case {
    double w[3];
    double expected[3];
  };
  // The half-turn rows list positive axes because w and -w are the same rotation at pi and the
  // conversion makes the largest component positive. With two equal components, xx > yy is false
  // and the yy branch answers.
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0}},
      {{kPi, 0, 0}, {kPi, 0, 0}},
      {{0, kPi, 0}, {0, kPi, 0}},
      {{0, 0, kPi}, {0, 0, kPi}},
      {{kPi * h, kPi * h, 0}, {kPi * h, kPi * h, 0}},
      {{0.001, 0, 0}, {0, 0, 0}},  // nearly symmetric and nearly the identity
      {{0, 0.0006, -0.0008}, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w[0] << " " << k.w[1] << " " << k.w[2]);
    double r[9], w[3];
    AxisAngleToRotation(k.w, r);
    RotationToAxisAngle(r, w);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(w[i], k.expected[i], 1e-7);
  }
}

TEST(RotationHelpers, RoundTrip) {
  const double axes[][3] = {{1, 0, 0}, {0.2, -0.5, 0.8}, {-1, 1, 1}, {0, 0, -1}};
  for (auto& axis : axes) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    // Runs from 0.1 to about 2.8, clear of the nearly symmetric branches: at 2.8, 2 sin(angle) is
    // still 0.67, so at least one difference is far above 0.01.
    for (double angle = 0.1; angle <= 3.0; angle += 0.3) {
      SCOPED_TRACE(angle);
      const double w[3] = {axis[0] / n * angle, axis[1] / n * angle, axis[2] / n * angle};
      double r[9], back[3];
      AxisAngleToRotation(w, r);
      RotationToAxisAngle(r, back);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], w[i], 1e-12);
    }
  }
}

TEST(RotationHelpers, ProjectionErrorAndInliers) {
  // P = diag(100, 100, 1) [I | (0, 0, 5)].
  const double p[12] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1, 5};
  // w is Z + 5: the second point gives u = 100 / 5 = 20, the third v = 50 / 10 = 5.
  const double points3d[] = {0, 0, 0, 1, 0, 0, 0, 0.5, 5};
  // Projections (0, 0), (20, 0), (0, 5); the image points are off by
  // squared errors 4, 1 and 9.
  const double points2d[] = {2, 0, 20, 1, 0, 8};
  EXPECT_DOUBLE_EQ(ProjectionErrorSquared(p, points2d, points3d), 4.0);
  double mean = 0;
  EXPECT_EQ(CountCameraInliers(points2d, points3d, 3, p, 4.0, &mean), 1);  // 4.0 is not below 4.0
  EXPECT_DOUBLE_EQ(mean, 1.0);
  EXPECT_EQ(CountCameraInliers(points2d, points3d, 3, p, 10.0, &mean), 3);
  EXPECT_DOUBLE_EQ(mean, 14.0 / 3);
  EXPECT_EQ(CountCameraInliers(points2d, points3d, 3, p, 0.5, &mean), 0);
  EXPECT_TRUE(std::isnan(mean));
}

TEST(RotationHelpers, ClipLineToRect) {
  struct Case {
    float line[3];
    bool result;
    float points[4];
  };
  // Expected points follow the order in which edges are tried: y = 0, y = 10, x = 0, x = 10. For x
  // + 2y - 22 these give x = 22 (refused), x = 2, y = 11 (refused) and y = 6.
  const Case cases[] = {
      {{1, 0, -5}, true, {5, 0, 5, 10}},     // x = 5
      {{0, 1, -3}, true, {0, 3, 10, 3}},     // y = 3
      {{1, -1, 0}, false, {}},               // the diagonal through two corners
      {{1, 1, -5}, true, {5, 0, 0, 5}},      // cuts the top and the left edge
      {{1, 0, -20}, false, {}},              // outside
      {{1, -2, 2}, true, {0, 1, 10, 6}},     // the left and the right edge
      {{1, 2, -22}, true, {2, 10, 10, 6}},   // the bottom, then the right edge
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.line[0] << " " << k.line[1] << " " << k.line[2]);
    float points[4] = {-1, -1, -1, -1};
    ASSERT_EQ(ClipLineToRect(k.line, 10, 10, points), k.result);
    // After false, points may hold one intersection or none, so it is not compared.
    if (!k.result) continue;
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(points[i], k.points[i]) << i;
  }
}

TEST(RotationHelpers, QuaternionToRotation) {
  double R[9];
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  QuaternionToRotation(0, 0, 0, 0, R);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(R[i], identity[i]);
  QuaternionToRotation(5, 0, 0, 0, R);  // normalised first
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], identity[i], 1e-15);
  // 90 degrees about z, unnormalised: x goes to y.
  double h = std::sqrt(0.5);
  // The length is 2, so w = z = h after normalising: R[3] = 2 w z = 1 and R[0] = w^2 - z^2 = 0.
  QuaternionToRotation(2 * h, 0, 0, 2 * h, R);
  const double about_z[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], about_z[i], 1e-15) << i;
  // 180 degrees about x.
  QuaternionToRotation(0, 1, 0, 0, R);
  const double about_x[9] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], about_x[i], 1e-15) << i;
}

}  // namespace
