/*
 * Checks the conversions at the equator and a pole against known axis lengths, then sends places
 * in both hemispheres through both directions and compares the result with the start.
 */
#include "marovane/sfm/estimators/geodetic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace marovane {
namespace {

double Distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(Geodetic, EcefRoundTrip) {
  double equator[3];
  geodetic_to_ecef(0, 0, 0, equator, false);
  EXPECT_NEAR(equator[0], 6378137.0, 1e-6);
  EXPECT_NEAR(equator[1], 0, 1e-6);
  EXPECT_NEAR(equator[2], 0, 1e-6);
  double pole[3];
  geodetic_to_ecef(90, 0, 0, pole, false);
  // At the pole Z is the shorter half axis, the root of the squared constant.
  EXPECT_NEAR(pole[2], std::sqrt(40408299984661.44), 1e-3);

  const double places[][3] = {{0, 0, 0},      {47.3769, 8.5417, 408}, {-33.86, 151.21, 58},
                              {89.5, -120, 1e3}, {12, 180, -30},        {-60, -75.5, 4500}};
  for (const auto& g : places) {
    double X[3], lat, lon, alt;
    geodetic_to_ecef(g[0], g[1], g[2], X, false);
    ecef_to_geodetic(X[0], X[1], X[2], &lat, &lon, &alt);
    EXPECT_NEAR(lat, g[0], 1e-8) << g[0];
    // The remainder makes 180 and -180 count as the same longitude.
    EXPECT_NEAR(std::remainder(lon - g[1], 360.0), 0, 1e-8) << g[1];
    EXPECT_NEAR(alt, g[2], 1e-3) << g[0];
    double flat[3];
    geodetic_to_ecef(g[0], g[1], g[2], flat, true);
    double zero[3];
    geodetic_to_ecef(g[0], g[1], 0, zero, false);
    // Exact equality holds because ignoring the height runs the same arithmetic as passing 0.
    EXPECT_EQ(Distance(flat, zero), 0);
  }
}

}  // namespace
}  // namespace marovane
