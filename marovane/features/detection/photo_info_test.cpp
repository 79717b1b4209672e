/*
 * Checks the focal length rules, the calibration matrices, the GPS distance and the colour range
 * of PhotoINFO with values small enough to work out by hand. Each test builds its own objects, and
 * the colour test seeds the shared random generator first so that its extremes are repeatable.
 */
#include "marovane/features/detection/photo_info.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "marovane/features/detection/feature_data.h"
#include "platform/random.h"

using namespace marovane;

namespace {

TEST(PhotoINFO, DefaultFocalFollowsSizeAndRatio) {
  PhotoINFO p;
  EXPECT_EQ(p.focalLength, 1500);
  p.SetSize(4000, 3000);
  EXPECT_EQ(p.focalState, 0);
  EXPECT_FLOAT_EQ(p.focalLength, 4800);
  float ratio = 0.9f;
  p.focalRatio = &ratio;
  // A changed ratio takes effect only at the next update: 0.9 x 4000 = 3600.
  p.UpdateFocalLength();
  EXPECT_FLOAT_EQ(p.focalLength, 3600);
  p.SetSize(0, 0);
  EXPECT_EQ(p.focalState, 0);
  EXPECT_EQ(p.focalLength, 1500);
}

struct FocalCase {
  int width, height;
  float ratio, focal;
  int state;
};

TEST(PhotoINFO, ExifFocalIsJudgedAgainstTheImageSize) {
  // For 500 x 400 the accepted range is 300 to 3000, so 2300 passes and 3500 fails. Ratio 1.5
  // lifts the lower bound for 4000 x 3000 to 3000.
  const FocalCase cases[] = {
      // 2000 px on 4000 x 3000 lies below 0.5 x 1.2 x 4000 = 2400: implausible.
      {4000, 3000, 1.2f, 2000, 1}, {4000, 3000, 1.2f, 2400, 2}, {500, 400, 1.2f, 2300, 2}, {500, 400, 1.2f, 3500, 1},
      {4000, 3000, 1.5f, 2000, 1}, {4000, 3000, 1.2f, 24000, 2}, {4000, 3000, 1.2f, 24001, 1},
  };
  for (const FocalCase& c : cases) {
    PhotoINFO p;
    p.focalRatio = &c.ratio;
    p.width = c.width;
    p.height = c.height;
    // The fields are set directly so that the single update below judges a supplied focal length
    // instead of deriving a default.
    p.focalState = 2;
    p.focalLength = c.focal;
    p.UpdateFocalLength();
    EXPECT_EQ(p.focalState, c.state) << c.width << "x" << c.height << " f " << c.focal;
    EXPECT_EQ(p.focalLength, c.focal);
  }
}

TEST(PhotoINFO, CalibrationAndNormalisedPoints) {
  PhotoINFO p;
  p.SetSize(640, 480);
  double k[9], inverse[9];
  p.GetK(k, 500);
  const double expected[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(k[i], expected[i]);
  p.GetInverseK(inverse, 500);
  // K * K^-1 = I
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (int i = 0; i < 3; ++i) sum += k[3 * r + i] * inverse[3 * i + c];
      EXPECT_NEAR(sum, r == c ? 1 : 0, 1e-12);
    }
  LocationMatrix locations;
  locations.Allocate(5, 2);
  locations[0][0] = 320, locations[0][1] = 240;
  locations[1][0] = 820, locations[1][1] = -10;
  // Three columns make NormalizePoints write the homogeneous 1 as well. The second location gives
  // (820 - 320) / 500 = 1 and (-10 - 240) / 500 = -0.5.
  DoubleMatrix out(3, 2);
  p.NormalizePoints(locations, out, 500);
  EXPECT_EQ(out[0][0], 0);
  EXPECT_EQ(out[0][1], 0);
  EXPECT_EQ(out[1][0], 1);
  EXPECT_EQ(out[1][1], -0.5);
  EXPECT_EQ(out[1][2], 1);
}

TEST(PhotoINFO, GpsDistanceIsPlanarDegrees) {
  PhotoINFO a, b;
  a.latitude = 50.001, a.longitude = 4.7;
  b.latitude = 50.0, b.longitude = 4.7;
  // 0.001 degrees of latitude is 6.371e6 x pi / 180 x 0.001, about 111.19 metres.
  EXPECT_NEAR(a.GpsDistance(&b), 111.19, 0.02);
  b.latitude = 0;
  EXPECT_EQ(a.GpsDistance(&b), FLT_MAX);
  EXPECT_EQ(a.GpsDistance(nullptr), FLT_MAX);
}

TEST(PhotoINFO, DisplayColourStaysInItsRange) {
  platform::SeedRand15(7);
  int low = 255, high = 0;
  for (int i = 0; i < 2000; ++i) {
    PhotoINFO p;
    for (int k = 0; k < 3; ++k) {
      low = std::min<int>(low, p.displayColour[k]);
      high = std::max<int>(high, p.displayColour[k]);
    }
    EXPECT_EQ(p.displayColour[3], 0);
  }
  EXPECT_EQ(low, 56);
  EXPECT_EQ(high, 235);
}

}  // namespace
