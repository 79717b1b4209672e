/*
 * Places features with chosen positions, scales, angles and descriptors in a manager's current
 * analyzer and checks which pairs FindRepetitionPairs keeps. The labels are set by hand, so
 * clustering does not run and the groups are fixed. Besides the three kinds of pair, the cases
 * cover the strict minimum distance and two features on one spot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/feature_rows.h"
#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

constexpr float kPi = 3.14159265f;

// Accepts either order, since a pair's order depends on which feature chose the other.
bool Has(const std::vector<std::pair<int, int>>& list, int a, int b) {
  return std::find(list.begin(), list.end(), std::make_pair(a, b)) != list.end() ||
         std::find(list.begin(), list.end(), std::make_pair(b, a)) != list.end();
}

TEST(RepetitionPairs, HorizontalVerticalAndMirrorPairs) {
  const std::vector<uint8_t> d = RandomDescriptor(11), e = RandomDescriptor(12), g = RandomDescriptor(13);
  std::vector<uint8_t> mirrored(128);
  MirrorDescriptorsVertically(1, e.data(), mirrored.data());
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetFeatures(*a.original_image, 1000, 800,
              {
                  {100, 100, 2, 0, d},  // 0, 1: horizontal
                  {200, 100, 2, 0, d},
                  {100, 300, 2, 0, d},  // 2, 3: vertical
                  {100, 400, 2, 0, d},
                  {300, 500, 2, 0, e},  // 4, 5: mirror images, other clusters
                  {360, 500, 2, kPi, mirrored},
                  {600, 100, 2, 0, g},  // 6, 7: nearest within 30 px; 8 chooses 7
                  {620, 100, 2, 0, g},
                  {700, 100, 2, 0, g},
                  {900, 700, 2, 0, d},  // 9: no cluster
              });
  // Features 4 and 5 have different labels, so they can pair only through the mirrored descriptor.
  a.photo_labels = {1, 1, 3, 3, 4, 5, 7, 7, 7, -1};
  LogLines log;
  // Features 6 and 7 are each other's nearest at 20 pixels, below 30, so both drop out. Feature 8
  // has 7 as its nearest at 80 and keeps it, although 7 chose 6.
  a.FindRepetitionPairs(30);
  EXPECT_TRUE(log.Has("Finding Repetition/Symmetry Pairs in original image..."));
  EXPECT_TRUE(Has(a.h_pairs, 0, 1));
  EXPECT_TRUE(Has(a.v_pairs, 2, 3));
  EXPECT_TRUE(Has(a.symmetry_pairs, 4, 5));
  EXPECT_FALSE(Has(a.h_pairs, 4, 5));
  EXPECT_FALSE(Has(a.h_pairs, 6, 7));
  EXPECT_TRUE(Has(a.h_pairs, 8, 7));
  EXPECT_FALSE(Has(a.h_pairs, 6, 8));
  for (const auto* list : {&a.h_pairs, &a.v_pairs, &a.symmetry_pairs}) {
    for (const auto& p : *list) EXPECT_TRUE(p.first != 9 && p.second != 9);
  }
  EXPECT_EQ(a.h_pairs.size(), 2u);
  // The two horizontal pairs are 0 with 1 and 8 with 7; the count after the slash is the vertical
  // one.
  EXPECT_TRUE(log.Has("Found 2/1 repetition paris, 1 symmetry pairs"));
  // Three records, horizontal, symmetry, vertical, with the pairs.
  ASSERT_EQ(a.photo_intervals.size(), 3u);
  EXPECT_EQ(a.photo_intervals[0].members.size(), 4u);
  EXPECT_EQ(a.photo_intervals[1].members.size(), 2u);
  EXPECT_EQ(a.photo_intervals[2].members, (std::vector<int>{2, 3}));
}

// A pair counts only when its distance lies strictly above the minimum.
TEST(RepetitionPairs, APairAtTheMinimumDistanceIsLeftOut) {
  const std::vector<uint8_t> d = RandomDescriptor(15);
  for (float minimum : {20.0f, 19.5f}) {
    SCOPED_TRACE(minimum);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    SetFeatures(*a.original_image, 400, 400, {{100, 100, 2, 0, d}, {120, 100, 2, 0, d}});
    a.photo_labels = {0, 0};
    a.FindRepetitionPairs(minimum);
    // The features are 20 pixels apart: 20 > 20 fails, 20 > 19.5 holds.
    EXPECT_EQ(a.h_pairs.size(), minimum < 20 ? 1u : 0u);
  }
}

TEST(RepetitionPairs, EqualOffsetsCountAsHorizontal) {
  const std::vector<uint8_t> d = RandomDescriptor(14);
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetFeatures(*a.original_image, 400, 400, {{100, 100, 2, 0, d}, {100, 100, 2, 0, d}});
  a.photo_labels = {0, 0};
  // The distance is 0 and must be strictly above the minimum, so a negative minimum is needed to
  // let the pair through.
  a.FindRepetitionPairs(-1);
  EXPECT_EQ(a.h_pairs.size(), 1u);
  EXPECT_TRUE(a.v_pairs.empty());
}

}  // namespace
}  // namespace marovane
