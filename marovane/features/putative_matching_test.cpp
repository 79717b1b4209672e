#include "marovane/features/putative_matching.h"

#include <gtest/gtest.h>

#include <vector>

#include "marovane/features/descriptor_dot_products.h"
#include "marovane/features/image_pair.h"
#include "marovane/features/feature_settings.h"
#include "marovane/features/pair_test_support.h"

namespace {

using pairtest::FakeImage;

// Descriptors of set two: copies of set one's, perturbed, some replaced by
// random ones and some duplicated so that ties occur.
void RelatedSets(ByteMatrix& one, ByteMatrix& two, int a, int b) {
  pairtest::RandomDescriptors(one, a);
  pairtest::RandomDescriptors(two, b);
  for (int j = 0; j < b; ++j) {
    if (j % 3 == 0) continue;
    // With a = 13, row 4 comes from row 28 % 13 = 2. Once b is well above a, several rows share a
    // source and compete in the ratio test.
    const uint8_t* source = one[(j * 7) % a];
    for (int c = 0; c < 128; ++c) {
      const int v = source[c] + (platform::Rand15() % 9) - 4;
      // Without the clamp a noisy 0 could become -4 and wrap to 252, far from its source.
      two[j][c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  for (int j = 5; j + 1 < b; j += 97) std::copy(two[j], two[j] + 128, two[j + 1]);
}

// Flattens the first k pairs as first, second, first, second, so comparing two results also
// compares their order. k must not exceed the columns of m.
std::vector<int> Columns(const IntMatrix& m, int k) {
  std::vector<int> out;
  for (int i = 0; i < k; ++i) {
    out.push_back(m[0][i]);
    out.push_back(m[1][i]);
  }
  return out;
}

TEST(MatchDescriptors, TrackersGiveTheTableScansResult) {
  platform::SeedRand15(21);
  struct Case {
    int a, b;
  };
  for (const Case c : {Case{1, 1}, Case{13, 7}, Case{100, 37}, Case{300, 1100}, Case{517, 515}}) {
    ByteMatrix one, two;
    RelatedSets(one, two, c.a, c.b);
    std::vector<int32_t> table(static_cast<size_t>(c.a) * c.b);
    ComputeDescriptorDotMatrix(c.a, c.b, one.rows, two.rows, table.data());
    for (int mutual : {0, 1}) {
      for (double ratio : {0.8, 1.0}) {
        IntMatrix expected;
        const int k = SelectDescriptorMatchesWith(c.a, c.b, table.data(), 0.7, ratio, mutual,
                                                  expected, 1);
        for (TrackerKernel kernel : {TrackerKernel::kPortable, TrackerKernel::kAvx2, TrackerKernel::kAvx512Vnni}) {
          if (!TrackerKernelAvailable(kernel)) continue;
          IntMatrix got;
          // A wrong count must end the test here, because Columns reads k entries from got.
          ASSERT_EQ(MatchDescriptorsCpuWith(kernel, one, two, 0.7, ratio, mutual, got), k)
              << c.a << "x" << c.b << " mutual " << mutual;
          EXPECT_EQ(Columns(got, k), Columns(expected, k));
        }
      }
    }
  }
}

TEST(MatchDescriptors, IdenticalSetsMatchEveryFeatureToItself) {
  platform::SeedRand15(2);
  ByteMatrix set;
  pairtest::RandomDescriptors(set, 200);
  IntMatrix out;
  ASSERT_EQ(MatchDescriptorsCpu(set, set, 0.7, 0.8, 1, out), 200);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(out[0][i], i);
    EXPECT_EQ(out[1][i], i);
  }
}

TEST(SelectDescriptorMatches, RatioTestTiesAndMutualChoice) {
  const int32_t one = 262144;        // angle 0
  // Row 1's runner-up is 0, an angle of about 1.57, so 0.31 stays below 0.8 * 1.57 = 1.26 and
  // passes the ratio test.
  const int32_t close = 250000;      // about 0.31 rad
  // Row 0: a tie of its two best values gives no match. Row 1 prefers
  // column 2, which prefers row 2, so only the mutual test drops it.
  const int32_t table[3 * 3] = {one, one, 0,  //
                                0, 0, close,  //
                                0, 0, one};
  IntMatrix out;
  EXPECT_EQ(SelectDescriptorMatchesWith(3, 3, table, 0.7, 0.8, 0, out, 1), 2);
  EXPECT_EQ(Columns(out, 2), (std::vector<int>{1, 2, 2, 2}));
  EXPECT_EQ(SelectDescriptorMatchesWith(3, 3, table, 0.7, 0.8, 1, out, 1), 1);
  EXPECT_EQ(Columns(out, 1), (std::vector<int>{2, 2}));
  // A line of values <= 0 has no best; the column pass alone lists by column.
  const int32_t negative[2 * 2] = {-5, 0, 0, one};
  EXPECT_EQ(SelectDescriptorMatchesWith(2, 2, negative, 0.7, 0.8, 0, out, 0), 1);
  EXPECT_EQ(Columns(out, 1), (std::vector<int>{1, 1}));
}

TEST(MatchSelfPair, SkipsNeighboursAndCapsMatchesPerFeature) {
  ByteMatrix set;
  platform::SeedRand15(4);
  pairtest::RandomDescriptors(set, 1);
  ByteMatrix many(128, 150);
  // Equal descriptors make every pair a perfect match, so only the location rule and the cap limit
  // the result. Feature 0 keeps 148 candidates after losing itself and feature 1, still more than
  // 101.
  for (int i = 0; i < 150; ++i) std::copy(set[0], set[0] + 128, many[i]);
  FloatMatrix locations;
  locations.AllocateFilled(5, 150, 0.0f);
  for (int i = 0; i < 150; ++i) locations[i][0] = 25.0f * i;
  // Feature 1 sits 19 pixels from feature 0 in both coordinates.
  locations[1][0] = 19.0f;
  // The straight distance is about 26.9, more than the 25 pixel spacing, though each coordinate
  // differs by only 19.
  locations[1][1] = 19.0f;
  IntMatrix out;
  const int k = MatchSelfPair(many, many, locations, locations, out);
  EXPECT_EQ(k, 150 * 101);
  int perFirst = 0;
  for (int c = 0; c < k; ++c) {
    EXPECT_NE(out[0][c], out[1][c]);
    if (out[0][c] == 0) {
      ++perFirst;
      EXPECT_NE(out[1][c], 1);
    }
  }
  EXPECT_EQ(perFirst, 101);

  // A first set smaller than the second still has room for 101 per feature.
  for (int a : {1, 3, 40}) {
    ByteMatrix few(128, a);
    FloatMatrix near;
    near.AllocateFilled(5, a, 0.0f);
    for (int i = 0; i < a; ++i) {
      std::copy(set[0], set[0] + 128, few[i]);
      // Far from every location of the second set, so no candidate is dropped as a neighbour.
      near[i][1] = 1000.0f;
    }
    ASSERT_EQ(MatchSelfPair(few, many, near, locations, out), a * 101) << a;
    // The last feature's kept candidates end at index 100: the cap keeps 0 to 100 of the 150 equal
    // ones.
    EXPECT_EQ(out[1][a * 101 - 1], 100) << a;
  }
}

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
  pairtest::TempFolder folder;
  FakeImage one, two;
  // Holds pointers to the two images, which are still empty here; SetUp fills them afterwards.
  ImagePair pair{one.AsImage(), two.AsImage()};
};

TEST_F(PairMatching, MatchesAreSavedAndThePairIsReset) {
  // A marker value, so that the reset to 0 below is visible.
  pair.geometry.fInliers = -1;
  pair.ComputePutativeMatches(0, 3);
  EXPECT_EQ(pair.putativeCount, 50);
  EXPECT_EQ(pair.geometry.fInliers, 0);
  EXPECT_EQ(pairtest::LogCapture::Count("0000 and 0000: 50 matches, "), 1);
  EXPECT_EQ(pairtest::LogCapture::Count("sec, #3\r\n"), 1);
  MatchFile file(two.basePath);
  IntMatrix read;
  EXPECT_EQ(file.ReadPutativeMatches(one.basePath, 50, nullptr, read), 50);

  // Not matched again unless forced.
  two.descriptors.Release();
  pair.ComputePutativeMatches(0, 0);
  EXPECT_EQ(pair.putativeCount, 50);
  pair.ComputePutativeMatches(1, 0);
  EXPECT_EQ(pair.putativeCount, 0);
  // A forced run without matches leaves -1 here, unlike the 0 after a successful one.
  EXPECT_EQ(pair.geometry.fInliers, -1);
}

TEST_F(PairMatching, StationaryMatchesAreDroppedForImagesOfOneWidth) {
  // The setting is process-wide and must be put back for other tests. EXPECT continues after a
  // failure, so the last line is still reached.
  const int saved = GetFeatureSettings().noStationaryPoints;
  GetFeatureSettings().noStationaryPoints = 1;
  pair.ComputePutativeMatches(1, 0);
  EXPECT_EQ(pair.putativeCount, 25);
  EXPECT_EQ(pair.putative[0][0], 25);
  // One pixel of width difference turns the filter off, and all 50 matches return.
  two.width = 641;
  pair.ComputePutativeMatches(1, 0);
  EXPECT_EQ(pair.putativeCount, 50);
  GetFeatureSettings().noStationaryPoints = saved;
}

}  // namespace
