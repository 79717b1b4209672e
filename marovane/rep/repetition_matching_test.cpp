/*
 * Checks the path from rectified features to an exported image pair, first on small hand-made
 * scenes and then on a rendered facade. The small scenes place features with chosen descriptors,
 * build the element feature sets, run the matching and compare log lines, match lists and offsets
 * with values that can be worked out by hand. The last test runs the whole analysis on two
 * photographs of one wall and judges the matches by mapping both sides back to facade coordinates.
 * In each scene the repetitions and features must be in place before the element feature sets are
 * built, and those before matching.
 */
#include "marovane/rep/repetition_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/feature_rows.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/rep/testing/shifted_copy.h"
#include "marovane/rep/testing/whole_repetition.h"

namespace marovane {
namespace {

// Descriptor k: eight bins of its own, length about 512; two different ones
// have similarity 0.
std::vector<uint8_t> Peaked(uint32_t k) {
  // The bins wrap at 128, so descriptor k + 16 would repeat descriptor k; the numbers used here
  // stay below 16. Eight bins of 181 give a length of sqrt(8) * 181, about 511.9.
  std::vector<uint8_t> d(128, 0);
  for (int i = 0; i < 8; ++i) d[(8 * k + i) % 128] = 181;
  return d;
}

FeatureRow Row(float x, float y, uint32_t k) { return FeatureRow{x, y, 2, 0, Peaked(k)}; }

// Half of descriptor 1's bins and half of descriptor 2's: similarity 0.5
// with either.
FeatureRow HalfRow(float x, float y) {
  std::vector<uint8_t> d = Peaked(1);
  // Descriptor 1 fills bins 8 to 15 and descriptor 2 bins 16 to 23. The loop clears 12 to 15 and
  // sets 20 to 23, which leaves four bins in common with each.
  for (int i = 4; i < 8; ++i) d[8 + i] = 0, d[16 + i] = 181;
  return FeatureRow{x, y, 2, 0, d};
}

TEST(ElementFeatures, GroupsFoldedIntoTheMiddleElement) {
  // Five elements of 100 px from x = 0: the middle one is [200, 300].
  struct Case {
    const char* what;
    std::vector<FeatureRow> rows;
    // Expected number of copies in each group, in group order; empty when no group may form.
    std::vector<int> group_sizes;
    // Expected mean x of each group after its copies are moved by whole intervals to the middle
    // element. Copies at 30, 131 and 228 become 230, 231 and 228, mean 229.667. Copies at 199 and
    // 301 become 299 and 301, mean 300, so a group may straddle the element's edge.
    std::vector<float> folded_x;
  } cases[] = {
      {"copies in three elements", {Row(30, 50, 1), Row(131, 52, 1), Row(228, 49, 1)}, {3}, {229.666f}},
      {"copies across an element boundary", {Row(199, 50, 1), Row(301, 50, 1)}, {2}, {300}},
      {"a copy 2.95 elements on: the nearest whole shift", {Row(30, 50, 1), Row(325, 50, 1)}, {2}, {227.5f}},
      {"one element only", {Row(30, 50, 1), Row(36, 50, 1)}, {}, {}},
      {"dissimilar copies", {Row(30, 50, 1), Row(130, 50, 2)}, {}, {}},
      {"copies of similarity 0.5, below ct_floor", {Row(30, 50, 1), HalfRow(130, 50)}, {}, {}},
      {"more than a tenth of an element apart", {Row(30, 50, 1), Row(141, 50, 1), Row(230, 61, 1)}, {}, {}},
      {"outside the rectangle", {Row(530, 50, 1), Row(630, 50, 1), Row(30, 250, 1), Row(130, 250, 1)}, {}, {}},
      {"two groups, the second from a later feature",
       {Row(30, 50, 1), Row(60, 50, 3), Row(130, 50, 1), Row(160, 50, 3), Row(260, 50, 3)},
       {2, 3},
       {230, 260}},
      {"a featureless rectangle", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.repetitions = {WholeRepetition(5, 100, 0, 0, 200)};
    SetFeatures(*a.rectified_image, 700, 300, c.rows);
    a.BuildElementFeatureSets(true);
    ASSERT_EQ(a.rep_rectangles.size(), 1u);
    ASSERT_EQ(a.element_features.size(), 1u);
    const ElementFeatureSet& set = a.element_features[0];
    EXPECT_FLOAT_EQ(set.element_interval, 100);
    ASSERT_EQ(set.group_count, static_cast<int>(c.group_sizes.size()));
    // The extra entry closes the last group, so the array has one entry even when there are no
    // groups.
    ASSERT_EQ(set.group_starts.size(), c.group_sizes.size() + 1);
    for (size_t g = 0; g < c.group_sizes.size(); ++g) {
      EXPECT_EQ(set.group_starts[g + 1] - set.group_starts[g], c.group_sizes[g]);
    }
    // Only features that belong to a group are kept, so the count equals the number of member
    // indices.
    EXPECT_EQ(a.rep_feature_data.count, static_cast<int>(set.member_indices.size()));
    FeatureData folded;
    std::vector<int> rectangles;
    // The return value is 1 in each case, also where no group formed and folded is empty.
    EXPECT_EQ(a.BuildElementFeatures(folded, rectangles), 1);
    ASSERT_EQ(folded.count, set.group_count);
    for (int g = 0; g < folded.count; ++g) {
      EXPECT_NEAR((*folded.locations)[g][0], c.folded_x[g], 1e-3);
      EXPECT_EQ(rectangles[g], 0);
    }
  }
}

TEST(ElementFeatures, OutOfRangeMembersCountAsNone) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.repetitions = {WholeRepetition(5, 100, 0, 0, 200)};
  SetFeatures(*a.rectified_image, 700, 300, {Row(30, 50, 1), Row(130, 50, 1)});
  a.BuildElementFeatureSets(true);
  ASSERT_EQ(a.element_features[0].group_count, 1);
  // Neither index names one of the two features, and the end of 5 below overruns this array of
  // two. The group must still give one element feature, left at x = 0, so that later group numbers
  // would not move.
  a.element_features[0].member_indices = {-1, 99};
  a.element_features[0].group_starts = {0, 5};
  FeatureData folded;
  std::vector<int> rectangles;
  a.BuildElementFeatures(folded, rectangles);
  ASSERT_EQ(folded.count, 1);
  EXPECT_EQ((*folded.locations)[0][0], 0);
}

TEST(RepetitionMatching, OffsetsRoundHalvesAwayFromZero) {
  // Covers halves on both sides of zero, values just off a half, and the two kinds of input that
  // must give 0: NaN and a number too large for int.
  const std::pair<double, int> cases[] = {{-1.5, -2}, {1.5, 2},   {-0.5, -1}, {0.49, 0},
                                          {-2.5, -3}, {2.51, 3},  {std::nan(""), 0}, {1e12, 0}};
  for (const auto& c : cases) EXPECT_EQ(RoundElementOffset(c.first), c.second) << c.first;
}

// P: five elements of 100 px; C: the same facade 1.25 times larger with six
// elements. Each has three feature groups at distinct heights; C's third
// group may lie `shift` px off to the right.
struct MatchScene {
  // The manager must be declared before C, because members are initialized in this order and C
  // refers to the manager's current analyzer. P can be set only in the constructor, once the
  // previous analyzer exists.
  RepetitionManager manager;
  RepetitionAnalyzer& C = *manager.current();
  RepetitionAnalyzer* P = nullptr;

  explicit MatchScene(float row_step, float shift = 0) {
    manager.previous_analyzer = std::make_unique<RepetitionAnalyzer>(&manager, nullptr);
    P = manager.previous();
    std::vector<FeatureRow> p_rows, c_rows;
    for (int g = 0; g < 3; ++g) {
      // Groups are 20 px apart in x, well beyond a tenth of an element, and each has its own
      // descriptor, so they stay separate and match only their counterpart.
      const float x = 10 + 20.0f * g, y = 50 + row_step * g;
      for (int k = 0; k < 5; ++k) p_rows.push_back(Row(x + 100 * k, y, 10 + g));
      // Positions and the period are scaled by 1.25, and y also moves by 7 px. Only the third
      // group takes the shift, so the first two always agree on one horizontal model.
      for (int k = 0; k < 6; ++k) c_rows.push_back(Row(1.25f * x + 125 * k + (g == 2 ? shift : 0), 1.25f * y + 7, 10 + g));
    }
    P->original_image->SetPath("/photos/p.jpg");
    C.original_image->SetPath("/photos/c.jpg");
    P->repetitions = {WholeRepetition(5, 100, 0, 0, 300)};
    C.repetitions = {WholeRepetition(6, 125, 0, 0, 400)};
    SetFeatures(*P->rectified_image, 600, 400, p_rows);
    SetFeatures(*C.rectified_image, 800, 500, c_rows);
    // Needs the repetitions and the rectified features set above, for both analyzers.
    P->BuildElementFeatureSets(true);
    C.BuildElementFeatureSets(true);
  }
};

TEST(RepetitionMatching, ModelsOfTwoScaledRepetitions) {
  struct Case {
    const char* what;
    // The row step decides whether a vertical model exists: at 1.4 px the outer rows of P are only
    // 2.8 px apart, under the 3 px a pair needs. The shift tests the horizontal tolerance of 3.75
    // px: 3.4 passes and 5 does not.
    float row_step, shift;
    // The figures are the matches left after the vertical model, those left after the horizontal
    // model, and the putative ones.
    const char* initial;
    int finals;
    const char* final_line;
  } cases[] = {
      {"rows 40 px apart", 40, 0, "3 initial inliers out of  [3/3]\r\n", 3, "3 final inliers and 15 extended inliers\r\n"},
      // No pair of matches is 3 px apart in y: no vertical model.
      {"rows 1.4 px apart", 1.4f, 0, "0 initial inliers out of  [3/3]\r\n", 0, ""},
      // The scale is 1.25: a match holds within 3 x 1.25 px of the model's
      // period grid (0.005 of the period, 0.6 px, is less).
      {"one group 3.4 px off", 40, 3.4f, "3 initial inliers out of  [3/3]\r\n", 3,
       "3 final inliers and 15 extended inliers\r\n"},
      {"one group 5 px off", 40, 5, "2 initial inliers out of  [2/3]\r\n", 2, "2 final inliers and 10 extended inliers\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MatchScene s(c.row_step, c.shift);
    LogLines log;
    s.manager.MatchRepetitions();
    EXPECT_TRUE(log.Has("3 matches out of [3|3] from [0|0]\r\n"));
    EXPECT_TRUE(log.Has(c.initial));
    // Descriptors alone decide the putative matches, so they are the same in all cases, whatever
    // the shift.
    EXPECT_EQ(s.manager.putative_matches, (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
    ASSERT_EQ(s.manager.final_matches.size(), static_cast<size_t>(c.finals));
    ASSERT_EQ(s.manager.match_offsets.size(), static_cast<size_t>(c.finals));
    if (c.finals == 0) continue;
    // Both full-width: every overlapping shift counts, the first of the
    // equal scores (z = -1) wins; five elements overlap for each match.
    EXPECT_TRUE(log.Has(c.final_line));
    // P covers elements [-2, 2] and C covers [-3, 2]. Shifts -1 and 0 both give five common
    // elements, so -1 wins, and (0 + 1) * 100 is the offset. The final line counts five for each
    // match, 15 for three.
    for (float offset : s.manager.match_offsets) EXPECT_FLOAT_EQ(offset, 100);
  }
  // Without a previous analyzer, or with one lacking repetitions: nothing.
  MatchScene s(40);
  s.P->repetitions.clear();
  LogLines log;
  // A marker that must survive: the early return comes before the lists are cleared.
  s.manager.putative_matches = {{5, 5}};
  s.manager.MatchRepetitions();
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(s.manager.putative_matches.size(), 1u);
}

TEST(RepetitionMatching, TheExportShiftsEachFeatureOnce) {
  MatchScene s(40);
  s.manager.MatchRepetitions();
  ASSERT_EQ(s.manager.final_matches.size(), 3u);
  // Feature 0 of P named twice: only its first offset moves it.
  s.manager.final_matches.push_back({0, 1});
  // The fourth offset belongs to the repeated feature 0; if it were applied too, that feature
  // would move by 800 instead of 100.
  s.manager.match_offsets = {100, 30, 50, 700};
  BasicImage first(nullptr, false, true), second(nullptr, false, true);
  ImagePair pair(&first, &second);
  // Old values that the export must replace: the inlier count becomes the number of final matches,
  // 4 with the repeated one, and the focal length goes back to 0.
  pair.geometry.fInliers = 50;
  pair.geometry.focal1 = 800;
  FeatureData folded;
  std::vector<int> rectangles;
  s.P->BuildElementFeatures(folded, rectangles);
  s.manager.ExportMatchesToPair(&pair, true, true);
  ASSERT_EQ(first.count, 3);
  ASSERT_EQ(second.count, 3);
  EXPECT_EQ(pair.putativeCount, 3);
  EXPECT_EQ(pair.geometry.fInliers, 4);
  EXPECT_EQ(pair.geometry.focal1, 0);
  EXPECT_EQ(pair.geometry.reprojectionError, 100.0f);
  const float shifts[] = {100, 30, 50};
  // The export was asked for rectified coordinates, so its locations compare directly with the
  // folded ones plus the offset.
  for (int f = 0; f < 3; ++f) EXPECT_FLOAT_EQ((*first.locations)[f][0], (*folded.locations)[f][0] + shifts[f]);
  EXPECT_EQ(first.PhotoINFO::width, 600);
  // Without matches: every member feature, unshifted, and no inliers.
  s.manager.ExportMatchesToPair(&pair, false, true);
  EXPECT_EQ(first.count, s.P->rep_feature_data.count);
  EXPECT_EQ(second.count, s.C.rep_feature_data.count);
  EXPECT_EQ(pair.geometry.fInliers, 0);
}

}  // namespace
}  // namespace marovane

namespace marovane {
namespace {

// Facade coordinates of a rectified point of an analyzer whose photo is
// photo_from_facade of the facade.
void ToFacade(const RepetitionAnalyzer& a, const std::array<double, 9>& photo_from_facade, double x, double y,
              double* X, double* Y) {
  // Goes through the photograph: rectify_h takes the rectified point to the photo, and the inverse
  // of photo_from_facade takes it on to the wall.
  std::array<double, 9> H;
  std::copy(a.rectify_h, a.rectify_h + 9, H.begin());
  double u, v;
  facade::Apply(H, x, y, &u, &v);
  facade::Apply(facade::Inverse(photo_from_facade), u, v, X, Y);
}

TEST(RepetitionMatching, WarpedFacadeAgainstAShiftedRescaledCopy) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  AnalyzerFixture f;
  const facade::WarpedFacade fach = facade::MakeWarpedFacade(wall, 1024, 768);
  ASSERT_TRUE(f.Open(fach.photo, "fach", 0));
  // Seeding before the analysis makes its random choices repeatable; the copy is analyzed from the
  // same seed.
  platform::SeedRand15(1);
  f.analyzer.RunAnalysis();
  ASSERT_FALSE(f.analyzer.repetitions.empty());
  // Every group holds copies from two elements or more.
  int groups = 0;
  for (size_t j = 0; j < f.analyzer.element_features.size(); ++j) {
    const ElementFeatureSet& set = f.analyzer.element_features[j];
    const RepRectangle& R = f.analyzer.rep_rectangles[j];
    const float g = (R.right - R.left) / R.element_count;
    groups += set.group_count;
    for (int k = 0; k < set.group_count; ++k) {
      std::vector<int> elements;
      for (int m = set.group_starts[k]; m < set.group_starts[k + 1]; ++m) {
        const float x = (*f.analyzer.rep_feature_data.locations)[set.member_indices[m]][0];
        elements.push_back(static_cast<int>((x - R.left) / g));
      }
      std::sort(elements.begin(), elements.end());
      // After sorting, equal ends would mean that all copies lie in a single element.
      EXPECT_NE(elements.front(), elements.back());
    }
  }
  EXPECT_GT(groups, 5);
  // A save and load gives the same element features back.
  const int members = f.analyzer.rep_feature_data.count;
  // Loading must rebuild the groups and member features, so both counts are compared with those
  // from before the save.
  ASSERT_GT(f.analyzer.SaveRepetitionFile(0), 0);
  ASSERT_TRUE(f.analyzer.LoadRepetitionFile(0));
  int loaded_groups = 0;
  for (const ElementFeatureSet& set : f.analyzer.element_features) loaded_groups += set.group_count;
  EXPECT_EQ(loaded_groups, groups);
  EXPECT_EQ(f.analyzer.rep_feature_data.count, members);
  std::printf("FAC-H: %zu rectangles, %d element groups, %d member features of %d rectified\n",
              f.analyzer.rep_rectangles.size(), groups, f.analyzer.rep_feature_data.count, f.analyzer.rectified_image->count);

  const facade::ShiftedCopy shifted = facade::MakeShiftedCopy(wall, fach, 1024, 768);
  const facade::Photo& copy = shifted.photo;
  const std::array<double, 9>& hc = shifted.h;
  // The analyzed photograph becomes the previous one and a new analyzer takes its place;
  // f.analyzer is still used as P below.
  f.manager.previous_analyzer = std::move(f.manager.current_analyzer);
  f.manager.current_analyzer = std::make_unique<RepetitionAnalyzer>(&f.manager, nullptr);
  RepetitionAnalyzer& C = *f.manager.current();
  ASSERT_TRUE(facade::WritePhoto(copy, f.folder.path() + "copy", 0));
  C.SetImagePath((f.folder.path() + "copy.ppm").c_str());
  platform::SeedRand15(1);
  C.RunAnalysis();
  ASSERT_FALSE(C.repetitions.empty());
  LogLines log;
  f.manager.MatchRepetitions();
  const auto& finals = f.manager.final_matches;
  std::printf("copy: %d element groups; %zu putative, %zu final matches\n", C.element_features.empty() ? 0 : C.element_features[0].group_count,
              f.manager.putative_matches.size(), finals.size());
  // With too few matches the window check below would prove little.
  ASSERT_GE(finals.size(), 3u);
  // Each P feature moved by its offset lies on the facade window of its
  // partner (the copy's facade coordinates undo its shift).
  FeatureData fp, fc;
  std::vector<int> rp, rc;
  f.analyzer.BuildElementFeatures(fp, rp);
  C.BuildElementFeatures(fc, rc);
  int same_window = 0;
  for (size_t k = 0; k < finals.size(); ++k) {
    const float* a = (*fp.locations)[finals[k].first];
    const float* b = (*fc.locations)[finals[k].second];
    double Xa, Ya, Xb, Yb;
    // The offset is in rectified pixels, so it is added before the point is mapped to the facade.
    ToFacade(f.analyzer, fach.h, a[0] + f.manager.match_offsets[k], a[1], &Xa, &Ya);
    ToFacade(C, hc, b[0], b[1], &Xb, &Yb);
    // Less than half an interval apart in both directions means the two points belong to the same
    // window and not to a neighbour.
    same_window += std::fabs(Xa - Xb) < facade::kIntervalX / 2 && std::fabs(Ya - Yb) < facade::kIntervalY / 2;
  }
  EXPECT_EQ(same_window, static_cast<int>(finals.size()));
}

}  // namespace
}  // namespace marovane
