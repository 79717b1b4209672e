/*
 * Checks how features with alike descriptors are clustered: small hand-made layouts pin the
 * tolerances, and random features compare the labels with slow reference versions. A test takes
 * the current analyzer of a fresh manager, places feature rows in its original or rectified image,
 * runs a step and reads the label vectors it leaves behind. The steps share those vectors, so
 * density filtering follows row clustering, while border marking starts from labels set by hand.
 */
#include "marovane/rep/feature_clustering.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/feature_rows.h"
#include "platform/random.h"

namespace marovane {
namespace {

constexpr double kPi = 3.14159265358979323846;

FeatureRow Row(float x, float y, const std::vector<uint8_t>& d, float scale = 2, float orientation = 0) {
  return {x, y, scale, orientation, d};
}

TEST(FeatureClustering, RowToleranceGrowsWithDistance) {
  const std::vector<uint8_t> d = RandomDescriptor(1);
  // The tolerance is the larger of 3 pixels and 0.005 of the distance: 1000 apart allows 5, so 5
  // merges and 5.5 does not; 100 apart would allow 0.5, so the 3 applies and 4 is too much.
  struct Case {
    float dx, dy;
    bool merged;
  } cases[] = {{1000, 5, true}, {1000, 5.5f, false}, {100, 3, true}, {100, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << " apart, " << c.dy << " off");
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    SetFeatures(*a.rectified_image, 1200, 400, {Row(50, 100, d), Row(50 + c.dx, 100 + c.dy, d)});
    a.ClusterRectifiedFeatures(a.row_labels, 0, 1);
    ASSERT_EQ(a.row_labels.size(), 2u);
    // A merge relabels the earlier feature with the later index, so feature 1 has label 1 either
    // way and feature 0 shows whether they joined.
    EXPECT_EQ(a.row_labels[1], 1);
    EXPECT_EQ(a.row_labels[0] == 1, c.merged);
  }
}

TEST(FeatureClustering, DenseClustersDissolve) {
  const std::vector<uint8_t> d = RandomDescriptor(2);
  struct Case {
    int members;
    float scale;
    bool dissolved;
  } cases[] = {{7, 2, false}, {8, 2, true}, {8, 11, false}, {8, 9.9f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.members << " members of scale " << c.scale);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    std::vector<FeatureRow> rows;
    for (int i = 0; i < c.members; ++i) rows.push_back(Row(100 + 20 * i, 100, d, c.scale));
    SetFeatures(*a.rectified_image, 600, 300, rows);
    a.ClusterRectifiedFeatures(a.row_labels, 0, 1);
    a.FilterSmallIntervals(a.row_labels, a.row_neighbour_distance, 0, 30);
    // h is the last index and so the label of the merged row. A dissolved cluster stores -2 - h,
    // which keeps it apart from -1: 8 members give -9.
    const int h = c.members - 1;
    for (int i = 0; i < c.members; ++i) EXPECT_EQ(a.row_labels[i], c.dissolved ? -2 - h : h);
    EXPECT_FLOAT_EQ(a.row_neighbour_distance[0], 20);
  }
}

TEST(FeatureClustering, BordersEdgeColumnsAndGroups) {
  const std::vector<uint8_t> d = RandomDescriptor(3), e = RandomDescriptor(4);
  // A vertical edge: all weight in bin 0.
  std::vector<uint8_t> edge(128, 0);
  for (int c = 0; c < 16; ++c) edge[8 * c] = 120;
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetFeatures(*a.rectified_image, 200, 200,
              {Row(19, 100, d), Row(20, 100, d), Row(100, 50, e), Row(100, 150, e), Row(150, 50, edge),
               Row(150, 150, edge), Row(60, 150, e)});
  // Features 0 and 1 share a cluster but lie at x = 19 and x = 20, on either side of the border
  // limit. Features 4 and 5 are the edge pair of column 5, whose label must turn into -2 - 5 = -7.
  a.row_labels = {1, 1, 6, 6, 4, 5, 6};
  a.column_labels = {1, 1, 3, 3, 5, 5, 6};
  a.MarkBorderAndEdgeClusters();
  EXPECT_EQ(a.row_labels[0], -1);
  EXPECT_EQ(a.column_labels[0], -1);
  EXPECT_EQ(a.row_labels[1], 1);
  EXPECT_EQ(a.column_labels[4], -7);
  EXPECT_EQ(a.column_labels[5], -7);
  // Column 3 and column 6 share row 6: one group.
  EXPECT_EQ(a.merged_column_labels[2], a.merged_column_labels[6]);
  EXPECT_EQ(a.merged_column_labels[2], a.merged_column_labels[3]);
  EXPECT_TRUE(DescriptorDominantBin04(edge.data()));
  EXPECT_FALSE(DescriptorDominantBin26(edge.data()));
}

TEST(FeatureClustering, PhotoOrientationsWrapAround) {
  const std::vector<uint8_t> d = RandomDescriptor(5);
  // 359 against 1 is a turn of 2 degrees in either order and 90 against 99 is 9, both within the
  // limit of 10; 355 against 6 is 11. Position and scale fit in these cases, so orientation alone
  // decides.
  struct Case {
    double a, b;
    bool merged;
  } cases[] = {{359, 1, true}, {1, 359, true}, {355, 6, false}, {90, 99, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " against " << c.b);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    SetFeatures(*a.original_image, 400, 400,
                {Row(100, 100, d, 2, static_cast<float>(c.a * kPi / 180)), Row(150, 100, d, 2, static_cast<float>(c.b * kPi / 180))});
    a.needs_vp_detection = 1;
    a.ClusterPhotoFeatures();
    EXPECT_EQ(a.needs_vp_detection, 0);
    EXPECT_EQ(a.photo_labels[1] == a.photo_labels[0], c.merged);
  }
}

TEST(FeatureClustering, LabelsBeyondTheItemLimitAreNone) {
  const std::vector<uint8_t> d = RandomDescriptor(6);
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  std::vector<FeatureRow> rows;
  for (int i = 0; i < 5; ++i) rows.push_back(Row(100 + 10 * i, 100, d));
  SetFeatures(*a.original_image, 400, 400, rows);
  manager.settings.max_cluster_items = 3;
  a.ClusterPhotoFeatures();
  EXPECT_EQ(a.photo_labels, (std::vector<int>{0, 0, 0, -1, -1}));
  EXPECT_EQ(a.photo_cluster_sizes[0], 3);
}

// The clusterings as written out: every member relabelled at each merge.
std::vector<int> NaivePhoto(const FeatureData& f, double ct) {
  // A merge renames the cluster of i to the label of the earlier feature j. When i matches two
  // clusters in turn, both end with the label of the second.
  const int n = f.count;
  std::vector<int> label(n);
  for (int i = 0; i < n; ++i) label[i] = i;
  for (int i = 1; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      const int L = label[j], M = label[i];
      if (L == M) continue;
      const float *li = (*f.locations)[i], *lj = (*f.locations)[j];
      // Brings the turn into the range from -pi to pi: 1 against 359 degrees gives -358 + 540 =
      // 182, then 182 - 180 = 2. Adding 3 * pi keeps the argument of fmod positive for
      // orientations from 0 to 2 * pi.
      const double turn = std::fmod(static_cast<double>(li[4]) - lj[4] + 3 * kPi, 2 * kPi) - kPi;
      const double ratio = li[3] / lj[3];
      if (std::fabs(turn) > kPi / 18 || ratio < 2.0 / 3 || ratio > 1.5) continue;
      if (std::max(std::fabs(li[0] - lj[0]), std::fabs(li[1] - lj[1])) > 48.0 * std::max(li[3], lj[3])) continue;
      if (!(DescriptorSimilarity((*f.descriptors)[i], (*f.descriptors)[j]) > ct)) continue;
      for (int k = 0; k < i; ++k) {
        if (label[k] == M) label[k] = L;
      }
      label[i] = L;
    }
  }
  return label;
}

std::vector<int> NaiveRows(const FeatureData& f, double ct, double ct_scale) {
  // Renames in the other direction: a cluster that i meets takes the label i, so it ends with its
  // highest index.
  const int n = f.count;
  std::vector<int> label(n);
  for (int i = 0; i < n; ++i) label[i] = i;
  for (int i = 1; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      const int L = label[j];
      if (L == i) continue;
      const float *li = (*f.locations)[i], *lj = (*f.locations)[j];
      const double ratio = li[3] / lj[3];
      if (ratio < 1 / ct_scale || ratio > ct_scale) continue;
      if (std::fabs(li[1] - lj[1]) > std::fmax(3.0, 0.005 * std::fabs(li[0] - lj[0]))) continue;
      if (!(DescriptorSimilarity((*f.descriptors)[i], (*f.descriptors)[j]) > ct)) continue;
      for (int k = 0; k < i; ++k) {
        if (label[k] == L) label[k] = i;
      }
    }
  }
  return label;
}

TEST(FeatureClustering, UnionFindEqualsTheRelabelling) {
  std::vector<std::vector<uint8_t>> prototypes;
  for (uint32_t s = 0; s < 4; ++s) prototypes.push_back(RandomDescriptor(100 + s));
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    platform::SeedRand15(seed);
    std::vector<FeatureRow> rows;
    for (int i = 0; i < 300; ++i) {
      // Rows lie 4 apart and x differs by less than 400, so the tolerance stays at 3 and different
      // rows do not merge. Orientations step by 0.1 radians: one step is within pi / 18, about
      // 0.175, two are not.
      const float x = platform::Rand15() % 400, y = static_cast<float>(platform::Rand15() % 12) * 4;
      const float scale = 1.5f + (platform::Rand15() % 10) * 0.2f;
      const float o = static_cast<float>((platform::Rand15() % 8) * 0.1);
      rows.push_back(Row(x, y, prototypes[platform::Rand15() % 4], scale, o));
    }
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    SetFeatures(*a.original_image, 400, 400, rows);
    SetFeatures(*a.rectified_image, 400, 400, rows);
    a.ClusterPhotoFeatures();
    EXPECT_EQ(a.photo_labels, NaivePhoto(*a.original_image, manager.settings.ct.load()));
    a.ClusterRectifiedFeatures(a.row_labels, 0, 1);
    EXPECT_EQ(a.row_labels, NaiveRows(*a.rectified_image, manager.settings.ct.load(), manager.settings.ct_scale.load()));
  }
}

}  // namespace
}  // namespace marovane
