/*
 * Runs putative matching on two fake images with identical descriptors, so feature i should pair
 * with feature i and 50 matches result. The fixture shifts half of the features by a tiny amount
 * and half by a larger one. The tests follow the matches into the match file and the log, and
 * check when matching is repeated and when barely moving matches are dropped.
 */
#include "marovane/features/pairs/image_pair.h"

#include <gtest/gtest.h>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/testing/pair_test_support.h"
#include "marovane/features/testing/scoped_feature_setting.h"

using namespace marovane;

namespace {

using pairtest::FakeImage;

class PairMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(8);
    for (FakeImage* image : {&one, &two}) {
      image->SetFeatures(50);
      image->basePath = folder.path() + (image == &one ? "a" : "b");
      image->title = image == &one ? "a" : "b";
    }
    pairtest::RandomDescriptors(one.descriptors, 50);
    two.descriptors.CopyFrom(one.descriptors);
    for (int i = 0; i < 50; ++i) {
      one.locations[i][0] = two.locations[i][0] = 10.0f * i;
      one.locations[i][1] = 100.0f;
      // Features 0-24 move half a pixel in y (below 640 / 500 = 1.28), the
      // others 2 pixels in x only.
      two.locations[i][1] = 100.0f + (i < 25 ? 0.5f : 0.0f);
      if (i >= 25) two.locations[i][0] += 2.0f;
    }
  }
  pairtest::UseFakeImages images;
  pairtest::LogCapture log;
  TempFolder folder;
  FakeImage one, two;
  ImagePair pair{one.AsImage(), two.AsImage()};
};

TEST_F(PairMatching, MatchesAreSavedAndThePairIsReset) {
  // A failure mark left from earlier; finding matches must turn it back to 0.
  pair.geometry.fInliers = -1;
  pair.ComputePutativeMatches(false, 3);
  EXPECT_EQ(pair.putativeCount, 50);
  EXPECT_EQ(pair.geometry.fInliers, 0);
  EXPECT_EQ(pairtest::LogCapture::Count("0000 and 0000: 50 matches, "), 1);
  EXPECT_EQ(pairtest::LogCapture::Count("sec, #3\r\n"), 1);
  MatchFile file(two.basePath);
  IntMatrix read;
  EXPECT_EQ(file.ReadPutativeMatches(one.basePath, 50, nullptr, read), 50);

  // Not matched again unless forced.
  two.descriptors.Release();
  pair.ComputePutativeMatches(false, 0);
  EXPECT_EQ(pair.putativeCount, 50);
  // With one side's descriptors gone, forcing finds nothing, so the count falls to 0 and fInliers
  // to -1.
  pair.ComputePutativeMatches(true, 0);
  EXPECT_EQ(pair.putativeCount, 0);
  EXPECT_EQ(pair.geometry.fInliers, -1);
}

TEST_F(PairMatching, StationaryMatchesAreDroppedForImagesOfOneWidth) {
  ScopedFeatureSetting<int> stationary(&FeatureSettings::noStationaryPoints, 1);
  pair.ComputePutativeMatches(true, 0);
  EXPECT_EQ(pair.putativeCount, 25);
  EXPECT_EQ(pair.putative[0][0], 25);
  // Widths of 640 and 641 turn the filter off, and the 25 stationary matches return.
  two.width = 641;
  pair.ComputePutativeMatches(true, 0);
  EXPECT_EQ(pair.putativeCount, 50);
}

}  // namespace
