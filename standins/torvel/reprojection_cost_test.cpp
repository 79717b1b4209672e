// The analytic derivatives of the reprojection residual against central
// differences, in every distortion form, over a spread of cameras and points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "standins/torvel/reprojection_cost.h"

namespace torvel {
namespace {

// The cache is rebuilt from cam on each call because Evaluate takes the rotation from the cache,
// not from the block; with a stale cache, shifting entries 0 to 2 would change nothing.
void Residual(int form, const double* cam, const double* X, double mx, double my, double* r) {
  CameraCache cache;
  cache.Update(cam);
  const ReprojectionCost cost(&cache, form, false, false, mx, my);
  const double* parameters[2] = {cam, X};
  ASSERT_TRUE(cost.Evaluate(parameters, r, nullptr));
}

TEST(ReprojectionCost, DerivativesMatchCentralDifferences) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  for (int form : {1, -1, 0}) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << "form " << form << " trial " << trial);
      // Depth stays positive: the z translation is at least 5 and a point lies at most sqrt(3)
      // from the origin, so depth exceeds 3.2.
      double cam[kCameraBlockSize] = {0.3 * uni(rng), 0.3 * uni(rng), 0.3 * uni(rng), uni(rng), uni(rng),
                                      6 + uni(rng), 500 + 100 * uni(rng), 0, 0};
      // Form -1 multiplies k1 by squared pixels, at most 200^2 + 150^2 = 62500, so k1 near 1e-6
      // keeps s above 0.93 and t above 0.81.
      cam[kRadialIndex] = form == 1 ? 0.1 * uni(rng) : 1e-6 * uni(rng);
      const double X[3] = {uni(rng), uni(rng), uni(rng)};
      const double mx = 200 * uni(rng), my = 150 * uni(rng);
      CameraCache cache;
      cache.Update(cam);
      // Neither entry is held, since holding would zero the focal and k1 columns being compared.
      const ReprojectionCost cost(&cache, form, false, false, mx, my);
      double r[2], jc[2 * kCameraBlockSize], jp[6];
      double* jacobians[2] = {jc, jp};
      const double* parameters[2] = {cam, X};
      ASSERT_TRUE(cost.Evaluate(parameters, r, jacobians));
      for (int e = 0; e < kCameraBlockSize + 3; ++e) {
        double c1[kCameraBlockSize], c2[kCameraBlockSize], X1[3], X2[3];
        std::copy(cam, cam + kCameraBlockSize, c1);
        std::copy(cam, cam + kCameraBlockSize, c2);
        std::copy(X, X + 3, X1);
        std::copy(X, X + 3, X2);
        double* v1 = e < kCameraBlockSize ? &c1[e] : &X1[e - kCameraBlockSize];
        double* v2 = e < kCameraBlockSize ? &c2[e] : &X2[e - kCameraBlockSize];
        // The k1 step scales with k1: 5e-7 gives 5e-11, whereas a step of 1e-6 would exceed the
        // value itself.
        const double h = e == kRadialIndex ? 1e-4 * std::max(std::fabs(*v1), 1e-7) : 1e-6 * std::max(std::fabs(*v1), 1.0);
        *v1 += h;
        *v2 -= h;
        double r1[2], r2[2];
        Residual(form, c1, X1, mx, my, r1);
        Residual(form, c2, X2, mx, my, r2);
        for (int row = 0; row < 2; ++row) {
          const double numeric = (r1[row] - r2[row]) / (2 * h);
          // Entries from 9 on are point coordinates: e = 10 in row 1 reads jp[4].
          const double analytic = e < kCameraBlockSize ? jc[kCameraBlockSize * row + e] : jp[3 * row + e - kCameraBlockSize];
          // The tolerance is absolute below 1 and relative above: a slope of 500 allows 0.005.
          EXPECT_NEAR(analytic, numeric, 1e-5 * std::max(1.0, std::fabs(numeric))) << "entry " << e << " row " << row;
        }
      }
    }
  }
}

}  // namespace
}  // namespace torvel
