/*
 * Drives VerifyGeometry from putative matches to the inliers of F, the relative pose and the
 * record in the match files. Apart from the coincident case, the tests build a synthetic scene,
 * match feature i with feature i, and check the pair, the log or what is read back. In fInliers,
 * -1 marks a failed attempt, 0 no verification and a positive number the inliers; poseInliers is 0
 * when no pose is kept.
 */
#include "marovane/features/pairs/image_pair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "marovane/features/base/matching_settings.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;
using pairtest::TwoViewScene;

class Verification : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(11);
    pairtest::NameImages(one, two, folder.path());
  }
  pairtest::UseFakeImages images;
  pairtest::LogCapture log;
  TempFolder folder;
  FakeImage one, two;
  ImagePair pair{one.AsImage(), two.AsImage()};
  TwoViewScene scene;
};

TEST_F(Verification, SyntheticSceneGivesInliersPoseAndTheRecord) {
  // Features 0-199 belong to the scene and 200-285 are outliers, which is why an inlier index of
  // 200 or more is counted as wrong below.
  scene.Build(one, two, 200, 86, 0.3);
  TwoViewScene::MatchIdentity(pair, 286);
  pair.SavePutativeMatches(true);
  pair.VerifyGeometry();

  const int m = pair.geometry.fInliers;
  ASSERT_GE(m, 190);
  int outliers = 0;
  for (int k = 0; k < m; ++k) outliers += pair.inliers[0][k] >= 200;
  EXPECT_LE(outliers, 3);
  // The pose must hold for the same inliers as F, one triangulated point each.
  ASSERT_EQ(pair.geometry.poseInliers, m);
  EXPECT_EQ(pair.points.height, m);
  double angle = 0;
  // This sums nine absolute differences of matrix entries; it is not in degrees.
  for (int i = 0; i < 9; ++i) angle += std::fabs(pair.geometry.R[i] - scene.R[i]);
  EXPECT_LT(angle, 0.05);
  // For unit vectors a dot product above 0.99 means less than about 8 degrees apart, and a
  // reversed direction fails.
  const double dot = pair.geometry.t[0] * scene.t[0] + pair.geometry.t[1] * scene.t[1] +
                     pair.geometry.t[2] * scene.t[2];
  EXPECT_GT(dot, 0.99);
  EXPECT_LT(pair.geometry.reprojectionError, 1.0f);
  EXPECT_GT(pair.geometry.triangulationAngle, 1.0f);
  EXPECT_EQ(pairtest::LogCapture::Count("0001 and 0002: E["), 1);

  // Both files hold the verified record, the second one mirrored.
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix inliers;
  // The value returned is the putative count of the record, 286, not its inlier count.
  EXPECT_EQ(file.ReadGeometry(two.basePath, 286, read.geometry, inliers), 286);
  EXPECT_EQ(read.geometry.fInliers, m);
  EXPECT_EQ(read.geometry.poseInliers, m);
  EXPECT_EQ(read.geometry.R[1], pair.geometry.R[1]);
  MatchFile second(two.basePath);
  EXPECT_EQ(second.ReadGeometryMirrored(one.basePath, 286, read.geometry, inliers), 286);
  // The mirrored read turns the pose back into the first image's view, so rounding is allowed for
  // here, while the direct read above must be exact.
  EXPECT_NEAR(read.geometry.R[1], pair.geometry.R[1], 1e-6);
  EXPECT_NEAR(read.geometry.t[0], pair.geometry.t[0], 1e-6);
}

TEST_F(Verification, SevenMatchesAreNotVerifiedNorWritten) {
  scene.Build(one, two, 7, 0, 0.0);
  TwoViewScene::MatchIdentity(pair, 7);
  // A leftover value, which must be cleared even though seven matches are too few to verify.
  pair.geometry.hInliers = 3;
  pair.VerifyGeometry();
  EXPECT_EQ(pair.geometry.fInliers, 0);
  EXPECT_EQ(pair.geometry.hInliers, 0);
  // Nothing was saved before verification, so a size of -1 shows that it created no file.
  EXPECT_EQ(platform::FileSize(one.basePath + ".mat"), -1);
}

TEST_F(Verification, RandomMatchesFailAndTheFailureIsWritten) {
  scene.Build(one, two, 0, 20, 0.0);
  TwoViewScene::MatchIdentity(pair, 20);
  pair.SavePutativeMatches(true);
  pair.VerifyGeometry();
  EXPECT_EQ(pair.geometry.fInliers, -1);
  EXPECT_EQ(pair.geometry.poseInliers, 0);
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix inliers;
  file.ReadGeometry(two.basePath, 20, read.geometry, inliers);
  // The stored -1 lets a later reader tell a failed attempt from one not yet made.
  EXPECT_EQ(read.geometry.fInliers, -1);
  EXPECT_TRUE(inliers.Empty());
}

TEST_F(Verification, PoseOverTheErrorThresholdKeepsOnlyF) {
  scene.Build(one, two, 100, 0, 0.5);
  TwoViewScene::MatchIdentity(pair, 100);
  const float saved = PoseErrorThreshold;
  // A limit this small rejects the pose but not the inliers of F. The setting is global, so it is
  // put back before the checks.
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
  // With 50 features the last valid index is 49. One bad entry refuses the whole pair, and
  // fInliers stays 0 instead of becoming -1.
  pair.putative[1][10] = 50;
  pair.VerifyGeometry();
  EXPECT_EQ(pair.geometry.fInliers, 0);
  EXPECT_EQ(pairtest::LogCapture::Count("ERROR: indices out of range for 0001 and 0002\r\n"), 1);
}

TEST_F(Verification, CoincidentMatchesCannotBeSampled) {
  one.SetFeatures(30);
  two.SetFeatures(30);
  TwoViewScene::MatchIdentity(pair, 30);
  pair.VerifyGeometry();
  // Thirty matches are enough in number, so this is a failure, unlike the seven above.
  EXPECT_EQ(pair.geometry.fInliers, -1);
}

TEST_F(Verification, AnAlreadyVerifiedPairIsNotRewritten) {
  scene.Build(one, two, 100, 0, 0.3);
  TwoViewScene::MatchIdentity(pair, 100);
  pair.SavePutativeMatches(true);
  // Marks the pair as already tried. The new result reaches memory, but the file keeps the state
  // from SavePutativeMatches, hence the 0 read back below.
  pair.geometry.fInliers = -1;
  pair.VerifyGeometry();
  EXPECT_GT(pair.geometry.fInliers, 0);
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix inliers;
  file.ReadGeometry(two.basePath, 100, read.geometry, inliers);
  EXPECT_EQ(read.geometry.fInliers, 0);
}

TEST_F(Verification, LooseThresholdsHoldForTheirScope) {
  scene.Build(one, two, 100, 0, 0.0);
  TwoViewScene::MatchIdentity(pair, 100);
  {
    LooseThresholds loose;
    EXPECT_EQ(EssentialRatioThreshold.load(), 0.01f);
    pair.VerifyGeometry();
  }
  EXPECT_EQ(EssentialRatioThreshold.load(), 0.75f);
  EXPECT_EQ(PoseErrorThreshold.load(), 50.0f);
  EXPECT_GT(pair.geometry.poseInliers, 90);
}

}  // namespace
