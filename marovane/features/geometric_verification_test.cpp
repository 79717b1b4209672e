/*
 * Runs the geometric verification of an image pair on synthetic scenes and checks the inliers, the
 * pose, the log and the match files it leaves behind. The Verification fixture supplies two fake
 * images, a pair over them and a temporary folder; a test builds a scene, matches features by
 * equal index, calls VerifyGeometry and reads the result from pair.geometry or back through
 * MatchFile. SavePutativeMatches comes first where a stored record is expected. The MinimalSolvers
 * tests skip the pair and feed exact normalised points straight to the solvers.
 */
#include "marovane/features/geometric_verification.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "marovane/features/image_pair.h"
#include "marovane/features/match_file.h"
#include "marovane/features/matching_settings.h"
#include "marovane/features/pair_test_support.h"

namespace {

using pairtest::FakeImage;
using pairtest::TwoViewScene;

// E = [t]x R of the scene, normalised.
void SceneEssential(const TwoViewScene& scene, double* E) {
  const double* t = scene.t;
  // Multiplying by tx is the cross product with t, so the product with R is the matrix that ties
  // matching points of the two views together.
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
  // Tries both signs because a matrix known only up to scale may come back negated: for b = -2a,
  // plus is 4 and minus is 0, so the distance is 0. Neither matrix may be zero.
  for (int i = 0; i < 9; ++i) {
    const double x = a[i] / std::sqrt(na), y = b[i] / std::sqrt(nb);
    plus += (x - y) * (x - y);
    minus += (x + y) * (x + y);
  }
  return std::sqrt(std::min(plus, minus));
}

// Normalised points (focal 500, centre 320, 240) of the scene's features.
void NormalizedScenePoints(const FakeImage& one, const FakeImage& two, int n, std::vector<double>& p1,
                           std::vector<double>& p2) {
  p1.resize(2 * n);
  p2.resize(2 * n);
  // Undoes the camera so that the essential matrix applies directly: pixel (570, 240) becomes
  // (0.5, 0).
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
  pairtest::UseFakeImages images;
  FakeImage one, two;
  TwoViewScene scene;
  scene.Build(one, two, n, 0, 0.0);
  NormalizedScenePoints(one, two, n, p1, p2);
  SceneEssential(scene, E);
}

class Verification : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(11);
    pairtest::NameImages(one, two, folder.path());
  }
  pairtest::UseFakeImages images;
  pairtest::LogCapture log;
  pairtest::TempFolder folder;
  FakeImage one, two;
  // Must be declared after one and two, since members are initialised in declaration order and
  // this one is made from both.
  ImagePair pair{one.AsImage(), two.AsImage()};
  TwoViewScene scene;
};

TEST_F(Verification, SyntheticSceneGivesInliersPoseAndTheRecord) {
  // 200 true matches are followed by 86 wrong ones, so an inlier index of 200 or more is a wrong
  // match that slipped through.
  scene.Build(one, two, 200, 86, 0.3);
  TwoViewScene::MatchIdentity(pair, 286);
  pair.SavePutativeMatches(1);
  pair.VerifyGeometry();

  const int m = pair.geometry.fInliers;
  ASSERT_GE(m, 190);
  int outliers = 0;
  for (int k = 0; k < m; ++k) outliers += pair.inliers[0][k] >= 200;
  EXPECT_LE(outliers, 3);
  ASSERT_EQ(pair.geometry.poseInliers, m);
  EXPECT_EQ(pair.points.height, m);
  // Not an angle but the sum of absolute differences over the nine rotation entries.
  double angle = 0;
  for (int i = 0; i < 9; ++i) angle += std::fabs(pair.geometry.R[i] - scene.R[i]);
  EXPECT_LT(angle, 0.05);
  const double dot = pair.geometry.t[0] * scene.t[0] + pair.geometry.t[1] * scene.t[1] +
                     pair.geometry.t[2] * scene.t[2];
  // A translation with the wrong sign would give a negative product, so this checks the direction
  // as well as the axis.
  EXPECT_GT(dot, 0.99);
  EXPECT_LT(pair.geometry.reprojectionError, 1.0f);
  EXPECT_GT(pair.geometry.triangulationAngle, 1.0f);
  EXPECT_EQ(pairtest::LogCapture::Count("0001 and 0002: E["), 1);

  // Both files hold the verified record, the second one mirrored.
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix inliers;
  EXPECT_EQ(file.ReadGeometry(two.basePath, 286, read, inliers), 286);
  EXPECT_EQ(read.geometry.fInliers, m);
  EXPECT_EQ(read.geometry.poseInliers, m);
  // The direct read must return the exact value, while the mirrored read below is allowed 1e-6.
  EXPECT_EQ(read.geometry.R[1], pair.geometry.R[1]);
  MatchFile second(two.basePath);
  EXPECT_EQ(second.ReadGeometryMirrored(one.basePath, 286, read, inliers), 286);
  EXPECT_NEAR(read.geometry.R[1], pair.geometry.R[1], 1e-6);
  EXPECT_NEAR(read.geometry.t[0], pair.geometry.t[0], 1e-6);
}

TEST_F(Verification, SevenMatchesAreNotVerifiedNorWritten) {
  scene.Build(one, two, 7, 0, 0.0);
  TwoViewScene::MatchIdentity(pair, 7);
  // A leftover count is planted so that the zero below proves it was reset, even though seven
  // matches are too few to verify.
  pair.geometry.hInliers = 3;
  pair.VerifyGeometry();
  EXPECT_EQ(pair.geometry.fInliers, 0);
  EXPECT_EQ(pair.geometry.hInliers, 0);
  EXPECT_EQ(platform::FileSize(one.basePath + ".mat"), -1);
}

TEST_F(Verification, RandomMatchesFailAndTheFailureIsWritten) {
  scene.Build(one, two, 0, 20, 0.0);
  TwoViewScene::MatchIdentity(pair, 20);
  pair.SavePutativeMatches(1);
  pair.VerifyGeometry();
  // -1 means verification ran and failed, as opposed to 0 for no result. The file must keep that
  // difference, so it is read back below.
  EXPECT_EQ(pair.geometry.fInliers, -1);
  EXPECT_EQ(pair.geometry.poseInliers, 0);
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix inliers;
  file.ReadGeometry(two.basePath, 20, read, inliers);
  EXPECT_EQ(read.geometry.fInliers, -1);
  EXPECT_TRUE(inliers.Empty());
}

TEST_F(Verification, PoseOverTheErrorThresholdKeepsOnlyF) {
  scene.Build(one, two, 100, 0, 0.5);
  TwoViewScene::MatchIdentity(pair, 100);
  const float saved = PoseErrorThreshold;
  // With half a pixel of noise no pose can meet this limit, while the fundamental matrix still
  // holds. The threshold is global, so it is put back right after the call for the tests that
  // follow.
  PoseErrorThreshold = 1e-6f;
  pair.VerifyGeometry();
  PoseErrorThreshold = saved;
  EXPECT_GE(pair.geometry.fInliers, 90);
  EXPECT_EQ(pair.geometry.poseInliers, 0);
  EXPECT_EQ(pairtest::LogCapture::Count(": F["), 1);
}

TEST_F(Verification, StaleIndicesAreRefused) {
  scene.Build(one, two, 50, 0, 0.0);
  TwoViewScene::MatchIdentity(pair, 50);
  // Fifty features have indices 0 to 49, so 50 is the first invalid one. One such index rejects
  // the whole pair instead of being dropped alone.
  pair.putative[1][10] = 50;
  pair.VerifyGeometry();
  EXPECT_EQ(pair.geometry.fInliers, 0);
  EXPECT_EQ(pairtest::LogCapture::Count("ERROR: indices out of range for 0001 and 0002\r\n"), 1);
}

TEST_F(Verification, CoincidentMatchesCannotBeSampled) {
  // No scene is built here, only feature counts are set. The outcome must be the failure value -1,
  // not 0.
  one.SetFeatures(30);
  two.SetFeatures(30);
  TwoViewScene::MatchIdentity(pair, 30);
  pair.VerifyGeometry();
  EXPECT_EQ(pair.geometry.fInliers, -1);
}

TEST_F(Verification, AnAlreadyVerifiedPairIsNotRewritten) {
  scene.Build(one, two, 100, 0, 0.3);
  TwoViewScene::MatchIdentity(pair, 100);
  pair.SavePutativeMatches(1);
  // A nonzero count makes the pair look verified already. The new result must then appear in
  // memory, while the record on disk still reads 0.
  pair.geometry.fInliers = -1;
  pair.VerifyGeometry();
  EXPECT_GT(pair.geometry.fInliers, 0);
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix inliers;
  file.ReadGeometry(two.basePath, 100, read, inliers);
  EXPECT_EQ(read.geometry.fInliers, 0);
}

TEST_F(Verification, LooseThresholdsHoldForTheirScope) {
  scene.Build(one, two, 100, 0, 0.0);
  TwoViewScene::MatchIdentity(pair, 100);
  {
    // The inner block ends the object's life, so the checks after it see the thresholds restored.
    // Verification has to run inside the block to use the loose ones.
    LooseThresholds loose;
    EXPECT_EQ(EssentialRatioThreshold.load(), 0.01f);
    pair.VerifyGeometry();
  }
  EXPECT_EQ(EssentialRatioThreshold.load(), 0.75f);
  EXPECT_EQ(PoseErrorThreshold.load(), 50.0f);
  EXPECT_GT(pair.geometry.poseInliers, 90);
}

TEST(MinimalSolvers, SevenAndEightPointOnExactData) {
  std::vector<double> p1, p2;
  double E[9];
  ExactScene(40, 5, p1, p2, E);

  // Room for three matrices, as the cubic behind seven points has at most three real roots. Just
  // one of them has to be the true matrix.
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
  // The points are already normalised, so the fundamental matrix equals the essential one up to
  // scale.
  EXPECT_LT(DistanceUpToScale(F, E), 1e-4);
  EXPECT_EQ(CountSampsonInliers(40, p1.data(), p2.data(), F, 1e-10), 40);
  // Seven points are too few for the eight-point fit.
  EXPECT_EQ(EstimateFundamentalEightPoint(p1.data(), p2.data(), nullptr, 7, F), 0);
}

TEST(MinimalSolvers, TheSevenPointCubicDropsAVanishingLeadingTerm) {
  double roots[3];
  // (x - 1)(x - 3) with a cubic term at rounding level.
  ASSERT_EQ(SolvePolynomialUpToCubic(1e-20, 1, -4, 3, roots), 2);
  // The order of the roots is left open, hence min and max. Keeping the tiny cubic term would add
  // a third root near -1e20.
  EXPECT_DOUBLE_EQ(std::min(roots[0], roots[1]), 1.0);
  EXPECT_DOUBLE_EQ(std::max(roots[0], roots[1]), 3.0);
  ASSERT_EQ(SolvePolynomialUpToCubic(0, 0, 2, -1, roots), 1);
  EXPECT_DOUBLE_EQ(roots[0], 0.5);
  // x^2 + 1 has no real root, and the constant 1 on the next line has none either.
  EXPECT_EQ(SolvePolynomialUpToCubic(0, 1, 0, 1, roots), 0);
  EXPECT_EQ(SolvePolynomialUpToCubic(0, 0, 0, 1, roots), 0);
  ASSERT_EQ(SolvePolynomialUpToCubic(2, -12, 22, -12, roots), 3);  // 2 (x-1)(x-2)(x-3)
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
  // Far tighter than the 1e-4 allowed above, so a matrix close to E but of full rank could pass
  // there and still fail here.
  EXPECT_NEAR(det, 0.0, 1e-9);
}

}  // namespace
