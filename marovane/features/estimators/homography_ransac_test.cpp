#include "marovane/features/estimators/homography_ransac.h"

#include <gtest/gtest.h>

#include <vector>

#include "marovane/features/testing/synthetic_scene.h"

using namespace marovane;

namespace {

constexpr double kH[9] = {1.1, 0.05, 12, -0.03, 0.95, -8, 1e-5, 2e-5, 1};

TEST(RansacHomography, FourSupportingMatchesAreNeverEnough) {
  platform::SeedRand15(3);
  const double p1[8] = {0, 0, 100, 0, 100, 100, 0, 100};
  const double p2[8] = {10, 5, 115, 3, 112, 108, 4, 97};
  double H[9];
  std::vector<uint8_t> flags(4);
  EXPECT_EQ(RansacHomography(p1, p2, 4, H, 128.0, flags.data()), 0);
  EXPECT_EQ(RansacHomography(p1, p2, 3, H, 128.0, nullptr), 0);
}

TEST(AdaptiveIterationLimit, ClampsInDouble) {
  // All inliers: log(0) is -inf, the quotient 0, raised to the floor.
  EXPECT_EQ(AdaptiveIterationLimit(100, 100, 4, 10, 1000), 10);
  // Almost no inliers: 1 - ratio^7 rounds to 1 in double, yet the search
  // runs to the cap.
  EXPECT_EQ(AdaptiveIterationLimit(9, 100000, 7, 10, 1000), 1000);
  EXPECT_EQ(AdaptiveIterationLimit(50, 100, 4, 0, 1000), 71);
}

}  // namespace
