/*
 * Tests triangulation by projecting a known 3-D point with Project and recovering it from the
 * projections, with two views, three views and distorted measurements. A pair of parallel rays
 * covers the failure return, and the inverse radial model is also tested alone by putting its
 * result back into the model.
 */
#include "marovane/features/geometry/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace marovane;

namespace {

void Project(const double* P, const double* X, double* x) {
  const double w = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11];
  x[0] = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3]) / w;
  x[1] = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7]) / w;
}

TEST(Triangulation, ExactViewsGiveThePointBack) {
  const double P1[12] = {500, 0, 0, 0, 0, 500, 0, 0, 0, 0, 1, 0};
  const double P2[12] = {480, 20, 10, -300, -15, 500, 30, 40, 0.05, -0.02, 1, 0.3};
  const double X[3] = {0.4, -0.3, 5.0};
  double x1[2], x2[2], out[3];
  Project(P1, X, x1);
  Project(P2, X, x2);
  ASSERT_EQ(TriangulateTwoViewPoint(x1, x2, P1, P2, out, 500.0f, 500.0f, nullptr, nullptr, 0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], X[i], 1e-9);

  const double P3[12] = {500, 0, 0, 200, 0, 500, 0, 0, 0, 0, 1, 0.1};
  const double P[36] = {P1[0], P1[1], P1[2], P1[3], P1[4],  P1[5],  P1[6],  P1[7],  P1[8],
                        P1[9], P1[10], P1[11], P2[0], P2[1], P2[2],  P2[3],  P2[4],  P2[5],
                        P2[6], P2[7],  P2[8],  P2[9], P2[10], P2[11], P3[0], P3[1], P3[2],
                        P3[3], P3[4],  P3[5],  P3[6], P3[7],  P3[8],  P3[9], P3[10], P3[11]};
  double x[6];
  Project(P1, X, x);
  Project(P2, X, x + 2);
  Project(P3, X, x + 4);
  const double f[3] = {500, 500, 500};
  // In mode 0 zero coefficients give a scale of exactly 1, so the correction runs but leaves the
  // measurements unchanged.
  const double noDistortion[6] = {0, 0, 0, 0, 0, 0};
  ASSERT_EQ(TriangulateMultiViewPoint(3, P, f, x, noDistortion, out, 0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], X[i], 1e-6);
}

TEST(Triangulation, PointAtInfinityFails) {
  const double P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // The cameras differ by a shift along x only. The image point (0, 0) in both means parallel rays
  // along z, so the null vector is (0, 0, 1, 0) up to sign and its last element is 0.
  const double P2[12] = {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0};
  const double x[2] = {0, 0};
  // Nonzero start values show that the failing call itself writes the zeros.
  double out[3] = {7, 7, 7};
  EXPECT_EQ(TriangulateTwoViewPoint(x, x, P1, P2, out, 1, 1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 0.0);
}

TEST(Triangulation, DistortedMeasurementsAreCorrected) {
  // Camera of focal 1 in normalised units; measurements distorted by the
  // model each mode inverts.
  const double P1[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  // This camera's centre is (1, 0, 0), so X projects to (0.075, 0.05) in the first view and
  // (-0.175, 0.05) here.
  const double P2[12] = {1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0};
  const double X[3] = {0.3, 0.2, 4.0};
  double u1[2], u2[2];
  Project(P1, X, u1);
  Project(P2, X, u2);
  const double k[2] = {0.1, 0.0};
  double out[3];
  // Mode 1 inverts measurement = u (1 + k |u|^2).
  double d1[2], d2[2];
  for (int i = 0; i < 2; ++i) {
    d1[i] = u1[i] * (1 + k[0] * (u1[0] * u1[0] + u1[1] * u1[1]));
    d2[i] = u2[i] * (1 + k[0] * (u2[0] * u2[0] + u2[1] * u2[1]));
  }
  // With both focal lengths 1, the radius the solver inverts is in the same units as the model
  // applied above.
  ASSERT_EQ(TriangulateTwoViewPoint(d1, d2, P1, P2, out, 1, 1, k, k, 1), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], X[i], 1e-6);
}

TEST(InvertRadialDistortion, InvertsTheModel) {
  EXPECT_EQ(InvertRadialDistortion(0.7, 0.0), 0.7);
  for (double k : {0.05, 0.3, 2.0}) {
    const double r = InvertRadialDistortion(0.8, k);
    // For positive k the factor 1 + k r^2 exceeds 1, so the undistorted radius must be smaller
    // than 0.8.
    EXPECT_LT(r, 0.8);
    EXPECT_NEAR(r * (1 + k * r * r), 0.8, 1e-12);
  }
}

}  // namespace
