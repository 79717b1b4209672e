/*
 * Checks the view rules against values worked out by hand, mostly as tables of cases whose failure
 * message names the case. Row, Region and ScheduleAnalyzer fabricate small records, so these tests
 * need no image analysis. The last test instead runs the whole analysis on a synthetic warped
 * facade and checks the geometry of the resulting quads. Output variables often start at an
 * impossible value, so that a function that fails to write them is noticed.
 */
#include "marovane/rep/repetition_view_rules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "marovane/features/base/log.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"

namespace marovane {
namespace {

// The two images have different sizes, so the reported size alone tells which one was chosen.
TEST(RepetitionView, DisplaySizeFollowsTheTypeAndTheSwitch) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.original_image->PhotoINFO::SetSize(640, 480);
  struct Case {
    int type, display_switch;
    bool rectified;
    int width, height;
  } cases[] = {
      {9, 0, true, 640, 480},   {10, 0, true, 640, 480}, {20, 0, true, 640, 480}, {22, 0, true, 640, 480},
      {3, 0, true, 900, 300},   {3, 1, true, 640, 480},  {8, 1, true, 640, 480},  {11, 1, true, 640, 480},
      {12, 1, true, 640, 480},  {12, 0, true, 900, 300}, {0, 1, true, 900, 300},  {13, 1, true, 900, 300},
      {19, 1, true, 900, 300},  {23, 0, true, 900, 300}, {-1, 0, true, 900, 300}, {5, 0, false, 640, 480},
      {1, 0, false, 640, 480},
  };
  for (const Case& c : cases) {
    a.display_type = c.type;
    manager.settings.display_switch.store(c.display_switch);
    // Width 0 stands for an analyzer that has not rectified yet; types that prefer the rectified
    // image must then report the photograph.
    a.rectified_image->PhotoINFO::SetSize(c.rectified ? 900 : 0, c.rectified ? 300 : 0);
    int w = -1, h = -1;
    a.GetDisplaySize(&w, &h);
    EXPECT_EQ(w, c.width) << c.type << " " << c.display_switch;
    EXPECT_EQ(h, c.height) << c.type << " " << c.display_switch;
  }
}

// Checks both the returned entry and what is left in the atomic. They differ for item 3 of 0: -1
// is shown but 3 stays stored.
TEST(RepetitionView, CurrentItemWrapsAndAllTypesKeepMinusOne) {
  struct Case {
    int item, n;
    bool all;
    int shown, stored;
  } cases[] = {
      {-1, 5, false, 4, 4}, {5, 5, false, 0, 0},   {7, 3, false, 1, 1},  {-8, 3, false, 1, 1},
      {2, 5, false, 2, 2},  {-1, 5, true, -1, -1}, {-2, 5, true, -1, -1}, {0, 5, true, 0, 0},
      {5, 5, true, 0, 0},   {3, 0, false, -1, 3},  {-7, 0, true, -1, -1},
      {2147483647, 7, false, 2147483647 % 7, 2147483647 % 7},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh atomic, because the call writes the wrapped value back.
    std::atomic<int> item{c.item};
    const int shown = c.all ? WrapDisplayItemOrAll(item, c.n) : WrapDisplayItem(item, c.n);
    EXPECT_EQ(shown, c.shown) << c.item << " of " << c.n;
    EXPECT_EQ(item.load(), c.stored) << c.item << " of " << c.n;
  }
}

// Compares the 4x4 form with the homography worked out directly. The last row of h is not (0, 0,
// 1), so w changes from point to point and a swapped row and column would show.
TEST(RepetitionView, HomographyMatrixMapsPointsAsTheHomography) {
  const double h[9] = {1.2, 0.1, 30, -0.05, 0.9, 12, 0.0004, -0.0002, 1.1};
  double m[16];
  HomographyToGLMatrix(h, m);
  const double points[][3] = {{0, 0, 0}, {100, 50, -5}, {-30, 400, 2}};
  for (const auto& p : points) {
    double out[3];
    ApplyGLMatrix(m, p, out);
    const double w = h[6] * p[0] + h[7] * p[1] + h[8];
    EXPECT_NEAR(out[0], (h[0] * p[0] + h[1] * p[1] + h[2]) / w, 1e-9);
    EXPECT_NEAR(out[1], (h[3] * p[0] + h[4] * p[1] + h[5]) / w, 1e-9);
    EXPECT_NEAR(out[2], p[2] / w, 1e-9);  // z passes through, divided by w like x and y
  }
}

// The sevens reveal any write to the output while the camera is not valid.
TEST(RepetitionView, ViewRotationNeedsTheCameraAndFlipsYAndZ) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  double R[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_FALSE(a.GetViewRotation(R));
  for (double v : R) EXPECT_EQ(v, 7);
  const double c = std::cos(0.3), s = std::sin(0.3);
  // A rotation about the y axis. Transposing it negates the sines, and flipping z negates them
  // back, so the expected matrix equals the input; leaving out either operation would give the
  // wrong sign.
  const double r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  std::copy(r, r + 9, a.vp_camera_r);
  a.vp_camera_valid = 1;
  ASSERT_TRUE(a.GetViewRotation(R));
  const double expected[9] = {c, 0, s, 0, 1, 0, -s, 0, c};  // D R^T D
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], expected[i], 1e-12) << i;
}

// A wide and a tall image cover both limits of the band: 900 x 300 is capped by the height, while
// 300 x 900 takes two thirds of the width.
TEST(RepetitionView, PlotBandsAndBinWidths) {
  const PlotBand band = EntropyBand(900, 300);
  EXPECT_EQ(band.height, 300);
  EXPECT_EQ(band.top, 0);
  EXPECT_EQ(band.bottom, 300);
  const PlotBand tall = EntropyBand(300, 900);
  EXPECT_EQ(tall.height, 200);
  EXPECT_EQ(tall.top, 350);
  struct Case {
    // Widths 640 and 641 sit on either side of a doubling: 2 * 8 * 40 is exactly 640, so 8 still
    // does for the first and the second needs 16.
    int w, n, s;
  } widths[] = {{900, 40, 16}, {640, 40, 8}, {641, 40, 16}, {900, 0, 1}, {10, 40, 1}};
  for (const Case& c : widths) EXPECT_EQ(HistogramBinWidth(c.w, c.n), c.s) << c.w << " " << c.n;
  // Three fifths of 1000 is 600, more than the height, so the band fills the photograph.
  const PlotBand d = DistanceBand(1000, 400);
  EXPECT_EQ(d.height, 400);
  EXPECT_EQ(d.top, 0);
}

// Builds a repetition whose indices agree with its positions. The parity of first_index decides
// whether the row starts on a centre (even) or on a border (odd).
Repetition Row(float interval, int first_index, std::vector<float> positions, int narrow = 0) {
  Repetition R;
  R.interval = interval;
  R.first_index = first_index;
  R.last_index = first_index + static_cast<int>(positions.size()) - 1;
  R.narrow_level = narrow;
  R.positions = positions;
  R.position_kinds.assign(positions.size(), 0);
  R.top = 10;
  R.bottom = 90;
  return R;
}

// Walks the full range from the repetition's own start and keeps just the x values, so that a
// plain list can be compared.
std::vector<float> EdgeXs(const Repetition& R) {
  std::vector<ElementEdge> edges;
  WalkElementEdges(R, 0, static_cast<int>(R.positions.size()) - 1, ElementStart(R), edges);
  std::vector<float> xs;
  for (const ElementEdge& e : edges) xs.push_back(e.x);
  return xs;
}

// The cases share an interval of 80, so the walk's tolerance is 20 pixels and a centre lies 40
// from its edges.
TEST(RepetitionView, ElementBoxWalk) {
  // Centres at 100, 140 (boundary), 180: boxes from half an interval left.
  const Repetition centre = Row(80, 0, {100, 140, 180});
  EXPECT_FLOAT_EQ(ElementStart(centre), 60);
  EXPECT_EQ(EdgeXs(centre), (std::vector<float>{60, 140, 220}));
  // Starting on a boundary, the first edge is the position itself.
  const Repetition boundary = Row(80, 1, {100, 140, 180});
  EXPECT_FLOAT_EQ(ElementStart(boundary), 100);
  // The walk starts at 100 and predicts 180. The centre at 140 confirms that, and the border at
  // 180 is emitted once, with no closing edge at 260.
  EXPECT_EQ(EdgeXs(boundary), (std::vector<float>{100, 180}));
  // A position close to the running edge pulls it there.
  const Repetition jitter = Row(80, 0, {100, 143, 186});
  // The border at 143 is 3 from the predicted 140, so the edge moves to 143. The centre at 186
  // then sets the last edge to 186 + 40 = 226, not to 143 + 80 = 223.
  EXPECT_EQ(EdgeXs(jitter), (std::vector<float>{60, 143, 226}));
  // A narrow pair: two boxes of half width 0.3125 I around the outer ones.
  EXPECT_FLOAT_EQ(NarrowPairHalfWidth(Row(80, 0, {100, 140, 180}, 2)), 0.3125f * 80);
  EXPECT_FLOAT_EQ(NarrowPairHalfWidth(Row(80, 0, {100, 140, 180}, 3)), 0.1875f * 80);
  // Four positions are no pair, and level 0 is not narrow; both give 0.
  EXPECT_EQ(NarrowPairHalfWidth(Row(80, 0, {100, 140, 180, 220}, 2)), 0);
  EXPECT_EQ(NarrowPairHalfWidth(Row(80, 0, {100, 140, 180}, 0)), 0);
  // No interval or no positions: no edges, whatever the range.
  std::vector<ElementEdge> edges;
  WalkElementEdges(Row(0, 0, {100, 140}), 0, 1, 0, edges);
  EXPECT_TRUE(edges.empty());
  // The range -3 to 9 is far outside the empty list, so this also checks that nothing is indexed
  // before the list is found empty.
  WalkElementEdges(Row(80, 0, {}), -3, 9, 0, edges);
  EXPECT_TRUE(edges.empty());
}

// Covers wrapping at both ends and either list being empty. With a = 3 and b = 0, item -1 must
// stay in the first list, at index 2.
TEST(RepetitionView, REPFeatureSelectionSpansBothAnalyzers) {
  struct Case {
    int a, b, k;
    bool ok, from_next;
    int index;
  } cases[] = {
      {3, 2, 4, true, true, 1},  {3, 2, -1, true, true, 1}, {3, 2, 0, true, false, 0}, {3, 2, 3, true, true, 0},
      {3, 2, 5, true, false, 0}, {3, 0, -1, true, false, 2}, {0, 2, 1, true, true, 1}, {0, 0, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    bool from_next = false;
    int index = -7, wrapped = -7;
    ASSERT_EQ(SelectREPFeature(c.a, c.b, c.k, &from_next, &index, &wrapped), c.ok) << c.k;
    // When there are no features the outputs are not written, so there is nothing to compare.
    if (!c.ok) continue;
    EXPECT_EQ(from_next, c.from_next) << c.a << "+" << c.b << " item " << c.k;
    EXPECT_EQ(index, c.index) << c.a << "+" << c.b << " item " << c.k;
  }
}

// The reference is 0 in mode 0, 100 in mode 1 and 200 in mode 2, so positions 38, 138 and 238 are
// all 0.76 half intervals away and give 1.
TEST(RepetitionView, HalfIntervalOffsetRoundsTowardsZeroUnlessNearTheNext) {
  struct Case {
    float position, interval;
    int mode, expected;
  } cases[] = {
      {37, 100, 0, 0},  {38, 100, 0, 1},  {-38, 100, 0, -1}, {-37, 100, 0, 0}, {100, 100, 0, 2},
      {38, 0, 0, 0},    {138, 100, 1, 1}, {238, 100, 2, 1},  {0, 100, 0, 0},
  };
  for (const Case& c : cases) {
    Repetition R;
    R.interval = c.interval;
    R.positions = {0, c.position};
    R.prepended = 0;
    R.seed_x = 100;
    R.start_x = 200;
    EXPECT_EQ(R.HalfIntervalOffset(1, c.mode), c.expected) << c.position << " mode " << c.mode;
  }
  // c = 0.74 and 0.76 exactly (in doubles of the float positions).
  Repetition R;
  // With interval 2, half an interval is 1 and the offset before rounding equals the position
  // itself.
  R.interval = 2;
  R.positions = {0, 0.74f, 0.76f, -0.76f};
  EXPECT_EQ(R.HalfIntervalOffset(1, 0), 0);
  EXPECT_EQ(R.HalfIntervalOffset(2, 0), 1);
  EXPECT_EQ(R.HalfIntervalOffset(3, 0), -1);
}

// An analyzer with fabricated records for the schedule.
struct ScheduleAnalyzer {
  // The manager must be declared before a, which refers to the analyzer inside it: members are
  // initialised in order of declaration.
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  // Repetitions hold plain pointers to grids, so the grids live here, as long as the fixture
  // itself.
  RepetitionGrid grid, second;
  ScheduleAnalyzer(int candidates, int axes) {
    a.interval_candidates.resize(candidates);
    a.symmetry_axes.resize(axes);
  }
  // Positions are 20 apart, half of the interval 40, one per kind given. The returned reference
  // points into the vector, so a later Add may invalidate it; finish setting up one repetition
  // before adding the next.
  Repetition& Add(int candidate, int prepended, std::vector<int> kinds) {
    Repetition R;
    R.candidate_index = candidate;
    R.prepended = prepended;
    R.interval = 40;
    for (size_t i = 0; i < kinds.size(); ++i) R.AppendElement(100 + 20.0f * i, 1, kinds[i]);
    R.last_index = static_cast<int>(kinds.size()) - 1;
    a.repetitions.push_back(R);
    return a.repetitions.back();
  }
};

// Reduces the steps to stage and frame count, so whole schedules can be compared at once; the
// other fields are checked separately.
std::vector<std::pair<ReplayStage, int>> Frames(const std::vector<ReplayStep>& steps) {
  std::vector<std::pair<ReplayStage, int>> out;
  for (const ReplayStep& s : steps) out.push_back({s.stage, s.frames});
  return out;
}

// Runs one repetition through every optional part: strips, grid and groups. The tests of ranges
// and items after the frame list rely on that list being right, since they count steps by
// position.
TEST(RepetitionReplay, ScheduleFollowsTheStageFrameCounts) {
  using S = ReplayStage;
  {
    ScheduleAnalyzer f(0, 0);
    EXPECT_TRUE(BuildReplaySchedule(f.a).empty());  // nothing without repetitions
  }
  // Both lists are longer than the schedule shows: at most six candidates, and axes 0 to 10 plus
  // the closing one.
  ScheduleAnalyzer f(8, 20);
  f.a.interval_candidates[3].kind = 1;  // the candidate stage stops before it
  Repetition& skipped = f.Add(-1, 0, {0, 0});
  (void)skipped;
  Repetition& r = f.Add(2, 2, {3, 0, 0, 0, 4});
  // One code for each branch: 2 grows to the right, -1 to the left, and 100 lies outside the range
  // that moves anything.
  r.strip_pairs = {{2, nullptr, nullptr}, {-1, nullptr, nullptr}, {100, nullptr, nullptr}};
  f.grid.grid_index = 6;
  r.grid = &f.grid;
  r.group_state = 3;
  ElementGroup g;
  g.group_elements = 7;
  r.element_groups = {g};
  const std::vector<ReplayStep> steps = BuildReplaySchedule(f.a);
  std::vector<std::pair<S, int>> expected = {{S::kVanishingPoints, 36}, {S::kRectification, 26},
                                             {S::kIntervalCandidate, 10}, {S::kIntervalCandidate, 3},
                                             {S::kIntervalCandidate, 3}};
  for (int i = 0; i <= 10; ++i) expected.push_back({S::kSymmetryAxis, 3});
  expected.push_back({S::kSymmetryAxis, 3});   // item n (= 20)
  expected.push_back({S::kSymmetryAxis, 15});  // all
  // The skipped repetition adds nothing; the other: seed, three steps,
  // evaluation, decomposition, then S = (7 / 2) * 5 + 5 = 20 growth steps
  // and 35 blink frames.
  for (auto e : std::vector<std::pair<S, int>>{{S::kSeed, 25},
                                               {S::kPropagation, 10},
                                               {S::kPropagation, 10},
                                               {S::kPropagation, 10},
                                               {S::kEvaluation, 60},
                                               {S::kDecomposition, 45},
                                               {S::kGroupGrowth, 19 + 35}}) {
    expected.push_back(e);
  }
  EXPECT_EQ(Frames(steps), expected);
  std::vector<int> axis_items;
  for (const ReplayStep& s : steps) {
    if (s.stage == S::kSymmetryAxis) axis_items.push_back(s.item);
  }
  // Eleven single axes, then the item equal to the count, then -1 for all of them together: 13
  // steps.
  EXPECT_EQ(axis_items, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, -1}));
  // Seed run around position 2 over the kind-0 positions 1 ... 3; then the
  // steps grow it right, left, and leave it for the correction.
  const ReplayStep* seed = &steps[5 + 13];
  // Five steps come before the axes and 13 belong to them, so the seed is at index 18. This must
  // hold before its neighbours are read through the pointer.
  ASSERT_EQ(seed->stage, S::kSeed);
  EXPECT_EQ(seed->repetition, 1);
  // Kinds 3, 0, 0, 0, 4 with prepended 2: the run spreads from 2 to both sides and stops at the
  // non-zero kinds.
  EXPECT_EQ(std::make_pair(seed->lo, seed->hi), std::make_pair(1, 3));
  EXPECT_EQ(std::make_pair(seed[1].lo, seed[1].hi), std::make_pair(1, 4));
  EXPECT_EQ(std::make_pair(seed[2].lo, seed[2].hi), std::make_pair(0, 4));
  EXPECT_EQ(std::make_pair(seed[3].prev_lo, seed[3].hi), std::make_pair(0, 4));
  EXPECT_EQ(seed[4].item, 6);
  EXPECT_EQ(seed[6].growth_steps, 20);
  // Step code 0 grows the range on both sides.
  ScheduleAnalyzer h(1, 0);
  // A single kind-0 position makes the seed range 2 to 2, so growth on each side is plain to see.
  Repetition& both = h.Add(0, 2, {3, 3, 0, 3, 3});
  both.strip_pairs = {{0, nullptr, nullptr}};
  const std::vector<ReplayStep> grown = BuildReplaySchedule(h.a);
  const auto step = std::find_if(grown.begin(), grown.end(), [](const ReplayStep& s) { return s.stage == S::kPropagation; });
  ASSERT_NE(step, grown.end());
  EXPECT_EQ(std::make_pair(step->prev_lo, step->prev_hi), std::make_pair(2, 2));
  EXPECT_EQ(std::make_pair(step->lo, step->hi), std::make_pair(1, 3));
}

TEST(RepetitionReplay, SmallListsAndLoadedRepetitions) {
  using S = ReplayStage;
  // With just two candidates the second is held for 13 frames instead of 3. Without axes, the axis
  // stage still has item 0 and the step for all.
  ScheduleAnalyzer f(2, 0);
  // Loaded: prepended beyond the list, no strips, no grid, group state 1
  // without a second grid: seed only.
  f.Add(0, 9, {0, 0, 0});
  Repetition& gap = f.Add(0, 0, {0});
  f.grid.grid_index = 1;
  gap.grid = &f.grid;
  // Group state 2 uses the first grid, so the same grid index serves the evaluation and the gap
  // step.
  gap.group_state = 2;
  const std::vector<ReplayStep> steps = BuildReplaySchedule(f.a);
  const std::vector<std::pair<S, int>> expected = {
      {S::kVanishingPoints, 36}, {S::kRectification, 26}, {S::kIntervalCandidate, 10}, {S::kIntervalCandidate, 13},
      {S::kSymmetryAxis, 3},     {S::kSymmetryAxis, 15},  {S::kSeed, 25},              {S::kSeed, 25},
      {S::kEvaluation, 60},      {S::kGapGroups, 30}};
  EXPECT_EQ(Frames(steps), expected);
  // Prepended 9 is clamped to the last position, 2, and the run of zeros then extends down to 0.
  EXPECT_EQ(std::make_pair(steps[6].lo, steps[6].hi), std::make_pair(0, 2));
  int g, b;
  GroupGrowthCounters(20, 0, &g, &b);
  EXPECT_EQ(std::make_pair(g, b), std::make_pair(0, 0));
  GroupGrowthCounters(20, 19, &g, &b);
  EXPECT_EQ(std::make_pair(g, b), std::make_pair(19, 0));
  // Counter 53 is the last of the 54 frames: growth has been full since 19 and blinking has
  // reached 34.
  GroupGrowthCounters(20, 53, &g, &b);
  EXPECT_EQ(std::make_pair(g, b), std::make_pair(19, 34));
}

// Against the first interval, 100, the others differ by 0.6, 0.4 and 0.6, so just the third entry
// joins it. Its quad must keep the list index 2, not its place among the selected.
TEST(RepetitionView, ThreeDSelectionKeepsIntervalsNearTheFirst) {
  std::vector<Repetition> list = {Row(100, 0, {100, 150, 200}), Row(40, 0, {100, 120, 140}),
                                  Row(60, 1, {100, 130, 160}), Row(160, 0, {0, 80, 160})};
  const std::vector<Quad3D> quads = SelectRepetitions3D(list);
  ASSERT_EQ(quads.size(), 2u);
  EXPECT_EQ(quads[0].repetition, 0);
  EXPECT_FLOAT_EQ(quads[0].left, 50);  // half an interval left of a centre
  EXPECT_FLOAT_EQ(quads[0].right, 250);
  EXPECT_EQ(quads[1].repetition, 2);
  EXPECT_FLOAT_EQ(quads[1].left, 100);  // a boundary start: the position itself
  EXPECT_TRUE(SelectRepetitions3D({}).empty());
}

// The label list is taken as given, so a test can pass fewer labels than columns times rows.
DenseRegion Region(int columns, int rows, std::vector<int> labels, int min_interval, int max_interval) {
  DenseRegion r;
  r.columns = columns;
  r.rows = rows;
  r.labels = labels;
  r.min_interval = min_interval;
  r.max_interval = max_interval;
  r.label_limit = 4;
  return r;
}

TEST(RepetitionView, DenseCellsAndLegend) {
  // One row of 6 cells; label v means a neighbour 1 + v cells away.
  const DenseRegion r = Region(6, 1, {1, 0, 1, 1, 0, 2}, 1, 3);
  struct Case {
    int cell;
    bool show, compare;
    int category;
  } cases[] = {
      {0, false, false, 0},  // nothing is compared without show_features
      {0, true, false, 0},   // d = 2: the right neighbour, cell 2, holds 1
      {1, true, false, 2},   // d = 1: cells 0 and 2 both differ from 0
      {2, true, true, 1},    // d = 2: cell 0 holds 1, cell 4 differs
      {3, true, true, 1},    // d = 2: cell 1 differs; cell 5 is the last column, never read
      {5, true, false, 2},   // d = 3: cell 2 differs, no right neighbour
  };
  // Both modes appear in the table: without compare the result is 0 or 2, with compare it is the
  // number of differing neighbours.
  for (const Case& c : cases) {
    EXPECT_EQ(DenseCellCategory(r, c.cell, c.show, c.compare), c.category) << c.cell;
  }
  // Labels from a file: huge and negative distances read no neighbour.
  const DenseRegion wild = Region(4, 1, {2147483600, -5, -1, 0}, 1, 3);
  // The distances are 2147483601, -4 and 0: the first leaves the row and the others are not
  // positive.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(DenseCellCategory(wild, i, true, true), 0) << i;
    EXPECT_FALSE(HasPeriodicNeighbour(wild, i)) << i;
  }
  EXPECT_EQ(DenseCellCategory(wild, 3, true, true), 1);  // d = 1: cell 2 (-1) differs
  DenseRegion hidden = r;
  // A threshold of 2 hides cell 5, whose label is 2, and keeps cell 0, whose label is 1;
  // neighbours play no part.
  hidden.aux_a = 2;
  EXPECT_EQ(DenseCellCategory(hidden, 5, true, false), -1);
  EXPECT_EQ(DenseCellCategory(hidden, 0, true, false), 0);
  // Too few labels for the cells: nothing is read.
  EXPECT_EQ(DenseCellCategory(Region(6, 2, {1, 1}, 1, 3), 1, true, true), 0);
  EXPECT_EQ(DenseLegendEntries(r), 3);
  // Equal limits span a single label, which needs no legend.
  EXPECT_EQ(DenseLegendEntries(Region(6, 1, {1, 0, 1, 1, 0, 2}, 2, 2)), 0);
  EXPECT_EQ(DenseLegendEntries(Region(6, 1, {}, 1, 3)), 0);
  // The span does not fit in an int. It is computed in long and then refused as too large for a
  // legend.
  EXPECT_EQ(DenseLegendEntries(Region(6, 1, {0}, -2147483647, 2147483647)), 0);
  EXPECT_TRUE(HasPeriodicNeighbour(r, 0));
  // Cell 1 holds 0, so its distance is 1, and both cells beside it hold 1.
  EXPECT_FALSE(HasPeriodicNeighbour(r, 1));
  EXPECT_TRUE(HasPeriodicNeighbour(r, 2));  // only on its left: cell 0
}

// The four half widths cover the cap (60 / 4 = 15, cut to 13), the floor (10 / 4 = 2, raised to 3)
// and plain quarters.
TEST(RepetitionView, DistanceCurve) {
  EXPECT_EQ(DistanceFitHalfWidth(60), 13);
  EXPECT_EQ(DistanceFitHalfWidth(10), 3);
  EXPECT_EQ(DistanceFitHalfWidth(12), 3);
  EXPECT_EQ(DistanceFitHalfWidth(16), 4);
  float histogram[151] = {};
  // A bell of height 50 centred on bin 60 with a spread of 10, cut off below bin 20, so the first
  // non-zero bin is known exactly.
  for (int i = 20; i < 150; ++i) histogram[i] = static_cast<float>(std::exp(-0.5 * (i - 60) * (i - 60) / 100.0) * 50);
  DistanceCurve curve;
  ComputeDistanceCurve(histogram, curve);
  ASSERT_EQ(curve.curve.size(), 150u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(curve.curve[i], 0) << i;
  // The fit ends at bin 141, although the histogram goes on to 149.
  for (int i = 142; i < 150; ++i) EXPECT_EQ(curve.curve[i], 0) << i;
  // Smoothing and fitting flatten the top, hence the tolerance of 3; the peak itself comes from
  // the raw bins and is exact.
  EXPECT_NEAR(curve.curve[60], 50, 3);
  EXPECT_FLOAT_EQ(curve.peak, 50);
  EXPECT_LT(curve.first_bins[0], curve.first_bins[4]);
  EXPECT_EQ(curve.first_bins[4], 60);  // half the mass lies below the peak
  // An empty histogram must still give 150 curve values, all zero, and a peak that can be divided
  // by.
  float empty[151] = {};
  ComputeDistanceCurve(empty, curve);
  for (float v : curve.curve) EXPECT_EQ(v, 0);
  EXPECT_GT(curve.peak, 0);
}

// The middle cell has the largest red and the smallest blue, so the expected colour mixes cells:
// red 30 from the third, blue 90 from the first. A median over whole pixels could not give it.
TEST(RepetitionView, MedianElementTakesEachChannelsMedian) {
  BitmapRGBI image;
  image.Allocate(60, 20, 24);
  // Three 20-pixel cells in a row: red 10, 200, 30; blue 90, 5, 250.
  const int red[3] = {10, 200, 30}, blue[3] = {90, 5, 250};
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 60; ++x) {
      // Three bytes per pixel and rows of 60 pixels, 180 bytes, without padding.
      uint8_t* p = image.pixels.get() + 3 * (y * 60 + x);
      p[0] = static_cast<uint8_t>(red[x / 20]);
      p[1] = 77;
      p[2] = static_cast<uint8_t>(blue[x / 20]);
    }
  }
  RepRectangle rect;
  rect.element_count = 3;
  rect.row_count = 1;
  rect.left = 0;
  rect.right = 60;
  rect.top = 0;
  rect.bottom = 20;
  int U, V;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ComputeMedianElement(rect, image, false, &U, &V, rgb));
  EXPECT_EQ(U, 20);
  EXPECT_EQ(V, 20);
  // Pixel (10, 10) is far from the cell borders, where bilinear sampling could blend two colours.
  const uint8_t* centre = &rgb[3 * (10 * U + 10)];
  EXPECT_EQ(centre[0], 30);
  EXPECT_EQ(centre[1], 77);
  EXPECT_EQ(centre[2], 90);
  rect.element_count = 0;
  EXPECT_FALSE(ComputeMedianElement(rect, image, false, &U, &V, rgb));
}

// Reads in binary, so line ends are compared byte for byte as written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two calls must leave two lines, which shows that the file is appended to and not replaced.
TEST(RepetitionView, ExportFilesAppendAndWarnWhenUnwritable) {
  TempFolder folder("mv_rep_view_");
  EXPECT_TRUE(AppendClickedPath(folder.path(), "/photos/a"));
  EXPECT_TRUE(AppendClickedPath(folder.path(), "/photos/b"));
  EXPECT_EQ(ReadAll(folder.path() + "repetition_clicked_list.txt"), "/photos/a\n/photos/b\n");
  std::vector<float> curve(150, 0.0f);
  curve[3] = 1.5f;
  curve[4] = 0.1234567f;
  EXPECT_TRUE(AppendDistanceCurve(folder.path(), curve));
  const std::string line = ReadAll(folder.path() + "dists");
  // 0.1234567 comes out as 0.123457, since six significant digits are kept, and zeros are written
  // without decimals.
  EXPECT_EQ(line.substr(0, 20), "0 0 0 1.5 0.123457 0");
  std::istringstream numbers(line);
  int count = 0;
  for (double v; numbers >> v;) ++count;
  EXPECT_EQ(count, 150);
  LogLines log;
  // Opening a file does not create its folder, so both calls fail and each must log its own path.
  EXPECT_FALSE(AppendClickedPath(folder.path() + "missing/", "/photos/a"));
  EXPECT_FALSE(AppendDistanceCurve(folder.path() + "missing/", curve));
  EXPECT_TRUE(log.Has("WARNING: cannot append to " + folder.path() + "missing/repetition_clicked_list.txt"));
  EXPECT_TRUE(log.Has("WARNING: cannot append to " + folder.path() + "missing/dists"));
}

// The quads of FAC-H's analysis in the camera of its vanishing points lie
// in one plane, and one interval of the facade is one unit of the world.
TEST(RepetitionView, WarpedFacadeQuadsAreCoplanarAtOneIntervalPerUnit) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  const facade::WarpedFacade fach = facade::MakeWarpedFacade(wall, 1024, 768);
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(fach.photo, "fach", 0));
  // A fixed seed makes the analysis repeatable from run to run.
  platform::SeedRand15(1);
  // Silences the log during the analysis. The count must be lowered again by the same amount, or
  // later tests that look for log lines would be affected.
  LogQuietCount.fetch_add(1);
  f.analyzer.RunAnalysis();
  // Comes after the analysis, and the camera must be valid before any corner is triangulated.
  f.analyzer.AnalyzeCameraParam(0);
  LogQuietCount.fetch_sub(1);
  ASSERT_FALSE(f.analyzer.repetitions.empty());
  ASSERT_TRUE(f.analyzer.vp_camera_valid);
  const std::vector<Quad3D> quads = SelectRepetitions3D(f.analyzer.repetitions);
  ASSERT_FALSE(quads.empty());
  std::vector<std::array<double, 3>> corners;
  for (const Quad3D& q : quads) {
    double X[4][3], rectified[4][2];
    ASSERT_TRUE(RepetitionQuadCorners(f.analyzer, q, X, rectified));
    const Repetition& R = f.analyzer.repetitions[q.repetition];
    // Corners 0 and 3 are the left and right top, so this is the quad's width in world units.
    const double width = std::hypot(std::hypot(X[3][0] - X[0][0], X[3][1] - X[0][1]), X[3][2] - X[0][2]);
    // A quad five fitted intervals wide must measure 5 units, within two percent.
    EXPECT_NEAR(width, (q.right - q.left) / R.GetFittedInterval(), 0.02 * width);
    for (auto& x : X) corners.push_back({x[0], x[1], x[2]});
  }
  // The plane through the first three corners holds every other one.
  const auto& p = corners[0];
  const auto& q = corners[1];
  const auto& r = corners[2];
  const double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
  // The cross product of two sides is normal to the plane. Its length is zero if the three corners
  // lie on one line, hence the check before dividing by it.
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double norm = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  ASSERT_GT(norm, 0);
  for (auto& c : n) c /= norm;
  for (const auto& c : corners) {
    // The distance from the plane, in world units: 0.02 is a fiftieth of one interval.
    EXPECT_NEAR((c[0] - p[0]) * n[0] + (c[1] - p[1]) * n[1] + (c[2] - p[2]) * n[2], 0, 0.02);
  }
  // A corner whose shifted copy maps to infinity is not a vertex.
  RepetitionAnalyzer& a = f.analyzer;
  const double h8 = a.rectify_h[8];
  // A last row of zeros makes w = 0 for each point, so the mapping gives no finite value and the
  // corner is refused before triangulation.
  a.rectify_h[6] = a.rectify_h[7] = a.rectify_h[8] = 0;
  double X[4][3], rectified[4][2];
  EXPECT_FALSE(RepetitionQuadCorners(a, quads[0], X, rectified));
  a.rectify_h[8] = h8;
}

}  // namespace
}  // namespace marovane
