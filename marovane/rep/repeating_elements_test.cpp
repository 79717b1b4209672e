#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/feature_rows.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/rep/testing/whole_repetition.h"
#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

facade::Photo WallPhoto(const facade::Grey& g) {
  facade::Photo p;
  p.width = g.width;
  p.height = g.height;
  for (uint8_t v : g.pixels) p.rgb.insert(p.rgb.end(), 3, v);
  return p;
}

// FAC0 as the rectified image, features and candidates detected on it.
struct RectifiedWall {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  bool Prepare(const facade::Grey& wall) {
    const facade::Photo p = WallPhoto(wall);
    a.rectified_image->CopyPixels(p.width, p.height, 24, p.rgb.data());
    a.rectified_image->SetSize(p.width, p.height);
    if (!a.DetectRectifiedFeatures(0)) return false;
    a.ComputeRectifiedRepetition();
    a.ComputeSymmetryAxes();
    return !a.interval_candidates.empty() && !a.symmetry_axes.empty();
  }
};

// The rectified FAC0 holds ten window columns (80 apart) and five floors
// (120 apart); the repetition spans the wall rows, not the image's.
TEST(RepeatingElements, WallWindowsGrowToTheWallAndItsFloors) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RectifiedWall w;
  ASSERT_TRUE(w.Prepare(facade::MakeFacade()));
  LogLines log;
  w.a.ComputeRepeatingElements();
  ASSERT_EQ(w.a.repetitions.size(), 1u);
  const Repetition& r = w.a.repetitions[0];
  EXPECT_EQ(r.ElementCount(), 10);
  EXPECT_NEAR(r.GetFittedInterval(), 80, 1);
  EXPECT_NEAR(r.GetLeftEdge(), 0, 2);
  EXPECT_NEAR(r.GetRightEdge(), 800, 2);
  ASSERT_NE(r.grid, nullptr);
  EXPECT_EQ(w.a.grids.size(), 1u);
  EXPECT_EQ(r.grid->grid_index, 0);
  // Trimmed to the window rows: from the first window's top to the last's bottom.
  EXPECT_NEAR(r.top, 24, 12);
  EXPECT_NEAR(r.bottom, 576, 12);
  EXPECT_LT(r.grid->first_row, r.grid->last_row);
  EXPECT_TRUE(log.Has("Symmetry support for 80.0 ["));
  EXPECT_FALSE(log.Has("ERROR: "));
  // The tail: the vertical period, five floors, one middle group.
  w.a.ComputeVerticalRepetition();
  ASSERT_FALSE(w.a.interval_candidates.empty());
  EXPECT_NEAR(w.a.repetitions[0].vertical_interval, 120, 3);
  EXPECT_NEAR(w.a.interval_candidates[0].vertical_interval, 120, 3);
  const int vertical = w.a.repetitions[0].vertical_candidate_index;
  ASSERT_GT(vertical, 0);
  EXPECT_EQ(w.a.interval_candidates[static_cast<size_t>(vertical)].kind, 1);
  EXPECT_TRUE(log.Has("Strongest vertical interval : "));
  w.a.ParseVerticalRepetition();
  const Repetition& v = w.a.repetitions[0];
  ASSERT_NE(v.second_grid, nullptr);
  EXPECT_EQ(v.second_grid->grid_kind, 0);
  EXPECT_EQ(v.second_grid->row_edges_a.size(), 6u);  // five floors
  w.a.SegmentRepeatingElements();
  ASSERT_EQ(w.a.repetitions.size(), 1u);
  const Repetition& s = w.a.repetitions[0];
  EXPECT_EQ(s.group_state, 1);
  ASSERT_FALSE(s.element_groups.empty());
  bool middle = false;
  for (const ElementGroup& g : s.element_groups) {
    if (g.floors == 5) {
      middle = true;
      EXPECT_EQ(g.row_bounds.size(), 6u);
      EXPECT_EQ(g.boundaries.size(), 11u);
      if (g.row_bounds.size() == 6u) {
        EXPECT_NEAR(g.row_bounds[1] - g.row_bounds[0], 120, 5);
      }
    }
  }
  EXPECT_TRUE(middle);
}

// An isolated window has no neighbour to grow into: the seed stays alone,
// is degenerate and goes.
TEST(RepeatingElements, AnIsolatedWindowIsDeleted) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  facade::Grey wall = facade::MakeFacade();
  RectifiedWall w;
  ASSERT_TRUE(w.Prepare(wall));
  // Keep the candidates and axes of the wall, then show one window only.
  facade::Grey single = wall;
  for (int y = 0; y < wall.height; ++y) {
    for (int x = 0; x < wall.width; ++x) {
      if (x < 360 || x >= 440 || y >= 120) single.pixels[static_cast<size_t>(y) * wall.width + x] = 175;
    }
  }
  const facade::Photo p = WallPhoto(single);
  w.a.rectified_image->CopyPixels(p.width, p.height, 24, p.rgb.data());
  ASSERT_TRUE(w.a.UploadRectifiedImage());
  LogLines log;
  w.a.ComputeRepeatingElements();
  EXPECT_TRUE(w.a.repetitions.empty());
  EXPECT_TRUE(log.Has("NOTE: Degenerate repetition deleted!") || log.Has("NOTE: poor repetition deleted!"));
}

// A candidate interval 7 pixels off the wall's 80: the grown repetition's
// fitted interval strays more than max(3, F / 16) from it and goes.
TEST(RepeatingElements, AnIncompatibleIntervalIsDeleted) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RectifiedWall w;
  ASSERT_TRUE(w.Prepare(facade::MakeFacade()));
  w.a.interval_candidates[0].interval = 87;
  LogLines log;
  w.a.ComputeRepeatingElements();
  EXPECT_TRUE(log.Has("NOTE: Incompatible repetition deleted!")) << log.text();
  for (const Repetition& r : w.a.repetitions) EXPECT_NE(r.candidate_index, 0);
}

// Axes whose distance is within 3 pixels of a multiple of half the interval
// share the union of their extents (with `vcb` 0, nothing else joins).
TEST(RepeatingElements, AxesHalfAnIntervalApartShareTheirExtent) {
  struct Case {
    float x;
    bool joined;
  };
  for (const Case& c : {Case{142, true}, Case{138.5f, true}, Case{143.5f, false}}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    manager.settings.vcb.store(0);
    a.rectified_image->SetSize(400, 400);
    a.interval_candidates.resize(1);
    a.interval_candidates[0].interval = 80;
    a.symmetry_axes.resize(2);
    a.symmetry_axes[0].x = 100;
    a.symmetry_axes[1].x = c.x;
    std::vector<float> tops = {100, 150}, bottoms = {200, 300};
    std::vector<int> ratings(2, 0), reps(2, 0);
    std::vector<float> medians(2, 0);
    LogLines log;  // no detector: the column tests log one error
    a.RateSymmetryAxes(0, {0, 1}, tops, bottoms, ratings, medians, reps);
    EXPECT_EQ(reps[0] == reps[1], c.joined) << c.x;
    EXPECT_FLOAT_EQ(tops[0], 100) << c.x;
    EXPECT_FLOAT_EQ(bottoms[0], c.joined ? 300 : 200) << c.x;
    EXPECT_FLOAT_EQ(tops[1], c.joined ? 100 : 150) << c.x;
  }
}

// A later candidate starts a new repetition only at 0.55 of the current
// and of the first candidate's interval or more, and only when no
// repetition explains it: more than half of its 40 pairs, and all but
// fewer than 15, touching the repetition.
TEST(RepeatingElements, ANewRepetitionNeedsMoreThanHalfTheIntervalAndNoExplanation) {
  struct Case {
    float current, interval;
    int inside;  // pairs inside the repetition; -1: no repetition
    bool found;
  };
  const Case cases[] = {{80, 40, -1, false}, {60, 40, -1, false}, {100, 50, -1, false}, {80, 45, -1, true},
                        {80, 45, 30, false}, {80, 45, 25, true},  {80, 45, 20, true}};
  for (const Case& c : cases) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.interval_candidates.resize(3);
    a.interval_candidates[0].interval = 80;
    a.interval_candidates[1].interval = c.current;
    a.interval_candidates[2].interval = c.interval;
    if (c.inside >= 0) {
      std::vector<FeatureRow> rows;
      for (int p = 0; p < 40; ++p) {
        const float x = p < c.inside ? 200 : 600;
        rows.push_back({x, 50, 2, 0, RandomDescriptor(3)});
        rows.push_back({x + 45, 50, 2, 0, RandomDescriptor(3)});
        a.interval_candidates[2].members.push_back(2 * p);
        a.interval_candidates[2].members.push_back(2 * p + 1);
      }
      SetFeatures(*a.rectified_image, 800, 400, rows);
      a.repetitions = {WholeRepetition(4, 80, 100, 0, 100)};
    }
    std::vector<int> flags(3, 0);
    LogLines log;
    EXPECT_EQ(a.FindNewRepetition(1, flags), c.found ? 1 : 0) << c.current << " " << c.interval << " " << c.inside;
    EXPECT_EQ(flags[2], c.found ? 1 : 0);
    EXPECT_EQ(log.Has("NOTE: New repetition found ["), c.found);
  }
}

// The candidate's pairs over the repetition set its interval to their mean
// distance; the gap is the room between the rightmost left feature and the
// leftmost right one, when there is room.
TEST(RepeatingElements, RefineIntervalTakesTheMeanPairAndTheGap) {
  struct Case {
    std::vector<std::pair<float, float>> pairs;  // left x, right x
    float interval, gap;
    const char* line;
  };
  const Case cases[] = {
      {{{100, 178}, {104, 186}}, 80, 74, "[Interval =  76.0 -> 80.0][2]; [Gap = 74]"},
      {{{100, 180}, {180, 264}}, 82, 0, "[Interval =  76.0 -> 82.0][2]; [Gap = 0]"},
      {{{100, 180}}, 76, 0, ""},  // one pair: nothing changes
  };
  for (const Case& c : cases) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    std::vector<FeatureRow> rows;
    a.interval_candidates.resize(1);
    for (const auto& p : c.pairs) {
      a.interval_candidates[0].members.push_back(static_cast<int>(rows.size()));
      rows.push_back({p.first, 50, 2, 0, RandomDescriptor(3)});
      a.interval_candidates[0].members.push_back(static_cast<int>(rows.size()));
      rows.push_back({p.second, 50, 2, 0, RandomDescriptor(3)});
    }
    SetFeatures(*a.rectified_image, 800, 400, rows);
    Repetition r = WholeRepetition(3, 76, 100, 0, 100);
    r.candidate_index = 0;
    LogLines log;
    a.RefineInterval(r);
    EXPECT_FLOAT_EQ(r.interval, c.interval) << c.line;
    EXPECT_FLOAT_EQ(r.gap, c.gap) << c.line;
    EXPECT_TRUE(log.Has(c.line)) << log.text();
  }
}

// The column test at a window's axis and between two windows: a mirrored
// side pair above the threshold counts twice, a mirrored centre once on
// each count; the quartile is the mean of the two upper-quartile values.
TEST(RepeatingElements, ColumnSymmetryTestCounts) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RectifiedWall w;
  ASSERT_TRUE(w.Prepare(facade::MakeFacade()));
  const float T = static_cast<float>(w.manager.settings.ct_floor.load());
  int symmetric = 0;
  for (float x : {200.0f, 240.0f, 120.0f}) {
    const ColumnSymmetryTest* t = w.a.TestColumnSymmetry(x, 80, 24, 576, 0);
    ASSERT_NE(t, nullptr);
    const int n = t->count / 3;
    ASSERT_EQ(n, 28);  // (576 - 24) / 20, rounded up
    int sides = 0, centres = 0;
    std::vector<float> values;
    for (int k = 0; k < n; ++k) {
      sides += (*t->locations)[3 * k][2] > T;
      centres += (*t->locations)[3 * k + 1][2] > T;
      EXPECT_EQ((*t->locations)[3 * k][2], (*t->locations)[3 * k + 2][2]);
      for (int j = 0; j < 3; ++j) values.push_back((*t->locations)[3 * k + j][2]);
    }
    EXPECT_EQ(t->side_matches, 2 * sides + centres) << x;
    EXPECT_EQ(t->centre_matches, centres) << x;
    std::sort(values.begin(), values.end());
    EXPECT_FLOAT_EQ(t->quartile_similarity, (values[(9 * n - 3) / 4] + values[9 * n / 4]) / 2) << x;
    symmetric += sides > 0;
  }
  EXPECT_GT(symmetric, 0);
}

TEST(RepeatingElements, AFailedDescribeBuildsNothingAndLogsOnce) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.rectified_image->SetSize(800, 600);
  Repetition r;
  r.interval = 80;
  r.top = 100;
  r.bottom = 300;
  r.last_index = 8;
  for (int i = 0; i <= 8; ++i) r.AppendElement(40 + 40.0f * i, 1, 0);
  LogLines log;
  EXPECT_FALSE(a.VerifyRepetition(r));
  EXPECT_FALSE(a.VerifyRepetition(r));
  EXPECT_EQ(log.Count("ERROR: "), 1);
  EXPECT_TRUE(a.grids.empty());
  // An interval of 0 gives no grid at all.
  Repetition zero;
  zero.AppendElement(100, 1, 0);
  zero.top = 10;
  zero.bottom = 90;
  RepetitionGrid g;
  EXPECT_FALSE(a.BuildRepetitionGrid(zero, g));
  EXPECT_FALSE(a.VerifyRepetition(zero));
}

TEST(RepetitionGrid, Geometry) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.rectified_image->SetSize(640, 480);
  struct Case {
    float top, bottom;
    int above, inside, below;
  };
  // Interval 64, P = 8: a step of 8.
  const Case cases[] = {{8, 72, 0, 9, 50}, {100, 164, 11, 9, 38}, {400, 470, 49, 10, 0}};
  for (const Case& c : cases) {
    Repetition r;
    r.interval = 64;
    r.top = c.top;
    r.bottom = c.bottom;
    r.last_index = 4;
    for (int i = 0; i <= 4; ++i) r.AppendElement(100 + 32.0f * i, 1, 0);
    RepetitionGrid g;
    ASSERT_TRUE(a.BuildRepetitionGrid(r, g));
    EXPECT_EQ(g.columns, 3 * 8 + 1);
    EXPECT_EQ(g.first_row, c.above) << c.top;
    EXPECT_EQ(g.rows, c.above + c.inside + c.below) << c.top;
    EXPECT_EQ(g.rows - g.last_row, c.below) << c.top;
    EXPECT_FLOAT_EQ(g.step_x, 8);
    EXPECT_FLOAT_EQ(g.grid_top, c.top - c.above * 8);
    EXPECT_FLOAT_EQ(g.left, 68);
    EXPECT_EQ(g.next_period_similarity.width, g.columns - 8);
    EXPECT_EQ(g.next_period_similarity.height, g.rows);
    EXPECT_EQ(g.shifted_samples.count, 0);
  }
  // row_mode 5 is stored back as 3: six shifted copies per sample.
  manager.settings.row_mode.store(5);
  Repetition r;
  r.interval = 64;
  r.top = 100;
  r.bottom = 164;
  r.last_index = 2;
  for (int i = 0; i <= 2; ++i) r.AppendElement(100 + 32.0f * i, 1, 0);
  RepetitionGrid g;
  ASSERT_TRUE(a.BuildRepetitionGrid(r, g));
  EXPECT_EQ(manager.settings.row_mode.load(), 3);
  EXPECT_EQ(g.shifted_samples.count, 6 * g.count);
  EXPECT_FLOAT_EQ((*g.shifted_samples.locations)[0][0], (*g.locations)[0][0] - 64.0f / 3);
  EXPECT_FLOAT_EQ((*g.shifted_samples.locations)[5][0], (*g.locations)[0][0] + 64.0f / 7);
  manager.settings.row_mode.store(0);
}

// Five elements over a noise texture that does not repeat, `max_rows` 2:
// each sample keeps its best match one or two elements away (never three),
// and only the one-element comparison fills next_period_similarity.
TEST(RepetitionGrid, SamplesAreComparedUpToMaxRowsElementsApart) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  ASSERT_EQ(manager.settings.max_rows.load(), 2);
  const facade::Photo noise = NoisePhoto(480, 200, 5);
  a.rectified_image->CopyPixels(noise.width, noise.height, 24, noise.rgb.data());
  a.rectified_image->SetSize(noise.width, noise.height);
  ASSERT_TRUE(a.UploadRectifiedImage());
  Repetition r;
  r.interval = 64;
  r.top = 80;
  r.bottom = 120;
  r.last_index = 8;
  for (int i = 0; i <= 8; ++i) r.AppendElement(112 + 32.0f * i, 1, 0);
  ASSERT_EQ(r.ElementCount(), 5);
  RepetitionGrid g;
  ASSERT_TRUE(a.BuildRepetitionGrid(r, g));
  const int P = g.period, C = g.columns;
  ASSERT_EQ(C, 5 * P + 1);
  auto sim = [&](int row, int c0, int c1) {
    return g.Similarity(static_cast<long>(row) * C + c0, static_cast<long>(row) * C + c1);
  };
  int three_apart_better = 0;
  for (int row = 0; row < g.rows; ++row) {
    for (int c = 0; c < C; ++c) {
      float best = 0, three = 0;
      for (int k = 1; k <= 3; ++k) {
        for (int other : {c - k * P, c + k * P}) {
          if (other < 0 || other >= C) continue;
          if (k < 3) best = std::max(best, sim(row, c, other));
          if (k == 3) three = std::max(three, sim(row, c, other));
        }
      }
      ASSERT_FLOAT_EQ(g.Value(static_cast<long>(row) * C + c), best) << row << " " << c;
      three_apart_better += three > best;
      if (c + P < C) {
        ASSERT_FLOAT_EQ(g.next_period_similarity[row][c], sim(row, c, c + P)) << row << " " << c;
      }
    }
  }
  // The texture tells the distances apart.
  EXPECT_GT(three_apart_better, 0);
}

// The vertical grid over four periods of noise, `max_rows` 2: each sample
// keeps its best match one or two periods (8 or 16 samples) down or up,
// never three.
TEST(RepetitionGrid, VerticalSamplesAreComparedUpToMaxRowsPeriodsApart) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  const facade::Photo noise = NoisePhoto(320, 400, 6);
  a.rectified_image->CopyPixels(noise.width, noise.height, 24, noise.rgb.data());
  a.rectified_image->SetSize(noise.width, noise.height);
  ASSERT_TRUE(a.UploadRectifiedImage());
  Repetition r = WholeRepetition(2, 80, 80, 40, 360);
  r.vertical_interval = 80;
  a.repetitions = {r};
  a.ParseVerticalRepetition();
  const RepetitionGrid* g = a.repetitions[0].second_grid;
  ASSERT_NE(g, nullptr);
  const int R = g->columns;  // samples down a column
  int three_apart_better = 0;
  for (int c = 0; c < g->rows; ++c) {
    for (int row = 0; row < R; ++row) {
      const long s = static_cast<long>(c) * R + row;
      float best = 0, three = 0;
      for (int j = 1; j <= 3; ++j) {
        for (int other : {row - 8 * j, row + 8 * j}) {
          if (other < 0 || other >= R) continue;
          const float y0 = g->grid_top + g->step_y * std::min(row, other);
          const float y1 = g->grid_top + g->step_y * std::max(row, other);
          if (y0 < 0 || y1 > noise.height) continue;
          const float sim = g->Similarity(s, static_cast<long>(c) * R + other);
          if (j < 3) best = std::max(best, sim);
          if (j == 3) three = std::max(three, sim);
        }
      }
      ASSERT_FLOAT_EQ(g->Value(s), best) << c << " " << row;
      three_apart_better += three > best;
    }
  }
  EXPECT_GT(three_apart_better, 0);
}

TEST(RepeatingElements, WarpedFacadeEndToEnd) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  const facade::WarpedFacade fach = facade::MakeWarpedFacade(wall, 1024, 768);
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(fach.photo, "fach", 0));
  LogLines log;
  platform::SeedRand15(1);
  f.analyzer.RunAnalysis();
  ASSERT_FALSE(f.analyzer.repetitions.empty());
  const Repetition& r = f.analyzer.repetitions[0];
  EXPECT_GE(r.ElementCount(), 6);
  // Element centres mapped back onto the facade lie one true interval apart.
  const auto inverse = facade::Inverse(fach.h);
  auto facade_x = [&](float x, float y) {
    const double* H = f.analyzer.rectify_h;
    const double z = H[6] * x + H[7] * y + H[8];
    double u, v;
    facade::Apply(inverse, (H[0] * x + H[1] * y + H[2]) / z, (H[3] * x + H[4] * y + H[5]) / z, &u, &v);
    return u;
  };
  const float y = (r.top + r.bottom) / 2;
  const double span = facade_x(r.positions.back(), y) - facade_x(r.positions.front(), y);
  const double interval = span * 2 / (r.last_index - r.first_index);
  EXPECT_NEAR(interval, facade::kIntervalX, 0.03 * facade::kIntervalX);
  // The tail found the floors and the closing line was printed.
  EXPECT_GT(r.vertical_interval, 0);
  ASSERT_NE(r.second_grid, nullptr);
  EXPECT_GE(r.second_grid->row_edges_a.size(), 5u);
  EXPECT_FALSE(r.element_groups.empty());
  EXPECT_TRUE(log.Has("Segment repeating elements ..."));
  EXPECT_FALSE(log.Has("ERROR: "));
  // Re-runs without Ctrl keep the points and features and rebuild the same
  // repetitions; the vertical records do not pile up.
  const size_t candidates = f.analyzer.interval_candidates.size();
  const int features = f.analyzer.rectified_image->count;
  const std::vector<float> positions = r.positions;
  const Vec3f vp = f.analyzer.vanishing_points[0];
  for (int run = 0; run < 3; ++run) {
    log.Reset();
    f.analyzer.RunAnalysis();
    EXPECT_FALSE(log.Has("Image Rectification ["));
    EXPECT_EQ(f.analyzer.interval_candidates.size(), candidates);
    EXPECT_EQ(f.analyzer.rectified_image->count, features);
    EXPECT_EQ(f.analyzer.vanishing_points[0], vp);
    ASSERT_FALSE(f.analyzer.repetitions.empty());
    EXPECT_EQ(f.analyzer.repetitions[0].positions, positions);
  }
}

TEST(RepeatingElements, BuildingPhotoGivesARepetition) {
  const std::string photo = std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "no " << photo << " (scripts/setup)";
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  AnalyzerFixture f;
  const std::string copy = CopyPhoto(photo, f.folder.path());
  ASSERT_FALSE(copy.empty());
  platform::SeedRand15(3);
  f.analyzer.SetImagePath(copy.c_str());
  LogLines log;
  f.analyzer.RunAnalysis();
  int most = 0;
  for (const Repetition& r : f.analyzer.repetitions) most = std::max(most, r.ElementCount());
  EXPECT_GE(most, 4) << log.text();
  for (const Repetition& r : f.analyzer.repetitions) {
    std::printf("building: %d elements, interval %.1f, rows %.0f-%.0f, vertical %.1f, groups %zu\n", r.ElementCount(),
                r.GetFittedInterval(), r.top, r.bottom, r.vertical_interval, r.element_groups.size());
  }
}

}  // namespace
}  // namespace marovane

namespace marovane {
namespace {

// The first wall's windows are found with their floors; the second wall is
// examined in a child (which its vanishing-point refinement drops today).
TEST(RepeatingElements, CornerOfTwoWallsFindsTheFirstWall) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  const facade::CornerFacade corner = facade::MakeCornerFacade(wall, 1024, 768);
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(corner.photo, "corner", 0));
  LogLines log;
  platform::SeedRand15(1);
  f.analyzer.RunAnalysis();
  ASSERT_EQ(f.analyzer.repetitions.size(), 1u);
  EXPECT_GE(f.analyzer.repetitions[0].ElementCount(), 6);
  EXPECT_GT(f.analyzer.repetitions[0].vertical_interval, 0);
  EXPECT_FALSE(log.Has("Try the second horizontal VP"));
  f.analyzer.AnalyzeSecondHorizontalVP();
  EXPECT_TRUE(log.Has("Examing the second horizontal VP"));
  EXPECT_EQ(f.analyzer.repetitions.size(), 1u);
  EXPECT_FALSE(log.Has("ERROR: "));
}

}  // namespace
}  // namespace marovane
