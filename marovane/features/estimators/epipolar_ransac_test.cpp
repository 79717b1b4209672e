#include "marovane/features/estimators/epipolar_ransac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "marovane/features/testing/synthetic_scene.h"
#include "platform/random.h"

using namespace marovane;

namespace {

using pairtest::TwoViewScene;

// E = [t]x R of the scene, normalised.
void SceneEssential(const TwoViewScene& scene, double* E) {
  const double* t = scene.t;
  const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
  double norm = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      E[3 * r + c] = 0;
      for (int k = 0; k < 3; ++k) E[3 * r + c] += tx[3 * r + k] * scene.R[3 * k + c];
      norm += E[3 * r + c] * E[3 * r + c];
    }
  for (int i = 0; i < 9; ++i) E[i] /= std::sqrt(norm);
}

// Smallest distance of a and b (both scaled to unit norm) up to sign.
double DistanceUpToScale(const double* a, const double* b) {
  double na = 0, nb = 0;
  for (int i = 0; i < 9; ++i) {
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  double plus = 0, minus = 0;
  for (int i = 0; i < 9; ++i) {
    const double x = a[i] / std::sqrt(na), y = b[i] / std::sqrt(nb);
    plus += (x - y) * (x - y);
    minus += (x + y) * (x + y);
  }
  return std::sqrt(std::min(plus, minus));
}

// Normalised points (focal 500, centre 320, 240) of the scene's features.
void NormalizedScenePoints(const pairtest::SceneView& one, const pairtest::SceneView& two, int n,
                           std::vector<double>& p1, std::vector<double>& p2) {
  p1.resize(2 * n);
  p2.resize(2 * n);
  for (int k = 0; k < n; ++k) {
    p1[2 * k] = (one.locations[k][0] - 320.0) / 500.0;
    p1[2 * k + 1] = (one.locations[k][1] - 240.0) / 500.0;
    p2[2 * k] = (two.locations[k][0] - 320.0) / 500.0;
    p2[2 * k + 1] = (two.locations[k][1] - 240.0) / 500.0;
  }
}

// An exact scene of n points, normalised, with its essential matrix.
void ExactScene(int n, uint32_t seed, std::vector<double>& p1, std::vector<double>& p2, double* E) {
  platform::SeedRand15(seed);
  pairtest::SceneView one, two;
  TwoViewScene scene;
  scene.Build(one, two, n, 0, 0.0);
  NormalizedScenePoints(one, two, n, p1, p2);
  SceneEssential(scene, E);
}

TEST(MinimalSolvers, SevenAndEightPointOnExactData) {
  std::vector<double> p1, p2;
  double E[9];
  ExactScene(40, 5, p1, p2, E);

  double solutions[27];
  const int count = SolveSevenPoint(p1.data(), p2.data(), solutions);
  ASSERT_GE(count, 1);
  ASSERT_LE(count, 3);
  double closest = 1e9;
  for (int s = 0; s < count; ++s) {
    closest = std::min(closest, DistanceUpToScale(solutions + 9 * s, E));
    EXPECT_EQ(solutions[9 * s + 8], 1.0);
  }
  EXPECT_LT(closest, 1e-4);

  double F[9];
  EXPECT_EQ(EstimateFundamentalEightPoint(p1.data(), p2.data(), nullptr, 40, F), 40);
  EXPECT_LT(DistanceUpToScale(F, E), 1e-4);
  EXPECT_EQ(CountSampsonInliers(40, p1.data(), p2.data(), F, 1e-10), 40);
  // Seven points are too few for the eight-point fit.
  EXPECT_EQ(EstimateFundamentalEightPoint(p1.data(), p2.data(), nullptr, 7, F), 0);
}

TEST(MinimalSolvers, RansacOnExactDataKeepsTheFivePointEssential) {
  // With exact data a first (five-point) sample explains every match, so the
  // essential matrix is returned as solved, of rank 2.
  std::vector<double> p1, p2;
  double model[9], E[9];
  ExactScene(60, 9, p1, p2, E);
  std::vector<int> inliers(60);
  EXPECT_EQ(ransac_fundamental_essential(p1.data(), p2.data(), 60, 1e-8, model, inliers.data()), 60);
  EXPECT_LT(DistanceUpToScale(model, E), 1e-4);
  double det = model[0] * (model[4] * model[8] - model[5] * model[7]) -
               model[1] * (model[3] * model[8] - model[5] * model[6]) +
               model[2] * (model[3] * model[7] - model[4] * model[6]);
  EXPECT_NEAR(det, 0.0, 1e-9);
}

// An almost planar scene as slow video gives it: most matches on a plane,
// some off it, a few wrong ones (all normalised as NormalizedScenePoints).
int AlmostPlanarScene(uint32_t seed, std::vector<double>& p1, std::vector<double>& p2) {
  platform::SeedRand15(seed);
  const int plane = 150, off = 60, wrong = 10;
  pairtest::SceneView one, two, three, four;
  TwoViewScene flat, deep;
  flat.Build(one, two, plane, wrong, 0.5, true);
  deep.Build(three, four, off, 0, 0.5);
  std::vector<double> q1, q2;
  NormalizedScenePoints(one, two, plane + wrong, p1, p2);
  NormalizedScenePoints(three, four, off, q1, q2);
  p1.insert(p1.end(), q1.begin(), q1.end());
  p2.insert(p2.end(), q2.begin(), q2.end());
  return plane + off;
}

TEST(MinimalSolvers, ThoroughEssentialSearchFindsWhatTheMatchesAllow) {
  std::vector<double> p1, p2;
  const int right = AlmostPlanarScene(3, p1, p2);
  const int n = static_cast<int>(p1.size() / 2);
  const double threshold = 2.0 / 500 / 500;
  std::vector<int> inliers(n), again(n);
  double model[9], other[9];
  int adaptiveLeast = n;
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    platform::SeedRand15(seed);
    adaptiveLeast = std::min(adaptiveLeast, ransac_fundamental_essential(p1.data(), p2.data(), n, threshold, model,
                                                                        inliers.data()));
    platform::SeedRand15(seed);
    const int m = RansacEssentialThorough(p1.data(), p2.data(), n, threshold, 500, model, inliers.data());
    EXPECT_GE(m, right - 4) << seed;
    EXPECT_LE(m, right + 2) << seed;
    EXPECT_EQ(CountSampsonInliers(n, p1.data(), p2.data(), model, threshold), m);
    for (int k = 1; k < m; ++k) ASSERT_LT(inliers[k - 1], inliers[k]);
    // The generator decides alone: the same seed, the same model.
    platform::SeedRand15(seed);
    ASSERT_EQ(RansacEssentialThorough(p1.data(), p2.data(), n, threshold, 500, other, again.data()), m);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(other[k], model[k]);
  }
  // The fixture is the case: the adaptive stop settles early under a seed.
  EXPECT_LT(adaptiveLeast, right - 10);
  EXPECT_EQ(RansacEssentialThorough(p1.data(), p2.data(), n, threshold, 0, model, inliers.data()), 0);
  EXPECT_EQ(RansacEssentialThorough(p1.data(), p2.data(), 6, threshold, 500, model, inliers.data()), 0);
}

}  // namespace
