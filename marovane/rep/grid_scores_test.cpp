#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

// A descriptor that matches only itself: five bytes of 255 at slot k.
void Code(uint8_t* d, int k) {
  std::memset(d, 0, 128);
  for (int i = 0; i < 5; ++i) d[(5 * k + i) % 128] = 255;
}

// One line of n samples whose descriptors are code(codes[p]), all occupied.
void LineGrid(RepetitionGrid& g, const std::vector<int>& codes, int period, int elements) {
  const int n = static_cast<int>(codes.size());
  ASSERT_TRUE(g.Resize(n, 5, 128));
  g.rows = 1;
  g.columns = n;
  g.period = period;
  g.element_count = elements;
  g.first_row = 0;
  g.last_row = 1;
  for (int p = 0; p < n; ++p) {
    Code((*g.descriptors)[p], codes[static_cast<size_t>(p)]);
    (*g.locations)[p][2] = 1;
  }
  g.occupancy.assign(static_cast<size_t>(n), 1);
}

// A grid of one column whose row profile is given (rows of the profile).
void ProfileGrid(RepetitionGrid& g, const std::vector<float>& profile) {
  g.rows = static_cast<int>(profile.size());
  g.columns = 1;
  g.period = 8;
  g.element_count = 1;
  g.first_row = 0;
  g.last_row = g.rows;
  g.row_profile = profile;
  g.step_x = g.step_y = 10;
}

TEST(GridProfiles, ClipPeaksAndFillDips) {
  struct Case {
    std::vector<float> in, clipped, filled;
  };
  const Case cases[] = {
      {{0, 5, 0, 5, 0}, {0, 0, 0, 0, 0}, {0, 5, 5, 5, 0}},
      {{5, 0, 5}, {5, 0, 5}, {5, 5, 5}},
      {{1, 2}, {1, 2}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<float> a = c.in, b = c.in;
    ClipSinglePeaks(a);
    FillSingleDips(b);
    EXPECT_EQ(a, c.clipped);
    EXPECT_EQ(b, c.filled);
  }
}

TEST(GridProfiles, ProfileEdgesIncludingBothEnds) {
  struct Case {
    std::vector<float> profile;
    int from, to;
    std::vector<int> edges;
  };
  const Case cases[] = {
      // A rise from below low to two values at or above high: one edge at the steepest step.
      {{0.5f, 0.5f, 0.8f, 1.5f, 1.5f, 1.5f}, 0, 5, {2}},
      // A rise then a fall: both edges.
      {{0.5f, 0.5f, 1.5f, 1.5f, 1.5f, 0.5f, 0.5f}, 0, 6, {1, 4}},
      // A rise at the first step (d = 1 has no q[d - 2]) and a fall at the last (no step after it).
      {{0.5f, 1.5f, 1.5f, 1.5f, 0.5f}, 0, 4, {0, 3}},
      // The rise at the last step has no second value at high: no edge, no read past the end.
      {{0.5f, 0.5f, 0.5f, 1.5f}, 0, 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> edges = {99};
    FindProfileEdges(c.profile, edges, c.from, c.to, 1.0f, 1.1f, 0.7f);
    if (!c.edges.empty() && c.edges[0] <= c.from) {
      EXPECT_EQ(edges, c.edges);
    } else {
      std::vector<int> expected = {99};
      expected.insert(expected.end(), c.edges.begin(), c.edges.end());
      EXPECT_EQ(edges, expected);
    }
  }
}

TEST(GridScores, APeriodicLineScoresAboveOneAndAHalfPeriodMatchBelowZero) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid periodic;
  std::vector<int> codes;
  for (int p = 0; p < 25; ++p) codes.push_back(p % 8);
  LineGrid(periodic, codes, 8, 3);
  a.ScoreRepetitionGrid(periodic);
  for (int p = 0; p < 25; ++p) EXPECT_GT(periodic.sample_scores[static_cast<size_t>(p)], 1.0f) << p;
  ASSERT_EQ(periodic.row_profile.size(), 1u);
  EXPECT_GT(periodic.row_profile[0], 1.0f);
  // Sample 0 matches the one half a period on, not the one a period on.
  RepetitionGrid half;
  std::vector<int> h = {0, 1, 2, 3, 0, 1, 2, 3, 9};
  LineGrid(half, h, 8, 1);
  a.ScoreRepetitionGrid(half);
  EXPECT_LT(half.sample_scores[0], 0.0f);
  // Too few counted partners keep the row at 0: a row needs E P / 8 (3)
  // comparisons of occupied samples a period apart.
  struct Sparse {
    std::vector<int> occupied;
    bool profiled;
  };
  for (const Sparse& c : {Sparse{{}, false}, Sparse{{0, 8}, false}, Sparse{{0, 8, 16}, true}}) {
    RepetitionGrid sparse;
    LineGrid(sparse, codes, 8, 3);
    sparse.occupancy.assign(25, 0);
    for (int p : c.occupied) sparse.occupancy[static_cast<size_t>(p)] = 1;
    a.ScoreRepetitionGrid(sparse);
    EXPECT_EQ(sparse.row_profile[0] > 0, c.profiled) << c.occupied.size();
  }
}

// Cell scores between neighbouring elements: a gap scoring below both its
// neighbours (both positive) is marked -0.25, one below only one of them
// keeps its score.
TEST(GridScores, OnlyALocalMinimumOfTheCellScoresBreaks) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid g;
  const int E = 6, P = 8, rows = 20;
  g.rows = rows;
  g.columns = E * P + 1;
  g.period = P;
  g.element_count = E;
  g.occupancy.assign(static_cast<size_t>(rows * g.columns), 1);
  g.next_period_similarity.Allocate(g.columns - P, rows);
  // Distances 5, 20, 80, 100 and 5 across the gaps: scores 1, 0.71, 0.48,
  // 0.19 and 1; only the third inner gap is below both neighbours.
  const float gap_similarity[E - 1] = {0.99875f, 0.98f, 0.68f, 0.5f, 0.99875f};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < g.columns - P; ++c) g.next_period_similarity[r][c] = gap_similarity[std::min(c / P, E - 2)];
  }
  a.ScoreGridCells(g);
  int one_sided = 0, breaks = 0;
  for (int r = 0; r < rows; ++r) {
    for (int f = 1; f <= E - 3; ++f) {
      const float v = g.cell_scores_copy[r][f];
      const float left = g.cell_scores_copy[r][f - 1], right = g.cell_scores_copy[r][f + 1];
      const bool minimum = v != 0 && left > 0 && right > 0 && v < left && v < right;
      one_sided += !minimum && (v < left || v < right);
      breaks += minimum;
      EXPECT_FLOAT_EQ(g.cell_scores[r][f], minimum ? -0.25f : v) << r << " " << f;
    }
  }
  EXPECT_GT(one_sided, 0);
  EXPECT_GT(breaks, 0);
}

TEST(GridScores, OccupancyOfANarrowedRepetition) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid g;
  LineGrid(g, std::vector<int>(17, 0), 8, 2);
  Repetition r;
  r.narrow_level = 2;
  a.SetGridOccupancy(r, g, 0.5f);
  for (int p = 0; p < 17; ++p) {
    const int m = p % 8;
    EXPECT_EQ(g.occupancy[static_cast<size_t>(p)], (m < 2 || m > 6) ? 0 : 1) << p;
  }
  // Reads outside the grid are absent.
  EXPECT_EQ(g.Occupied(-1), 0);
  EXPECT_EQ(g.Occupied(17), 0);
  EXPECT_EQ(g.Value(17), 0.0f);
  EXPECT_EQ(g.Descriptor(17), nullptr);
}

TEST(GridRows, RunsGapsAndStrongRows) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid g;
  // No row above the threshold: 1, both ends 0.
  ProfileGrid(g, {0.5f, 0.5f, 0.5f});
  int f = 7, l = 7;
  EXPECT_EQ(a.LongestProfileRun(g, 0, 3, &f, &l, 1.0f), 1);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(l, 0);
  ProfileGrid(g, {2, 0.5f, 2, 2, 2, 0.5f, 2});
  EXPECT_EQ(a.LongestProfileRun(g, 0, 7, &f, &l, 1.0f), 3);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(l, 4);
  EXPECT_EQ(g.CountStrongRows(0, 7), 5);
  EXPECT_EQ(g.CountStrongRows(5, 2), 0);
  // Of two equally long runs the first counts.
  ProfileGrid(g, {2, 2, 0.5f, 2, 2, 0.5f});
  EXPECT_EQ(a.LongestProfileRun(g, 0, 6, &f, &l, 1.0f), 2);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(l, 1);
  // Two weak runs 4 strong rows apart merge (b = 4); 5 apart they do not.
  struct Case {
    int strong_between, first, last;
  };
  for (const Case c : {Case{4, 2, 10}, Case{5, 2, 5}}) {
    std::vector<float> p = {2, 2, 0.5f, 0.5f, 0.5f};
    p.insert(p.end(), static_cast<size_t>(c.strong_between), 2.0f);
    p.insert(p.end(), {0.5f, 2, 2});
    ProfileGrid(g, p);
    Repetition r;
    r.grid = &g;
    int first = 0, last = g.rows;
    ASSERT_GT(a.FindLongestGap(r, &first, &last), 0) << c.strong_between;
    EXPECT_EQ(first, c.first) << c.strong_between;
    EXPECT_EQ(last, c.last) << c.strong_between;
  }
  // No weak row: no gap, the range unchanged.
  ProfileGrid(g, {2, 2, 2});
  Repetition r;
  r.grid = &g;
  int first = 0, last = 3;
  EXPECT_EQ(a.FindLongestGap(r, &first, &last), -1);
  EXPECT_EQ(last, 3);
}

TEST(GridRows, RefineRowRunNeverReadsPastTheProfile) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid g;
  Repetition r;
  // Strong to both ends: the walks stop at the profile's ends.
  ProfileGrid(g, std::vector<float>(8, 2.0f));
  int f = 0, l = 8;
  EXPECT_EQ(a.RefineRowRun(r, g, &f, &l), 1);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(l, 8);
  // A short range: no run, even where strong rows go on past it.
  ProfileGrid(g, {2, 2, 2});
  f = 0;
  l = 3;
  EXPECT_EQ(a.RefineRowRun(r, g, &f, &l), 0);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(l, 3);
  ProfileGrid(g, {0.5f, 0.5f, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0.5f, 0.5f});
  f = 2;
  l = 5;
  EXPECT_EQ(a.RefineRowRun(r, g, &f, &l), 0);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(l, 5);
  // Four rows are enough to follow the strong rows to their end.
  l = 6;
  EXPECT_EQ(a.RefineRowRun(r, g, &f, &l), 1);
  EXPECT_EQ(f, 2);
  EXPECT_EQ(l, 11);
}

TEST(GridRows, SmoothingAndCubicFit) {
  float v[5] = {0, 3, 6, 0, 9};
  SmoothProfile(v, 5, 3, 1);
  EXPECT_FLOAT_EQ(v[0], 0);
  EXPECT_FLOAT_EQ(v[4], 9);
  EXPECT_FLOAT_EQ(v[1], 3);
  EXPECT_FLOAT_EQ(v[2], 3);
  EXPECT_FLOAT_EQ(v[3], 5);
  // A cubic through seven samples is fitted exactly.
  float s[7];
  for (int j = 0; j < 7; ++j) {
    const double x = j - 3.0;
    s[j] = static_cast<float>(2 - 0.5 * x + 0.25 * x * x + 0.1 * x * x * x);
  }
  double c[4];
  FitLocalPolynomial(s, 3, 0, c);
  EXPECT_NEAR(c[0], 2, 1e-4);
  EXPECT_NEAR(c[1], -0.5, 1e-4);
  EXPECT_NEAR(c[2], 0.25, 1e-4);
  EXPECT_NEAR(c[3], 0.1, 1e-4);
  const float two[2] = {1, 3};
  FitLocalPolynomial(two, 0, 1, c);
  EXPECT_DOUBLE_EQ(c[0], 2);
  EXPECT_DOUBLE_EQ(c[1], 2);
}

TEST(GridRows, AnUnsupportedGridEmptiesTheRepetition) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid g;
  LineGrid(g, std::vector<int>(17, 0), 8, 2);
  g.rows = 1;
  g.row_profile = {0.2f};
  g.step_x = g.step_y = 10;
  Repetition r;
  r.top = 50;
  r.bottom = 90;
  LogLines log;
  a.AdjustSupportRange(r, g);
  EXPECT_TRUE(log.Has("Range adjustment S[0, 1] -> [1, 0]"));
  EXPECT_EQ(r.top, r.bottom);
}

// No run of supported rows (or none long enough): the repetition's rows
// become empty, which makes its verification fail.
// Supported rows: five of an element's nine samples occupied start a run;
// runs shorter than a quarter of the longest (or than four rows) drop out.
TEST(GridRows, SupportRangeFromRunsOfOccupiedRows) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  struct Run {
    int first, end, occupied;
  };
  struct Case {
    std::vector<Run> runs;
    int first, last;  // -1: emptied
  };
  const Case cases[] = {
      {{{2, 22, 5}}, 2, 22},
      {{{2, 22, 4}}, -1, -1},
      {{{2, 22, 9}, {31, 37, 9}}, 2, 37},  // 6 rows against 20: kept
      {{{2, 26, 9}, {35, 40, 9}}, 2, 26},  // 5 against 24: dropped
  };
  for (const Case& c : cases) {
    RepetitionGrid g;
    ProfileGrid(g, std::vector<float>(40, 2.0f));
    g.element_count = 3;
    g.columns = 25;
    g.occupancy.assign(40 * 25, 0);
    for (const Run& run : c.runs) {
      for (int r = run.first; r < run.end; ++r) {
        for (int e = 0; e < 3; ++e) {
          // Inside the element: its window also holds the next one's first sample.
          const int from = run.occupied >= 9 ? 0 : 1;
          for (int k = 0; k < run.occupied; ++k) g.occupancy[static_cast<size_t>(r * 25 + 8 * e + from + k)] = 1;
        }
      }
    }
    Repetition rep;
    rep.top = 5;
    rep.bottom = 395;
    a.AdjustSupportRange(rep, g);
    if (c.first < 0) {
      EXPECT_EQ(rep.top, rep.bottom);
      continue;
    }
    EXPECT_EQ(g.first_row, c.first) << c.runs.size();
    EXPECT_EQ(g.last_row, c.last) << c.runs.size();
    EXPECT_FLOAT_EQ(rep.top, (c.first - 0.5f) * 10);
    EXPECT_FLOAT_EQ(rep.bottom, (c.last - 0.5f) * 10);
  }
}

TEST(GridRows, AnUnsupportedRowRangeIsDeleted) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  struct Case {
    std::vector<float> profile;
    const char* line;
  };
  const Case cases[] = {
      {std::vector<float>(20, 0.5f), "Range adjustment #:  [2-18] DELETED"},
      {{0.5f, 0.5f, 0.5f, 2, 2, 2, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, "Range adjustment #:  [2-10] DELETED"},
  };
  for (const Case& c : cases) {
    RepetitionGrid g;
    ProfileGrid(g, c.profile);
    g.first_row = 2;
    g.last_row = g.rows - 2;
    Repetition r;
    r.top = 15;
    r.bottom = 175;
    LogLines log;
    a.AdjustRowRange(r, g, nullptr);
    EXPECT_TRUE(log.Has(c.line)) << log.text();
    EXPECT_EQ(r.top, 15);
    EXPECT_EQ(r.bottom, r.top);
  }
}

TEST(GridHistogram, InterpolationReachesTheTopBin) {
  RepetitionGrid g;
  LineGrid(g, std::vector<int>(3, 0), 8, 1);
  (*g.locations)[0][2] = 1.0f;    // 100: the top bin
  (*g.locations)[1][2] = 0.505f;  // 50.5: half into 50 and 51
  (*g.locations)[2][2] = 0;       // skipped
  std::vector<float> h(101, 7.0f);
  AccumulateHistogram(g, h.data(), false, 100, true);
  EXPECT_FLOAT_EQ(h[100], 1.0f);
  EXPECT_NEAR(h[50], 0.5f, 1e-4);
  EXPECT_NEAR(h[51], 0.5f, 1e-4);
  EXPECT_FLOAT_EQ(h[0], 0.0f);
  // Outside rows are left out unless asked for.
  AccumulateHistogram(g, h.data(), false, 100, false);
  EXPECT_FLOAT_EQ(h[100], 0.0f);
}

TEST(GridLookup, OccupancyAtRoundsToTheNearestSample) {
  RepetitionGrid g;
  g.left = 100;
  g.grid_top = 50;
  g.step_x = g.step_y = 10;
  g.columns = 3;
  g.rows = 2;
  // Without occupancy every point reads 0.
  EXPECT_EQ(g.OccupancyAt(100, 50), 0);
  g.occupancy = {1, 0, 1, 1, 1, 0};
  struct Case {
    int x, y, occupied;
  };
  const Case cases[] = {{95, 50, 1}, {90, 50, 0}, {104, 50, 1}, {106, 50, 0}, {120, 60, 0}, {120, 66, 0}, {100, 60, 1}};
  for (const Case& c : cases) EXPECT_EQ(g.OccupancyAt(c.x, c.y), c.occupied) << c.x << "," << c.y;
  // The horizontal step serves the rows too, whatever the vertical step.
  g.step_y = 40;
  EXPECT_EQ(g.OccupancyAt(100, 60), 1);
  EXPECT_EQ(g.OccupancyAt(120, 60), 0);
  EXPECT_EQ(g.OccupancyAt(100, 66), 0);  // row 2 is outside
}

}  // namespace
}  // namespace marovane
