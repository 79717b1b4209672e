#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/rep/testing/whole_repetition.h"

namespace marovane {
namespace {

// A repetition of E elements over a grid whose rows have the profile.
void SetUpGrid(RepetitionAnalyzer& a, int E, const std::vector<float>& profile) {
  auto g = std::make_unique<RepetitionGrid>();
  g->rows = static_cast<int>(profile.size());
  g->columns = E * 8 + 1;
  g->period = 8;
  g->element_count = E;
  g->first_row = 0;
  g->last_row = g->rows;
  g->step_x = g->step_y = 10;
  g->row_profile = profile;
  Repetition r;
  r.interval = 80;
  r.last_index = 2 * (E - 1);
  for (int i = 0; i < E; ++i) r.AppendElement(100 + 80.0f * i, 1, 0);
  r.top = 0;
  r.bottom = 10.0f * g->rows - 5;
  r.grid = g.get();
  a.grids.push_back(std::move(g));
  a.repetitions.push_back(r);
}

std::vector<float> Profile(std::initializer_list<std::pair<int, float>> runs) {
  std::vector<float> p;
  for (const auto& run : runs) p.insert(p.end(), static_cast<size_t>(run.first), run.second);
  return p;
}

TEST(ElementSegmentation, GroupsByGaps) {
  const std::vector<float> two_gaps = Profile({{10, 2}, {5, 0.5f}, {10, 2}, {5, 0.5f}, {10, 2}});
  struct Case {
    int elements, seg_enable;
    std::vector<float> profile;
    size_t groups;
    int state;
  };
  const Case cases[] = {
      {4, 1, std::vector<float>(40, 2.0f), 0, 0},  // four elements, no gap: no groups
      {6, 1, std::vector<float>(40, 2.0f), 0, 0},  // no gap and no column split: the group goes
      {6, 1, two_gaps, 3, 2},                      // split at both gaps
      {6, 0, two_gaps, 2, 2},                      // one split, the parts only trimmed
  };
  for (const Case& c : cases) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    manager.settings.seg_enable.store(c.seg_enable);
    SetUpGrid(a, c.elements, c.profile);
    LogLines log;
    a.SegmentElements(0);
    const Repetition& r = a.repetitions[0];
    EXPECT_EQ(r.element_groups.size(), c.groups) << c.elements << " " << c.seg_enable;
    EXPECT_EQ(r.group_state, c.state) << c.elements << " " << c.seg_enable;
    if (c.groups >= 2) {
      EXPECT_TRUE(log.Has("Found gap [10-15] in [0-40]"));
      EXPECT_FLOAT_EQ(r.element_groups[0].row_bounds[1], 95);
      EXPECT_FLOAT_EQ(r.element_groups[1].row_bounds[0], 145);
      for (size_t i = 0; i < r.element_groups.size(); ++i) EXPECT_EQ(r.element_groups[i].level, static_cast<int>(i));
    }
  }
}

TEST(ElementSegmentation, AShortUpperPartTrimsFromTheTop) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetUpGrid(a, 6, Profile({{2, 2}, {5, 0.5f}, {30, 2}}));
  LogLines log;
  int f = 0, l = 37;
  EXPECT_EQ(a.AdjustGapRange(a.repetitions[0], &f, &l, -1), 0);
  // The first row kept is the gap's exclusive end.
  EXPECT_TRUE(log.Has("Range adjustment G [0, 37] -> [7, 37]"));
  EXPECT_EQ(a.repetitions[0].grid->first_row, 7);
  EXPECT_FLOAT_EQ(a.repetitions[0].top, 65);
}

// Below row 24 the elements on either side of gap 2 stop matching each
// other (another element begins): a column split there.
TEST(ElementSegmentation, ColumnSplitAtABreakingGap) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetUpGrid(a, 6, std::vector<float>(40, 2.0f));
  RepetitionGrid& g = *a.repetitions[0].grid;
  g.occupancy.assign(static_cast<size_t>(g.rows * g.columns), 1);
  g.next_period_similarity.Allocate(g.columns - 8, g.rows);
  for (int r = 0; r < g.rows; ++r) {
    for (int c = 0; c < g.columns - 8; ++c) g.next_period_similarity[r][c] = (r >= 24 && c >= 16 && c < 24) ? 0.0f : 0.9f;
  }
  LogLines log;
  a.SegmentElements(0);
  const Repetition& rep = a.repetitions[0];
  EXPECT_TRUE(log.Has("SegX at col 2 ["));
  ASSERT_EQ(rep.element_groups.size(), 3u);
  EXPECT_EQ(rep.group_state, 3);
  EXPECT_EQ(rep.element_groups[1].end_mark, -1);
  EXPECT_EQ(rep.element_groups[1].group_elements, 3);
  EXPECT_EQ(rep.element_groups[2].end_mark, 1);
  EXPECT_EQ(rep.element_groups[2].group_elements, 3);
  EXPECT_EQ(rep.element_groups[1].boundaries.size(), 4u);
  EXPECT_FLOAT_EQ(rep.element_groups[0].row_bounds[1], rep.element_groups[1].row_bounds[0]);
}

// A vertical grid of 40-pixel floors from edge row `first` to row 8: a top
// group only when the wall above the first floor line is more than two
// floor steps high, a bottom group likewise below the last.
TEST(ElementSegmentation, GroupsAboveAndBelowTheFloorsNeedTwoFloorSteps) {
  struct Case {
    int first, last;  // floor edge rows of the vertical grid
    bool top, bottom;
  };
  // Lines at (row + 0.5) x 40: 60 and 100 against top 0 (f = 80); 340 and
  // 300 against bottom 395.
  const Case cases[] = {{1, 8, false, false}, {2, 8, true, false}, {1, 7, false, true}, {2, 7, true, true}};
  for (const Case& c : cases) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    SetUpGrid(a, 4, std::vector<float>(40, 2.0f));
    auto s = std::make_unique<RepetitionGrid>();
    s->grid_kind = 0;
    s->step_x = s->step_y = 40;
    s->row_edges_a = {c.first, 4, c.last};
    a.repetitions[0].second_grid = s.get();
    a.grids.push_back(std::move(s));
    a.SegmentElements(0);
    const Repetition& r = a.repetitions[0];
    EXPECT_EQ(r.group_state, 1);
    ASSERT_EQ(r.element_groups.size(), 1u + c.top + c.bottom) << c.first << " " << c.last;
    const ElementGroup& middle = r.element_groups[c.top ? 1 : 0];
    EXPECT_EQ(middle.floors, 2);
    EXPECT_EQ(middle.level, c.top ? 1 : 0);
    EXPECT_EQ(middle.row_bounds.size(), 3u);
    if (c.top) {
      EXPECT_FLOAT_EQ(r.element_groups[0].row_bounds.back(), 100);
    }
    if (c.bottom) {
      EXPECT_FLOAT_EQ(r.element_groups.back().row_bounds.front(), 300);
    }
  }
}

// Gap 1 breaks over twelve rows near the top (too high to split the group),
// gap 3 over the last `breaks` rows: only a run longer than seven rows
// splits; a shorter one leaves no run reaching the bottom and the group goes.
TEST(ElementSegmentation, AShortBreakRunAtTheBottomDoesNotSplit) {
  struct Case {
    int breaks;
    bool split;
  };
  for (const Case& c : {Case{4, false}, Case{7, false}, Case{8, true}}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    SetUpGrid(a, 6, std::vector<float>(40, 2.0f));
    RepetitionGrid& g = *a.repetitions[0].grid;
    g.occupancy.assign(static_cast<size_t>(g.rows * g.columns), 1);
    g.next_period_similarity.Allocate(g.columns - 8, g.rows);
    for (int r = 0; r < g.rows; ++r) {
      for (int col = 0; col < g.columns - 8; ++col) {
        const bool top = r >= 4 && r < 18 && col >= 8 && col < 16;
        const bool bottom = r >= 39 - c.breaks && col >= 24 && col < 32;  // scoring eats one row
        g.next_period_similarity[r][col] = top || bottom ? 0.0f : 0.9f;
      }
    }
    LogLines log;
    a.SegmentElements(0);
    int bottom_breaks = 0;
    for (int r = 0; r < g.rows; ++r) bottom_breaks += r >= 20 && g.CellScore(r, 3) < -0.2f;
    ASSERT_EQ(bottom_breaks, c.breaks);
    const Repetition& rep = a.repetitions[0];
    EXPECT_EQ(log.Has("SegX at col 3 [32 - 39] [8]"), c.split) << c.breaks;
    EXPECT_EQ(rep.element_groups.size(), c.split ? 4u : 0u) << c.breaks;
  }
}

// Features of the rectified image in one column cluster, pairs one above
// the other: (x, upper y, lower y).
void SetFeatures(RepetitionAnalyzer& a, int height, const std::vector<std::array<float, 3>>& pairs) {
  a.rectified_image->SetSize(400, height);
  FeatureData& f = *a.rectified_image;
  ASSERT_TRUE(f.Resize(static_cast<int>(2 * pairs.size()), 5, 128));
  for (size_t i = 0; i < pairs.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      float* l = (*f.locations)[static_cast<int>(2 * i) + k];
      l[0] = pairs[i][0];
      l[1] = pairs[i][1 + k];
      l[2] = 0;
      l[3] = 2;
      l[4] = 0;
      std::memset((*f.descriptors)[static_cast<int>(2 * i) + k], 30, 128);
    }
  }
  a.column_labels.assign(static_cast<size_t>(f.count), 0);
  a.merged_column_labels.assign(static_cast<size_t>(f.count), 0);
  a.column_neighbour_distance.assign(static_cast<size_t>(f.count), FLT_MAX);
  IntervalCandidate c;
  c.interval = 80;
  c.support = 4;
  a.interval_candidates = {c};
  Repetition r;
  r.candidate_index = 0;
  r.interval = 80;
  r.last_index = 2;
  r.AppendElement(100, 1, 0);
  r.AppendElement(140, 1, 0);
  r.AppendElement(180, 1, 0);
  r.top = 0;
  r.bottom = 150;
  a.repetitions = {r};
}

TEST(VerticalRepetition, VotersLeftoversAndRecords) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  // One pair 100 apart, four 104 apart: the peak at 100 has one voter.
  SetFeatures(a, 300, {{{100, 20, 120}}, {{110, 20, 124}}, {{120, 20, 124}}, {{130, 20, 124}}, {{140, 20, 124}}});
  LogLines log;
  a.ComputeVerticalRepetition();
  EXPECT_TRUE(log.Has("Strongest vertical interval : 100.0 [1/5][H4]"));
  ASSERT_EQ(a.interval_candidates.size(), 3u);  // the vertical record and the leftovers
  EXPECT_EQ(a.interval_candidates[1].kind, 1);
  EXPECT_EQ(a.interval_candidates[1].members.size(), 2u);
  EXPECT_EQ(a.interval_candidates[2].members.size(), 8u);
  EXPECT_EQ(a.interval_candidates[0].vertical_interval, 0.0f);
  EXPECT_EQ(a.repetitions[0].vertical_interval, 0.0f);
  EXPECT_EQ(a.repetitions[0].vertical_candidate_index, -1);
  // A second tail replaces the vertical records instead of adding to them.
  a.ComputeVerticalRepetition();
  EXPECT_EQ(a.interval_candidates.size(), 3u);
  // Five voters at 104: the candidate and its repetition take the interval.
  SetFeatures(a, 300, {{{100, 20, 124}}, {{110, 20, 124}}, {{120, 20, 124}}, {{130, 20, 124}}, {{140, 20, 124}}});
  a.ComputeVerticalRepetition();
  EXPECT_NEAR(a.repetitions[0].vertical_interval, 104, 1e-3);
  EXPECT_EQ(a.repetitions[0].vertical_candidate_index, 1);
  EXPECT_EQ(a.interval_candidates.size(), 2u);
  // An image under 42 rows: no vertical interval, no pairs.
  SetFeatures(a, 40, {{{100, 2, 35}}, {{110, 2, 35}}, {{120, 2, 35}}});
  log.Reset();
  a.ComputeVerticalRepetition();
  EXPECT_TRUE(log.Has("Vertical feature matches: 0 "));
  EXPECT_EQ(a.interval_candidates.size(), 1u);
  EXPECT_EQ(a.repetitions[0].vertical_interval, 0.0f);
}

// Seven pairs 45 apart vote only when the peak lies above a quarter of the
// horizontal interval; pairs closer than 30 never vote, nor pairs 2 to 5
// times a feature's nearest column neighbour apart.
TEST(VerticalRepetition, ThePeakMustExceedAQuarterOfTheInterval) {
  struct Case {
    float dy, interval, gap;
    const char* line;
  };
  const Case cases[] = {{45, 160, 0, "Strongest vertical interval : 45.0 [7/7][H4]"},
                        {45, 200, 0, "Vertical feature matches: 7 "},
                        {25, 80, 0, "Vertical feature matches: 0 "},
                        {100, 80, 25, "Vertical feature matches: 0 "},  // four neighbour gaps
                        {100, 80, 30, "Strongest vertical interval : 100.0 [7/7][H4]"}};
  for (const Case& c : cases) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    std::vector<std::array<float, 3>> pairs;
    for (int i = 0; i < 7; ++i) pairs.push_back({100.0f + 10 * i, 20, 20 + c.dy});
    SetFeatures(a, 300, pairs);
    a.interval_candidates[0].interval = c.interval;
    if (c.gap > 0) a.column_neighbour_distance.assign(a.column_neighbour_distance.size(), c.gap);
    LogLines log;
    a.ComputeVerticalRepetition();
    EXPECT_TRUE(log.Has(c.line)) << log.text();
  }
}

// A vertical grid only over rows spanning 1.25 vertical periods or more:
// N periods rounded up, samples V / 8 apart, two above the repetition.
TEST(VerticalRows, AGridNeedsOneAndAQuarterPeriods) {
  struct Case {
    float bottom;
    bool grid;
  };
  for (const Case& c : {Case{120, false}, Case{125, true}, Case{230, true}}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.rectified_image->SetSize(800, 600);
    Repetition r = WholeRepetition(4, 80, 100, 0, c.bottom);
    r.vertical_interval = 100;
    a.repetitions = {r};
    LogLines log;  // no detector: the samples stay blank
    a.ParseVerticalRepetition();
    const RepetitionGrid* g = a.repetitions[0].second_grid;
    ASSERT_EQ(g != nullptr, c.grid) << c.bottom;
    if (!g) continue;
    EXPECT_EQ(g->grid_kind, 0);
    EXPECT_FLOAT_EQ(g->step_y, 12.5f);
    EXPECT_EQ(g->rows, 26);  // 320 / 12.5, rounded
    EXPECT_EQ(g->columns, static_cast<int>(std::floor(c.bottom / 12.5f)) + 5);
    EXPECT_FLOAT_EQ(g->grid_top, -25);
  }
}

TEST(VerticalRows, CountsAndBoundaries) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid g;
  g.period = 8;
  g.first_column = 2;
  // 4 + 8 x 3 + 4 rows, all repeating: three periods.
  g.row_profile.assign(36, 2.0f);
  g.last_column = 34;
  LogLines log;
  a.CountVerticalRows(g, 3);
  EXPECT_TRUE(log.Has("Vertical rows of x2 :  16"));
  EXPECT_TRUE(log.Has("Vertical rows of x3 :  24"));
  EXPECT_EQ(g.row_edges_a, (std::vector<int>{10, 18, 26, 34}));
  // Too few repeating rows in the best two-period window: no boundaries.
  RepetitionGrid weak;
  weak.period = 8;
  weak.first_column = 2;
  weak.last_column = 34;
  weak.row_profile.assign(36, 0.5f);
  for (int i = 10; i < 15; ++i) weak.row_profile[static_cast<size_t>(i)] = 2;
  log.Reset();
  a.CountVerticalRows(weak, 3);
  EXPECT_TRUE(log.Has("Vertical rows of x2 strongest: 5 "));
  EXPECT_TRUE(weak.row_edges_a.empty());
  // Three periods of 6, 6 and 5 strong rows: 12 over two periods, 17 over
  // three; five more rows than two periods' count take the third period.
  RepetitionGrid uneven;
  uneven.period = 8;
  for (const char* q = "WWWWSSSSSSWWSSSSSSWWSSSSSWWWWWWW"; *q; ++q) {
    uneven.row_profile.push_back(*q == 'S' ? 2.0f : 0.5f);
  }
  uneven.first_column = 2;
  uneven.last_column = static_cast<int>(uneven.row_profile.size()) - 2;
  log.Reset();
  a.CountVerticalRows(uneven, 3);
  EXPECT_TRUE(log.Has("Vertical rows of x2 :  12")) << log.text();
  EXPECT_TRUE(log.Has("Vertical rows of x3 :  17[17]")) << log.text();
  // Boundaries a period apart from the row before the window's start.
  EXPECT_EQ(uneven.row_edges_a, (std::vector<int>{1, 9, 17, 25}));
}

}  // namespace
}  // namespace marovane
