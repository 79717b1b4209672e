/*
 * Checks the homography counts of an image pair on synthetic planar scenes. One helper maps random
 * points through a known matrix and displaces the last few; each test matches feature k to feature
 * k, runs the count and reads the geometry. Since the displaced matches sit at the end, the
 * expected inliers are simply the leading columns.
 */
#include "marovane/features/pairs/image_pair.h"

#include <gtest/gtest.h>

#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;

// Locations of image 2 = H applied to random locations of image 1, the last
// `outliers` of them displaced.
void PlanarPair(FakeImage& one, FakeImage& two, int n, int outliers, const double* H) {
  one.SetFeatures(n);
  two.SetFeatures(n);
  for (int k = 0; k < n; ++k) {
    const double x = pairtest::Uniform(0, 639), y = pairtest::Uniform(0, 479);
    const double w = H[6] * x + H[7] * y + H[8];
    one.locations[k][0] = static_cast<float>(x);
    one.locations[k][1] = static_cast<float>(y);
    two.locations[k][0] = static_cast<float>((H[0] * x + H[1] * y + H[2]) / w);
    two.locations[k][1] = static_cast<float>((H[3] * x + H[4] * y + H[5]) / w);
    // With n = 120 and 20 outliers, columns 100 to 119 move by 60 to 66 pixels in x and by 45 in
    // y.
    if (k >= n - outliers) {
      two.locations[k][0] += 60.0f + k % 7;
      two.locations[k][1] -= 45.0f;
    }
  }
}

constexpr double kH[9] = {1.1, 0.05, 12, -0.03, 0.95, -8, 1e-5, 2e-5, 1};

class Homography : public ::testing::Test {
 protected:
  void SetUp() override { platform::SeedRand15(7); }
  pairtest::UseFakeImages images;
  pairtest::LogCapture log;
  FakeImage one, two;
  ImagePair pair{one.AsImage(), two.AsImage()};
};

TEST_F(Homography, PlanarSceneIsExplained) {
  PlanarPair(one, two, 120, 20, kH);
  pairtest::TwoViewScene::MatchIdentity(pair, 120);
  // Set beforehand so that a write to the field would show.
  pair.geometry.fInliers = 100;
  pair.ComputeHomographyInliers(0);
  EXPECT_EQ(pair.geometry.nh, 100);
  EXPECT_EQ(pair.geometry.hInliers, 100);
  EXPECT_NEAR(pair.geometry.H[0] / pair.geometry.H[8], kH[0], 1e-3);
  EXPECT_EQ(pair.geometry.fInliers, 100);  // untouched without the flag
}

TEST_F(Homography, WithTheFlagTheInliersAreTheFlaggedColumns) {
  PlanarPair(one, two, 60, 10, kH);
  pairtest::TwoViewScene::MatchIdentity(pair, 60);
  // Distinct image-2 indices show which putative columns were taken.
  for (int k = 0; k < 60; ++k) pair.putative[1][k] = k;
  // A leftover pose count, which the flagged run has to clear.
  pair.geometry.poseInliers = 5;
  pair.ComputeHomographyInliers(1);
  ASSERT_EQ(pair.geometry.fInliers, 50);
  EXPECT_EQ(pair.geometry.poseInliers, 0);
  ASSERT_EQ(pair.inliers.width, 50);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(pair.inliers[1][k], k);
  EXPECT_EQ(pairtest::LogCapture::Count("#Inliers:\t 50, 50 \r\n"), 1);
}

// With 8 matches the call returns before it writes nh; the ninth match is the first to let the
// search run.
TEST_F(Homography, NeedsMoreThanEightMatches) {
  PlanarPair(one, two, 9, 0, kH);
  pairtest::TwoViewScene::MatchIdentity(pair, 8);
  pair.ComputeHomographyInliers(0);
  EXPECT_EQ(pair.geometry.nh, 0);
  pairtest::TwoViewScene::MatchIdentity(pair, 9);
  pair.ComputeHomographyInliers(0);
  EXPECT_EQ(pair.geometry.nh, 9);
}

}  // namespace
