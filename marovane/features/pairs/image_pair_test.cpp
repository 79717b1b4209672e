/*
 * Exercises the pair record against fake images and real match files in a temporary folder. The
 * fixture builds one pair from two fake images, and the tests fill its public fields directly or
 * through the two-view scene helper, then save, reload and compare. Tests that touch disk write
 * through the functions that keep a record in both images' files, and reread it with fresh pairs
 * so that no state in memory can hide a loss. Log lines are counted by their text, so wording and
 * line ends are part of what is tested.
 */
#include "marovane/features/pairs/image_pair.h"

#include <gtest/gtest.h>

#include <cmath>

#include "marovane/features/pairs/match_file.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;
using pairtest::TwoViewScene;

class Pairs : public ::testing::Test {
 protected:
  // The seed is fixed so that random draws repeat from run to run. The second image gets its own
  // focal length so that a swap of the two images shows up in the loaded values.
  void SetUp() override {
    platform::SeedRand15(17);
    pairtest::NameImages(one, two, folder.path());
    two.focal = 650.0f;
  }
  // Both images with 10 features and a putative record of two matches.
  void TwoMatchesOfTenFeatures() {
    one.SetFeatures(10);
    two.SetFeatures(10);
    IntMatrix matches;
    // Two columns and two rows filled with 1: both matches join feature 1 to feature 1, well
    // inside the 10 features.
    matches.AllocateFilled(2, 2, 1);
    WritePutativeToBoth(one.basePath, two.basePath, 10, 10, 2, matches);
  }
  // Declaration order matters: the pair comes last, so it is built after the images it points to
  // and destroyed before them, while the fake image access is still installed.
  pairtest::UseFakeImages images;
  pairtest::LogCapture log;
  TempFolder folder;
  FakeImage one, two;
  ImagePair pair{one.AsImage(), two.AsImage()};
};

// Separates the two resets: ClearGeometry puts the geometry back to its initial values and keeps
// the putative count, ResetGeometry drops that count too.
TEST_F(Pairs, ANewRecordAndItsResets) {
  EXPECT_EQ(pair.geometry.reprojectionError, 100.0f);
  EXPECT_EQ(pair.geometry.fInliers, 0);
  EXPECT_EQ(pair.putativeCount, 0);
  EXPECT_TRUE(pair.putative.Empty());
  pair.putativeCount = 12;
  pair.geometry.fInliers = pair.geometry.poseInliers = 9;
  pair.geometry.focal1 = 400.0f;
  pair.geometry.reprojectionError = 2.0f;
  pair.ClearGeometry();
  EXPECT_EQ(pair.putativeCount, 12);
  EXPECT_EQ(pair.geometry.poseInliers, 0);
  EXPECT_EQ(pair.geometry.focal1, 0.0f);
  EXPECT_EQ(pair.geometry.reprojectionError, 100.0f);
  pair.ResetGeometry();
  EXPECT_EQ(pair.putativeCount, 0);
}

// An equal title alone is not enough. Once the copy's width is 800 the same title no longer makes
// a self pair.
TEST_F(Pairs, SelfPairsHaveOneTitleAndWidth) {
  FakeImage same;
  same.title = one.title;
  EXPECT_TRUE(ImagePair(one.AsImage(), same.AsImage()).IsSelfPair());
  same.width = 800;
  EXPECT_FALSE(ImagePair(one.AsImage(), same.AsImage()).IsSelfPair());
  EXPECT_FALSE(pair.IsSelfPair());
}

TEST_F(Pairs, EssentialAndFundamentalConvertBothWays) {
  const double E[9] = {0.1, -0.7, 0.2, 0.6, 0.05, -0.3, -0.1, 0.35, 0.02};
  pair.SetEssential(E);
  // F is scaled so that its last element is 1. E is therefore recovered only up to a factor, which
  // is why the round trip below compares F with F and not E with E.
  EXPECT_FLOAT_EQ(pair.geometry.F[8], 1.0f);
  double back[9];
  EXPECT_EQ(pair.GetEssential(back), 1);
  const float before[9] = {pair.geometry.F[0], pair.geometry.F[1], pair.geometry.F[2],
                           pair.geometry.F[3], pair.geometry.F[4], pair.geometry.F[5],
                           pair.geometry.F[6], pair.geometry.F[7], pair.geometry.F[8]};
  pair.SetEssential(back);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(pair.geometry.F[i], before[i], 1e-6 * (1 + std::fabs(before[i])));
  double line[3];
  const float point[2] = {100.0f, 50.0f};
  pair.GetEpipolarLine(1, point, line);
  // The line's normal has length 1 in either direction, so putting a point into the line gives its
  // distance in pixels.
  EXPECT_NEAR(line[0] * line[0] + line[1] * line[1], 1.0, 1e-12);
  pair.GetEpipolarLine(0, point, line);
  EXPECT_NEAR(line[0] * line[0] + line[1] * line[1], 1.0, 1e-12);
}

TEST_F(Pairs, HomographyInCentredCoordinatesAndTheViewAxis) {
  // The identity between a 640 x 480 and an 800 x 600 image is, between
  // centred coordinates, a shift by the difference of the centres.
  two.width = 800;
  two.height = 600;
  const float H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(H, H + 9, pair.geometry.H);
  pair.geometry.nh = 42;
  double Hc[9];
  pair.GetNormalizedHomography(Hc);
  // The centres are (320, 240) and (400, 300). A point keeps its raw coordinates, so its centred x
  // changes by 320 - 400 = -80 and its centred y by 240 - 300 = -60.
  const double shift[9] = {1, 0, -80, 0, 1, -60, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(Hc[i], shift[i], 1e-12);
  // Without an output array the matrix goes to the log instead, in a form that can be pasted as
  // matrix text.
  pair.GetNormalizedHomography(nullptr);
  EXPECT_EQ(pairtest::LogCapture::Count("NH_1_2 = 42;\r\nH_1_2 = [1 0 -80\r\n0 1 -60\r\n0 0 1];\r\n"), 1);
  EXPECT_EQ(pairtest::LogCapture::Count("HN_1_2 = inv(K2) * H_1_2 * K1;\r\n"), 1);

  // R[8] is the cosine between the two viewing axes. 0.9 passes a minimum of 0.5 and fails 0.95,
  // but without pose inliers the rotation is not consulted.
  pair.geometry.R[8] = 0.9f;
  EXPECT_FALSE(pair.IsViewAxisClose(0.5));  // no pose
  pair.geometry.poseInliers = 10;
  EXPECT_TRUE(pair.IsViewAxisClose(0.5));
  EXPECT_FALSE(pair.IsViewAxisClose(0.95));
}

TEST_F(Pairs, InliersBeyondLoadedLocationsAreDropped) {
  one.SetFeatures(10);
  two.SetFeatures(10);
  pair.inliers.Allocate(4, 2);
  // Read by columns, the pairs are (1,1), (8,2), (2,9) and (3,3). With 5 locations left, the
  // second fails through image 1 and the third through image 2, so both rows have to be checked;
  // (1,1) and (3,3) move together at the front.
  const int rows[2][4] = {{1, 8, 2, 3}, {1, 2, 9, 3}};
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 4; ++k) pair.inliers[r][k] = rows[r][k];
  pair.geometry.fInliers = pair.geometry.poseInliers = 4;
  pair.DropInliersBeyondFeatureCount();
  EXPECT_EQ(pair.geometry.fInliers, 4);  // everything loaded: nothing changes
  one.locations.Shrink(5, 8);
  two.locations.Shrink(5, 9);
  pair.DropInliersBeyondFeatureCount();
  ASSERT_EQ(pair.geometry.fInliers, 2);
  EXPECT_EQ(pair.geometry.poseInliers, 2);
  EXPECT_EQ(pair.inliers[0][0], 1);
  EXPECT_EQ(pair.inliers[0][1], 3);
}

TEST_F(Pairs, GeometryLoadsTheSameFromEitherFile) {
  TwoViewScene scene;
  scene.Build(one, two, 60, 0, 0.2);
  TwoViewScene::MatchIdentity(pair, 60);
  pair.SavePutativeMatches(true);
  pair.VerifyGeometry();
  ASSERT_GT(pair.geometry.poseInliers, 0);

  // Image 2's file holds the pair mirrored, so the second round also tests that reading it turns
  // rows, focal lengths and pose back to the order of this pair.
  for (const FakeImage* owner : {&one, &two}) {
    ImagePair loaded(one.AsImage(), two.AsImage());
    MatchFile file(owner->basePath);
    loaded.LoadGeometry(file);
    EXPECT_EQ(loaded.putativeCount, 60);
    EXPECT_EQ(loaded.geometry.fInliers, pair.geometry.fInliers);
    EXPECT_EQ(loaded.geometry.focal1, 500.0f);
    EXPECT_EQ(loaded.geometry.focal2, 650.0f);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(loaded.geometry.R[i], pair.geometry.R[i], 1e-6);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(loaded.geometry.F[i], pair.geometry.F[i], 1e-6 * (1 + std::fabs(pair.geometry.F[i])));
    EXPECT_EQ(loaded.inliers[1][5], pair.inliers[1][5]);
    // The points are recomputed on demand.
    EXPECT_EQ(loaded.GetTriangulatedInliers().height, loaded.geometry.poseInliers);
  }
  // A file of neither image leaves the pair unverified.
  FakeImage third;
  third.SetFeatures(60);
  third.basePath = folder.path() + "third";
  third.title = "third";
  WritePutativeToBoth(third.basePath, one.basePath, 60, 60, 60, pair.putative);
  ImagePair loaded(one.AsImage(), two.AsImage());
  // A count left from earlier must not survive a load that finds no record, so the pair starts
  // with a nonzero one.
  loaded.geometry.fInliers = 5;
  MatchFile file(third.basePath);
  loaded.LoadGeometry(file);
  EXPECT_EQ(loaded.geometry.fInliers, 0);

  pair.PrintInfo();
  EXPECT_EQ(pairtest::LogCapture::Count("\r\n# features : 60 and 60\r\n"), 1);
  EXPECT_EQ(pairtest::LogCapture::Count("F1 = 500.000000, F2 = 650.000000\r\n"), 1);
}

TEST_F(Pairs, InliersBeyondAnImagesFeaturesAreNotLoaded) {
  // Image 1's file does not know its feature count, so only the pair can
  // tell that inlier index 10 is beyond image 1's 10 features.
  TwoMatchesOfTenFeatures();
  // Index 9 is the last valid one of 10 features and must load, index 10 is the first invalid one
  // and must empty the whole list.
  for (int bad : {9, 10}) {
    pair.geometry.fInliers = 1;
    pair.inliers.AllocateFilled(1, 2, 3);
    pair.inliers[0][0] = bad;
    WriteGeometryToBoth(one.basePath, two.basePath, 2, pair.geometry, pair.inliers);
    for (const FakeImage* owner : {&one, &two}) {
      ImagePair loaded(one.AsImage(), two.AsImage());
      MatchFile file(owner->basePath);
      ASSERT_EQ(file.StoredFeatureCount(), 0);
      loaded.LoadGeometry(file);
      EXPECT_EQ(loaded.geometry.fInliers, bad < 10 ? 1 : 0) << bad;
      EXPECT_EQ(loaded.inliers.Empty(), bad >= 10) << bad;
    }
  }
  // The log is counted over the whole loop: index 10 is reported once for each of the two files,
  // index 9 not at all.
  EXPECT_EQ(pairtest::LogCapture::Count("WARNING: inlier indices out of range in ["), 2);
}

TEST_F(Pairs, PutativeMatchesReloadAndStaleFilesGo) {
  TwoViewScene scene;
  scene.Build(one, two, 20, 0, 0.0);
  TwoViewScene::MatchIdentity(pair, 20);
  pair.SavePutativeMatches(true);
  // With the matches gone from memory, the 20 below can only come from the file.
  pair.FreeMatchBuffers();
  EXPECT_EQ(pair.LoadPutativeMatches(), 20);
  EXPECT_EQ(pair.putative[1][19], 19);
  // Image 1's features changed: its file is deleted on the next load.
  one.SetFeatures(21);
  EXPECT_EQ(pair.LoadPutativeMatches(), 0);
  EXPECT_EQ(platform::FileSize(one.basePath + ".mat"), -1);
}

TEST_F(Pairs, AReportOnAnUnmatchedPairReadsNoMatchFile) {
  TwoMatchesOfTenFeatures();
  {
    MatchFile file(one.basePath);
    // The file has no feature count yet, so this stores 11 instead of comparing. Image 1 has 10
    // features, which makes its file stale.
    file.CheckFeatureCount(11);
  }
  // Nothing is counted, nothing is missing: image 1's stale file stays.
  pair.PrintInfo();
  EXPECT_EQ(pair.putativeCount, 0);
  EXPECT_GT(platform::FileSize(one.basePath + ".mat"), 0);
  // A verified pair without a count reloads (and the stale file goes).
  pair.geometry.fInliers = 3;
  pair.PrintInfo();
  EXPECT_EQ(platform::FileSize(one.basePath + ".mat"), -1);
}

TEST_F(Pairs, AVerifiedRecordWithNowhereToGoIsAnError) {
  const int32_t putative[6] = {0, 1, 2, 3, 4, 5};
  one.SetFeatures(6);
  two.SetFeatures(6);
  pair.SetMatches(3, putative, 0, nullptr);
  pair.geometry.fInliers = -1;
  // No putative record in either file yet.
  pair.SaveVerifiedMatches(nullptr, true);
  EXPECT_EQ(pairtest::LogCapture::Count("ERROR: verified matches not saved for ["), 1);
  pair.SavePutativeMatches(true);
  pair.SaveVerifiedMatches(nullptr, true);
  // The count covers the whole test, so a value still at 1 means the second save added no error.
  // It finds the putative record it needs, and a negative inlier count is stored without inlier
  // rows.
  EXPECT_EQ(pairtest::LogCapture::Count("ERROR: verified matches not saved for ["), 1);
}

TEST_F(Pairs, SetMatchesAndResetVerification) {
  const int32_t putative[6] = {0, 1, 2, 3, 4, 5};
  const int32_t inliers[2] = {2, 3};
  // With no putative matches the count stays 0, even though an inlier is passed along.
  pair.SetMatches(0, putative, 1, inliers);
  EXPECT_EQ(pair.putativeCount, 0);
  pair.SetMatches(3, putative, 1, inliers);
  EXPECT_EQ(pair.putativeCount, 3);
  // The input is interleaved as (0,1), (2,3), (4,5), so row 1 reads 1, 3, 5.
  EXPECT_EQ(pair.putative[1][2], 5);
  EXPECT_EQ(pair.geometry.fInliers, 1);
  EXPECT_EQ(pair.inliers[0][0], 2);

  one.SetFeatures(6);
  two.SetFeatures(6);
  pair.SavePutativeMatches(true);
  pair.SaveVerifiedMatches(nullptr, true);
  pair.ResetVerification();
  EXPECT_EQ(pair.putativeCount, 3);
  EXPECT_TRUE(pair.inliers.Empty());
  MatchFile file(one.basePath);
  ImagePair read(one.AsImage(), two.AsImage());
  IntMatrix stored;
  // ReadGeometry returns the number of putative matches, not of inliers. 3 together with an inlier
  // count of 0 shows that the reset reached the file and left the matches there.
  EXPECT_EQ(file.ReadGeometry(two.basePath, 6, read.geometry, stored), 3);
  EXPECT_EQ(read.geometry.fInliers, 0);
}

}  // namespace
