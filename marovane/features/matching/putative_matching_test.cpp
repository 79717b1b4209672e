/*
 * Checks the matchers against each other and against small cases worked out by hand. The
 * full-table scan of SelectDescriptorMatches serves as the reference for each tracker kernel the
 * machine can run, and is itself pinned by tiny tables. The self-matching test uses identical
 * descriptors, so that only locations and the cap decide the result. Random data is seeded in each
 * test that uses it, which makes failures repeatable.
 */
#include "marovane/features/matching/putative_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/features/testing/synthetic_scene.h"

using namespace marovane;

namespace {

// Descriptors of set two: copies of set one's, perturbed, some replaced by
// random ones and some duplicated so that ties occur.
void RelatedSets(ByteMatrix& one, ByteMatrix& two, int a, int b) {
  pairtest::RandomDescriptors(one, a);
  pairtest::RandomDescriptors(two, b);
  for (int j = 0; j < b; ++j) {
    // Every third column stays random and so usually has no partner in set one.
    if (j % 3 == 0) continue;
    // The factor 7 scatters the partners: with a = 13, column 4 copies row 28 % 13 = 2.
    const uint8_t* source = one[(j * 7) % a];
    for (int c = 0; c < 128; ++c) {
      // Noise from -4 to 4 per byte, small enough to leave the source the likely best match.
      const int v = source[c] + (platform::Rand15() % 9) - 4;
      two[j][c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  // Columns 5 and 6, 102 and 103 and so on become equal, so each row gets the same product from
  // both.
  for (int j = 5; j + 1 < b; j += 97) std::copy(two[j], two[j] + 128, two[j + 1]);
}

// Flattens the first k columns to i0, j0, i1, j1 and ignores the spare width that out may have.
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
  // The sizes hit the kernels' edges: 1100 columns pass both the 512-column tile and the
  // 1024-column chunk, 515 leaves a tile of 3 columns, and 517 rows leave 5 after sixteen blocks
  // of 32.
  for (const Case c : {Case{1, 1}, Case{13, 7}, Case{100, 37}, Case{300, 1100}, Case{517, 515}}) {
    ByteMatrix one, two;
    RelatedSets(one, two, c.a, c.b);
    std::vector<int32_t> table(static_cast<size_t>(c.a) * c.b);
    ComputeDescriptorDotMatrix(c.a, c.b, one.rows, two.rows, table.data());
    for (bool mutual : {false, true}) {
      // At ratio 1.0 the ratio test rejects little besides ties, so more of the trackers' second
      // values and indices show in the result.
      for (double ratio : {0.8, 1.0}) {
        DescriptorMatchOptions options;
        options.ratio = ratio;
        options.mutual = mutual;
        IntMatrix expected;
        const int k = SelectDescriptorMatches(c.a, c.b, table.data(), options, expected, true);
        for (TrackerKernel kernel : {TrackerKernel::kPortable, TrackerKernel::kAvx2, TrackerKernel::kAvx512Vnni}) {
          if (!TrackerKernelAvailable(kernel)) continue;
          IntMatrix got;
          // Has to stop the test on a mismatch, because Columns reads k columns of got.
          ASSERT_EQ(MatchDescriptorsCpu(one, two, options, got, kernel), k)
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
  // The same matrix may serve as both sets, since the kernels only read them.
  ASSERT_EQ(MatchDescriptorsCpu(set, set, DescriptorMatchOptions{}, out), 200);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(out[0][i], i);
    EXPECT_EQ(out[1][i], i);
  }
}

TEST(SelectDescriptorMatches, RatioTestTiesAndMutualChoice) {
  const int32_t one = 262144;        // angle 0
  const int32_t close = 250000;      // about 0.31 rad
  // Row 0: a tie of its two best values gives no match. Row 1 prefers
  // column 2, which prefers row 2, so only the mutual test drops it.
  const int32_t table[3 * 3] = {one, one, 0,  //
                                0, 0, close,  //
                                0, 0, one};
  IntMatrix out;
  DescriptorMatchOptions single;
  single.mutual = false;
  // Row 1 passes because its second value is 0: 0.31 is below 0.8 x 1.571.
  EXPECT_EQ(SelectDescriptorMatches(3, 3, table, single, out, true), 2);
  EXPECT_EQ(Columns(out, 2), (std::vector<int>{1, 2, 2, 2}));
  // Column 2 picks row 2, as angle 0 is below 0.8 x 0.31; row 1 then fails the mutual test.
  EXPECT_EQ(SelectDescriptorMatches(3, 3, table, DescriptorMatchOptions{}, out, true), 1);
  EXPECT_EQ(Columns(out, 1), (std::vector<int>{2, 2}));
  // A line of values <= 0 has no best; the column pass alone lists by column.
  const int32_t negative[2 * 2] = {-5, 0, 0, one};
  // Column 0 holds -5 and 0 and gets no index; column 1 picks row 1.
  EXPECT_EQ(SelectDescriptorMatches(2, 2, negative, single, out, false), 1);
  EXPECT_EQ(Columns(out, 1), (std::vector<int>{1, 1}));
}

TEST(MatchSelfPair, SkipsNeighboursAndCapsMatchesPerFeature) {
  ByteMatrix set;
  platform::SeedRand15(4);
  pairtest::RandomDescriptors(set, 1);
  ByteMatrix many(128, 150);
  for (int i = 0; i < 150; ++i) std::copy(set[0], set[0] + 128, many[i]);
  FloatMatrix locations;
  locations.AllocateFilled(5, 150, 0.0f);
  // A spacing of 25 pixels puts neighbours outside the 20-pixel window, leaving only the feature
  // itself inside.
  for (int i = 0; i < 150; ++i) locations[i][0] = 25.0f * i;
  // Feature 1 sits 19 pixels from feature 0 in both coordinates.
  locations[1][0] = 19.0f;
  locations[1][1] = 19.0f;
  IntMatrix out;
  const int k = MatchSelfPair(many, many, locations, locations, out);
  // Features 0 and 1 each lose two candidates and the others one, so at least 148 remain and the
  // cap of 101 applies to all.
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
    // The match list starts only a columns wide here, so it must double several times before the
    // first feature.
    ByteMatrix few(128, a);
    FloatMatrix near;
    near.AllocateFilled(5, a, 0.0f);
    for (int i = 0; i < a; ++i) {
      std::copy(set[0], set[0] + 128, few[i]);
      // Far from every location of the larger set, so no pair is skipped.
      near[i][1] = 1000.0f;
    }
    ASSERT_EQ(MatchSelfPair(few, many, near, locations, out), a * 101) << a;
    // With nothing skipped, the last feature takes partners 0 to 100.
    EXPECT_EQ(out[1][a * 101 - 1], 100) << a;
  }
}

}  // namespace
