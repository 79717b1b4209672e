/*
 * Checks what is derived from a known relative pose: which points lie in front of both cameras,
 * the reprojection error, the triangulation angle and the count of wide-angle points. The fixture
 * writes the pose, points and inlier indices straight into the pair, so neither matching nor
 * verification has to run first.
 */
#include "marovane/features/pairs/image_pair.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;

class PairPoints : public ::testing::Test {
 protected:
  pairtest::UseFakeImages images;
  FakeImage one, two;
  ImagePair pair{one.AsImage(), two.AsImage()};

  // A pose along +x, points given in camera 1 coordinates.
  void SetPose(const std::vector<std::array<double, 3>>& points) {
    // With R the identity and t = (-1, 0, 0), a point X becomes X + t in camera 2, which puts that
    // camera's centre at (1, 0, 0).
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float t[3] = {-1, 0, 0};
    std::copy(R, R + 9, pair.geometry.R);
    std::copy(t, t + 3, pair.geometry.t);
    const int n = static_cast<int>(points.size());
    pair.geometry.fInliers = pair.geometry.poseInliers = n;
    pair.points.Allocate(3, n);
    pair.inliers.Allocate(n, 2);
    for (int k = 0; k < n; ++k) {
      for (int c = 0; c < 3; ++c) pair.points[k][c] = points[k][c];
      // Feature numbers encode the point they came from: 12 and 22 can only belong to point 2,
      // whatever column they are moved to.
      pair.inliers[0][k] = 10 + k;
      pair.inliers[1][k] = 20 + k;
    }
  }
};

TEST_F(PairPoints, PointsBehindACameraAreRemovedWithTheirInliers) {
  // Depths -5 and 0 both count as not in front, so points 1 and 3 go and points 0 and 2 remain.
  SetPose({{0, 0, 5}, {0, 0, -5}, {0.5, 0, 4}, {0, 0, 0}});
  EXPECT_EQ(pair.RemovePointsBehindCameras(), 2);
  EXPECT_EQ(pair.geometry.poseInliers, 2);
  EXPECT_EQ(pair.geometry.fInliers, 2);
  // The last point took the place of the removed second one.
  EXPECT_EQ(pair.points[1][0], 0.5);
  EXPECT_EQ(pair.inliers[0][1], 12);
  EXPECT_EQ(pair.inliers[1][1], 22);
}

TEST_F(PairPoints, ErrorAfterRemovalUsesEachPointsOwnMeasurements) {
  // Feature locations are exact projections (focal 500, centre 320, 240);
  // inlier 1 lies behind camera 1.
  one.SetFeatures(40);
  two.SetFeatures(40);
  const double X[3][3] = {{0.2, 0.1, 5}, {0.1, 0.1, -5}, {-0.3, 0.2, 6}};
  for (int k = 0; k < 3; ++k) {
    one.locations[10 + k][0] = static_cast<float>(500 * X[k][0] / X[k][2] + 320);
    one.locations[10 + k][1] = static_cast<float>(500 * X[k][1] / X[k][2] + 240);
    two.locations[20 + k][0] = static_cast<float>(500 * (X[k][0] - 1) / X[k][2] + 320);
    two.locations[20 + k][1] = static_cast<float>(500 * X[k][1] / X[k][2] + 240);
  }
  SetPose({{0, 0, 1}, {0, 0, 1}, {0, 0, 1}});
  // The points passed above only fill the fixture; triangulation has to produce its own. If point
  // 2 were then compared with the locations of the removed inlier 1, the error would be far above
  // the limit.
  pair.points.Release();
  DoubleMatrix m1, m2;
  pair.GetNormalizedInlierPoints(m1, m2);
  pair.TriangulateInliers(m1, m2);
  EXPECT_EQ(pair.geometry.poseInliers, 2);
  EXPECT_LT(pair.geometry.reprojectionError, 1e-4);
}

TEST_F(PairPoints, PointsWithNoAngleCountAsNinetyDegrees) {
  // Points on the baseline beyond the second centre: X.(X - t) <= 0 never
  // holds here, so use points between the centres instead.
  SetPose({{-0.5, 0, 0.0001}, {-0.4, 0, 0.0001}});
  // X.(X - t) is about -0.5 * 0.5 = -0.25 for the first point and -0.4 * 0.6 = -0.24 for the
  // second, neither of them positive.
  pair.ComputeTriangulationAngle();
  EXPECT_FLOAT_EQ(pair.geometry.triangulationAngle, 90.0f);
  EXPECT_EQ(pair.CountWideAnglePoints(), 0);

  SetPose({{0, 0, 5}});
  pair.ComputeTriangulationAngle();
  // Rays from depth 5 to centres one unit apart open by atan(1/5), about 11.3 degrees.
  EXPECT_NEAR(pair.geometry.triangulationAngle, std::atan(1.0 / 5.0) * 180 / M_PI, 1e-4);
  EXPECT_EQ(pair.CountWideAnglePoints(), 1);
}

TEST_F(PairPoints, NoPoseGivesNoPoints) {
  pair.geometry.fInliers = 12;
  EXPECT_EQ(pair.GetTriangulatedInliers().height, 0);
  EXPECT_EQ(pair.geometry.fInliers, 12);
}

}  // namespace
