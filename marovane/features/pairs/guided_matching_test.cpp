/*
 * Checks guided matching from single selections up to the whole run on a verified pair. The CPU
 * selection is compared with a plain table of all products, and synthetic two-view scenes exercise
 * the tolerance, the inlier minimum and the restoring of the putative matches. The fixture shares
 * two fake images and one pair, whose files would land in a temporary folder, so an empty folder
 * proves that nothing was written. Tests set locations first, then descriptors, then matches, and
 * verify before they guide.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/features/matching/putative_matching.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/testing/pair_test_support.h"
#include "platform/file_system.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;
using pairtest::TwoViewScene;

class GuidedMatching : public ::testing::Test {
 protected:
  // The fixed seed makes the random scenes repeatable from run to run.
  void SetUp() override {
    platform::SeedRand15(5);
    pairtest::NameImages(one, two, folder.path());
  }
  // Descriptors: feature k of both images alike (plus small noise) for
  // k < shared, random otherwise.
  void Describe(int shared) {
    pairtest::RandomDescriptors(one.descriptors, one.featureCount);
    pairtest::RandomDescriptors(two.descriptors, two.featureCount);
    // shared must not exceed either feature count, as both matrices are indexed by k.
    for (int k = 0; k < shared; ++k) {
      for (int b = 0; b < 128; ++b) two.descriptors[k][b] = one.descriptors[k][b];
    }
  }
  // Members are built in this order and destroyed in reverse, so the fake image access outlives
  // the pair, and both images exist before the pair takes their pointers.
  pairtest::UseFakeImages images;
  pairtest::LogCapture log;
  pairtest::TempFolder folder;
  FakeImage one, two;
  ImagePair pair{one.AsImage(), two.AsImage()};
  TwoViewScene scene;
};

// The selection as a table of all products would give it.
int TableReference(const FakeImage& a, const FakeImage& b, const float* F, const double* H, double th,
                   int mutual, IntMatrix& out) {
  const int c1 = a.featureCount, c2 = b.featureCount;
  // Pairs that fail the geometric tests stay 0, which acts as no candidate, just as a Tracker
  // starting at 0 ignores them.
  std::vector<int32_t> table(static_cast<size_t>(c1) * c2, 0);
  for (int i = 0; i < c1; ++i) {
    const double x = a.locations[i][0], y = a.locations[i][1];
    const double a0 = F[0] * x + F[1] * y + F[2], a1 = F[3] * x + F[4] * y + F[5], a2 = F[6] * x + F[7] * y + F[8];
    const double p2 = H[6] * x + H[7] * y + H[8];
    const double px = (H[0] * x + H[1] * y + H[2]) / p2, py = (H[3] * x + H[4] * y + H[5]) / p2;
    for (int j = 0; j < c2; ++j) {
      const double u = b.locations[j][0], v = b.locations[j][1];
      const double b0 = F[0] * u + F[3] * v + F[6], b1 = F[1] * u + F[4] * v + F[7];
      const double e = u * a0 + v * a1 + a2;
      if (e * e / (a0 * a0 + a1 * a1 + b0 * b0 + b1 * b1) < 16 && std::fabs(px - u) < th && std::fabs(py - v) < th) {
        table[static_cast<size_t>(i) * c2 + j] = DescriptorDotProduct(a.descriptors[i], b.descriptors[j]);
      }
    }
  }
  DescriptorMatchOptions options = DescriptorMatchOptionsFromSettings();
  // Must repeat the factor used in guided_matching, or the two selections would differ near the
  // ratio limit.
  options.ratio *= 0.9;
  options.mutual = mutual == 1;
  return SelectDescriptorMatches(c1, c2, table.data(), options, out, true);
}

TEST_F(GuidedMatching, TrackersGiveTheTableResult) {
  // The settings are process-wide, so the changed value is put back at the end for later tests.
  const int savedMutual = GetFeatureSettings().mutualBestMatch;
  struct Case {
    // A th of 1000 exceeds the 640 x 480 area, leaving F as the only restriction, while 25 and 60
    // exercise partial windows. The 1 x 50 case has a single row.
    int c1, c2, mutual;
    double th;
    bool coarse;  // descriptors of few values: many equal products
  } cases[] = {{300, 400, 1, 60, false}, {300, 400, 0, 60, false}, {250, 180, 1, 500, true},
               {250, 180, 0, 25, true},  {1, 50, 1, 1000, false}, {200, 200, 1, 1000, true}, {200, 200, 0, 1000, true}};
  for (const Case& c : cases) {
    one.SetFeatures(c.c1);
    two.SetFeatures(c.c2);
    for (FakeImage* image : {&one, &two}) {
      for (int k = 0; k < image->featureCount; ++k) {
        image->locations[k][0] = static_cast<float>(pairtest::Uniform(0, 639));
        image->locations[k][1] = static_cast<float>(pairtest::Uniform(0, 479));
      }
    }
    // Half the smaller count, but at least one: 250 and 180 give 90, 1 and 50 give 1.
    const int shared = std::max(1, std::min(c.c1, c.c2) / 2);
    Describe(shared);
    // True partners moved by the transfer, within the epipolar tolerance.
    for (int k = 0; k < shared; ++k) {
      two.locations[k][0] = one.locations[k][0] + 12 + static_cast<float>(pairtest::Uniform(-1, 1));
      two.locations[k][1] = one.locations[k][1] - 3 + static_cast<float>(pairtest::Uniform(-1, 1));
    }
    if (c.coarse) {
      // Copies of true partners: equal best products in rows and columns.
      for (int k = 0; k + shared < c.c2 && k < shared; k += 2) {
        // Gives row k two equal products, in columns k and k + shared.
        for (int b = 0; b < 128; ++b) two.descriptors[k + shared][b] = one.descriptors[k][b];
        if (k + 1 < c.c1) {
          // Gives column k two equal products. The step of 2 keeps an overwritten feature k + 1
          // from becoming a source itself.
          for (int b = 0; b < 128; ++b) one.descriptors[k + 1][b] = one.descriptors[k][b];
        }
      }
    }
    // A shift by (12, -3): F is its cross-product matrix, H the shift.
    const float F[9] = {0, 0, -3, 0, 0, -12, 3, 12, 0};
    // For x1 = (100, 100) the line is (-3, -12, 1500), and the exact partner (112, 97) has error
    // 0. Moved 5 pixels down it scores 3600 / 306, about 11.8, and passes; 6 pixels give about
    // 16.9 and fail.
    const double H[9] = {1, 0, 12, 0, 1, -3, 0, 0, 1};
    GetFeatureSettings().mutualBestMatch = c.mutual;
    IntMatrix expected;
    const int want = TableReference(one, two, F, H, c.th, c.mutual, expected);
    const int k = pair.guided_matching(F, H, c.th);
    // Without this, two empty selections would agree and prove nothing.
    EXPECT_GT(want, 0);
    // Has to stop the test on a mismatch, because the loop below indexes both results up to k.
    ASSERT_EQ(k, want) << c.c1 << "x" << c.c2 << " mutual " << c.mutual;
    for (int m = 0; m < k; ++m) {
      EXPECT_EQ(pair.putative[0][m], expected[0][m]);
      EXPECT_EQ(pair.putative[1][m], expected[1][m]);
    }
  }
  GetFeatureSettings().mutualBestMatch = savedMutual;
}

TEST_F(GuidedMatching, FindsTheSceneAndLeavesPutativeMatchesAndFilesAlone) {
  one.width = two.width = 1600;
  one.height = two.height = 1200;
  one.focal = two.focal = 1400;
  scene.Build(one, two, 300, 100, 0.2);
  Describe(300);
  // Verified on a few of the true matches first.
  TwoViewScene::MatchIdentity(pair, 60);
  pair.geometry.fInliers = -1;  // not new: nothing is written
  pair.VerifyGeometry();
  ASSERT_GE(pair.geometry.fInliers, 55);
  std::vector<int> before(pair.putative[0], pair.putative[0] + 60);
  log.Clear();

  // A transform that maps nothing near: only F restricts, th 0 means 200.
  const double far[9] = {1, 0, 5000, 0, 1, 0, 0, 0, 1};
  // The shift of 5000 puts every window beyond the 1600-pixel image, so no candidate survives;
  // 1600 / 8 gives the logged 200.
  EXPECT_EQ(pair.GuidedMatchAndVerify(pair.geometry.F, far, 0), 0);
  EXPECT_EQ(pairtest::LogCapture::Count("Guided Matching [th=200]..."), 1);
  EXPECT_EQ(pairtest::LogCapture::Count("Guided Match: ["), 1);

  // The failed run left no inliers, so the pair is verified again from the 60 putative matches
  // that were put back.
  pair.geometry.fInliers = -1;
  pair.VerifyGeometry();
  ASSERT_GE(pair.geometry.fInliers, 55);
  const int found = pair.RunGuidedMatching();
  // Far more than the 60 putative matches, so most of these were found by the guided search
  // itself.
  EXPECT_GE(found, 280);
  EXPECT_EQ(pair.geometry.fInliers, found);
  EXPECT_EQ(pair.putativeCount, 60);
  EXPECT_EQ(std::vector<int>(pair.putative[0], pair.putative[0] + 60), before);
  EXPECT_TRUE(platform::ListFolder(folder.path()).empty()) << one.basePath + ".mat";
  EXPECT_TRUE(platform::ListFolder(folder.path()).empty()) << two.basePath + ".mat";
}

TEST_F(GuidedMatching, FromTwentyInliersOnAPairIsGuided) {
  scene.Build(one, two, 40, 0, 0.0);
  Describe(40);
  struct Case {
    int inliers;
    // The two sides of the limit in RunGuidedMatching: 19 returns at once, 20 goes on.
    bool guided;
  } cases[] = {{19, false}, {20, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inliers);
    TwoViewScene::MatchIdentity(pair, 40);
    pair.geometry.fInliers = -1;  // not new: nothing is written
    pair.VerifyGeometry();
    ASSERT_EQ(pair.geometry.fInliers, 40);
    pair.geometry.fInliers = c.inliers;  // the first of the verified inliers
    log.Clear();
    const int found = pair.RunGuidedMatching();
    // The logged old count is the one set here, which also shows that it is read before
    // verification changes it.
    EXPECT_EQ(pairtest::LogCapture::Count("Guided Match: [" + std::to_string(c.inliers) + " -> "), c.guided ? 1 : 0);
    if (c.guided) {
      EXPECT_GE(found, c.inliers);
    } else {
      EXPECT_EQ(found, 0);
      EXPECT_EQ(pair.geometry.fInliers, c.inliers);
      // A refused pair logs nothing at all, not even the start of the matching.
      EXPECT_EQ(pairtest::LogCapture::Count("Guided"), 0);
    }
  }
}

// A pair never verified (count 0) is one whose verification writes its
// record: the guided result must not reach the match files.
TEST_F(GuidedMatching, ANewPairsGuidedResultIsNotWritten) {
  scene.Build(one, two, 60, 0, 0.2);
  Describe(60);
  TwoViewScene::MatchIdentity(pair, 60);
  pair.geometry.fInliers = -1;
  pair.VerifyGeometry();
  ASSERT_GE(pair.geometry.fInliers, 55);
  double S[9], e = 0;
  // S and F are taken while the verified inliers still count; the next steps reset the count to 0
  // to make the pair look new.
  ASSERT_GT(pair.FitSimilarityToInliers(S, &e), 0);
  float F[9];
  std::copy(pair.geometry.F, pair.geometry.F + 9, F);
  pair.geometry.fInliers = 0;
  // A th of 0 selects the eighth of the larger side, so the window does not depend on the residual
  // e.
  EXPECT_GE(pair.GuidedMatchAndVerify(F, S, 0), 55);
  EXPECT_TRUE(platform::ListFolder(folder.path()).empty());
}

TEST(GuidedMatchTolerance, FromTheLargestResidual) {
  struct Case {
    double e;
    int d;
    // In turn: 8 raised to 16, 40 kept, 240 cut to 200, then two residuals at or above d returned
    // as they are.
    double th;
  } cases[] = {{2, 200, 16}, {10, 200, 40}, {60, 200, 200}, {300, 200, 300}, {200, 200, 200}};
  for (const Case& c : cases) EXPECT_EQ(GuidedMatchTolerance(c.e, c.d), c.th) << c.e;
}

TEST_F(GuidedMatching, SimilarityFitsTheInliers) {
  one.SetFeatures(30);
  two.SetFeatures(30);
  // Cosine and sine already multiplied by the scale, about 1.433 and 0.443, which is the form in
  // which S holds them.
  const double s = 1.5, c = std::cos(0.3) * s, n = std::sin(0.3) * s;
  for (int k = 0; k < 30; ++k) {
    const double x = pairtest::Uniform(0, 600), y = pairtest::Uniform(0, 400);
    one.locations[k][0] = static_cast<float>(x);
    one.locations[k][1] = static_cast<float>(y);
    // Feature 7 is pushed 9 pixels off in x. The fit gives way a little, by 9 / 30 = 0.3 through
    // the centroid alone, so the largest residual ends slightly under 9.
    two.locations[k][0] = static_cast<float>(c * x - n * y + 20 + (k == 7 ? 9 : 0));
    two.locations[k][1] = static_cast<float>(n * x + c * y - 40);
  }
  TwoViewScene::MatchIdentity(pair, 30);
  // The inliers are set by hand, so the fit is tested without a verification that could reject
  // feature 7.
  pair.inliers.CopyFrom(pair.putative);
  pair.geometry.fInliers = 30;
  double S[9], e;
  ASSERT_EQ(pair.FitSimilarityToInliers(S, &e), 30);
  EXPECT_NEAR(S[0], c, 0.01);
  EXPECT_NEAR(S[3], n, 0.01);
  EXPECT_NEAR(S[5], -40, 1.0);
  EXPECT_GT(e, 7.0);
  EXPECT_LT(e, 9.0);
}

}  // namespace
