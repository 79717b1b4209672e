#include <gtest/gtest.h>

#include <cstring>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/library_detector.h"

namespace marovane {
namespace {

void Code(uint8_t* d, int k) {
  std::memset(d, 0, 128);
  for (int i = 0; i < 5; ++i) d[(5 * k + i) % 128] = 255;
}

Repetition WithIndices(int first, int last, float start_x = 100, float interval = 80) {
  Repetition r;
  r.first_index = first;
  r.last_index = last;
  r.start_x = start_x;
  r.interval = interval;
  for (int i = first; i <= last; ++i) r.AppendElement(start_x + (i - first) * interval / 2, 1, 0);
  return r;
}

TEST(EndAdjustments, ParityTable) {
  struct Case {
    int first, last, narrow;
    int new_first, new_last;
    float start_shift;
  };
  const Case centre[] = {{3, 7, 0, 2, 6, 40}, {2, 7, 0, 2, 7, 0}, {2, 6, 0, 2, 6, 0}};
  for (const Case& c : centre) {
    Repetition r = WithIndices(c.first, c.last);
    r.CentreOnElement();
    EXPECT_EQ(r.first_index, c.new_first);
    EXPECT_EQ(r.last_index, c.new_last);
    EXPECT_FLOAT_EQ(r.start_x, 100 + c.start_shift);
    EXPECT_FLOAT_EQ(r.seed_x, r.start_x);
  }
  const Case shift[] = {{3, 7, 0, 2, 6, 40}, {2, 4, 2, 2, 4, 0}, {2, 6, 0, 2, 6, 0}};
  for (const Case& c : shift) {
    Repetition r = WithIndices(c.first, c.last);
    r.narrow_level = c.narrow;
    EXPECT_EQ(r.ShiftByHalfInterval(), c.start_shift != 0 ? 1 : 0);
    EXPECT_EQ(r.first_index, c.new_first);
    EXPECT_EQ(r.last_index, c.new_last);
    if (c.start_shift != 0) {
      ASSERT_FALSE(r.strip_pairs.empty());
      EXPECT_EQ(r.strip_pairs.back().code, 200);
    }
  }
  // One odd end: the weaker end moves when it is the odd one.
  Repetition r = WithIndices(1, 4);
  r.position_support.front() = 1;
  r.position_support.back() = 5;
  EXPECT_EQ(r.ShiftByHalfInterval(), 0);
  r.position_support.front() = 5;
  r.position_support.back() = 1;
  EXPECT_EQ(r.ShiftByHalfInterval(), 1);
  EXPECT_EQ(r.first_index, 0);
  // Equal support: the odd first end moves when only the last end has a kind.
  for (bool last_has_kind : {true, false}) {
    SCOPED_TRACE(last_has_kind);
    Repetition k = WithIndices(1, 4);
    (last_has_kind ? k.position_kinds.back() : k.position_kinds.front()) = 2;
    EXPECT_EQ(k.ShiftByHalfInterval(), last_has_kind ? 1 : 0);
  }
}

TEST(EndAdjustments, DropWeakEndAxis) {
  Repetition none = WithIndices(0, 4);
  none.DropWeakEndAxis();
  EXPECT_EQ(none.positions.size(), 5u);
  Repetition r = WithIndices(0, 3);
  r.position_support = {5, 5, 5, 1};
  r.AddStripPair(1, nullptr, nullptr);
  r.AddStripPair(2, nullptr, nullptr);
  LogLines log;
  r.DropWeakEndAxis();
  EXPECT_TRUE(log.Has("Remove the last axis"));
  EXPECT_EQ(r.positions.size(), 3u);
  EXPECT_EQ(r.last_index, 2);
  ASSERT_EQ(r.strip_pairs.size(), 1u);
  EXPECT_EQ(r.strip_pairs[0].code, 2);
  // A weak first axis goes with the last pair of step -1; a strong one stays.
  Repetition f = WithIndices(0, 3);
  f.position_support = {1, 5, 5, 5};
  f.prepended = 1;
  f.AddStripPair(-1, nullptr, nullptr);
  f.AddStripPair(2, nullptr, nullptr);
  f.DropWeakEndAxis();
  EXPECT_TRUE(log.Has("Remove the first axis"));
  EXPECT_EQ(f.positions.size(), 3u);
  EXPECT_FLOAT_EQ(f.positions[0], r.positions[1]);
  EXPECT_EQ(f.first_index, 1);
  EXPECT_EQ(f.prepended, 0);
  ASSERT_EQ(f.strip_pairs.size(), 1u);
  EXPECT_EQ(f.strip_pairs[0].code, 2);
  Repetition even = WithIndices(0, 3);
  even.position_support = {5, 5, 5, 5};
  even.DropWeakEndAxis();
  EXPECT_EQ(even.positions.size(), 4u);
}

TEST(ElementStrips, AnAmbiguousStripScoresZero) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  const int n = 4;
  FeatureData A, B;
  ASSERT_TRUE(A.Resize(9 * n, 5, 128));
  ASSERT_TRUE(B.Resize(9 * n, 5, 128));
  // Distinct samples that match their partner: every row counts.
  for (int j = 0; j < 9 * n; ++j) {
    Code((*A.descriptors)[j], j % 25);
    Code((*B.descriptors)[j], j % 25);
  }
  int counts[9];
  EXPECT_EQ(a.CompareStrips(A, B, counts), 9 * n);
  // The same pattern in every column: a sample matches its partner well
  // (four of five bytes: 0.99) but its own neighbour column better (1).
  for (int j = 0; j < 9 * n; ++j) {
    Code((*A.descriptors)[j], j % n);
    Code((*B.descriptors)[j], j % n);
    (*B.descriptors)[j][5 * (j % n)] = 0;
  }
  EXPECT_EQ(a.CompareStrips(A, B, counts), 0);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(counts[c], 0);
  EXPECT_EQ(a.strip_pairs.size(), 4u);
  // Too thin a band or no interval makes no strip.
  EXPECT_EQ(a.MakeDescriptorStrip(100, 50, 40, 80), nullptr);
  EXPECT_EQ(a.MakeDescriptorStrip(100, 50, 90, 0), nullptr);
}

// Five bytes of value v at slot k (other bytes 0), added to d.
void AddCode(uint8_t* d, int k, uint8_t v, int bytes = 5) {
  for (int i = 0; i < bytes; ++i) d[(5 * k + i) % 128] = v;
}

// A's samples match B's (0.80) and nothing in A's neighbour columns; B's
// columns share a stronger common part (0.96): B's own left neighbour is the
// better match, so even the last column, which has no right neighbour,
// scores nothing.
TEST(ElementStrips, BsNeighbourColumnAloneMakesASampleAmbiguous) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  const int n = 4;
  FeatureData A, B;
  ASSERT_TRUE(A.Resize(9 * n, 5, 128));
  ASSERT_TRUE(B.Resize(9 * n, 5, 128));
  for (int j = 0; j < 9 * n; ++j) {
    std::memset((*A.descriptors)[j], 0, 128);
    std::memset((*B.descriptors)[j], 0, 128);
    AddCode((*A.descriptors)[j], j / n, 205);
    AddCode((*B.descriptors)[j], j / n, 205);
    AddCode((*B.descriptors)[j], 10 + (j % n) * 2, 205, 6);
  }
  int counts[9];
  EXPECT_EQ(a.CompareStrips(A, B, counts), 0);
  for (int c = 0; c < 9; ++c) EXPECT_EQ(counts[c], 0) << c;
  // Without B's common part every sample counts.
  for (int j = 0; j < 9 * n; ++j) {
    std::memset((*B.descriptors)[j], 0, 128);
    AddCode((*B.descriptors)[j], j / n, 205);
  }
  EXPECT_EQ(a.CompareStrips(A, B, counts), 9 * n);
}

// The end element of a repetition whose candidate has a higher-level
// parent must lie on that repetition's symmetry grid: the fraction of its
// distance from the centre in intervals at most a quarter. 0.3 (or 0.7)
// off, its support is 0 at once.
TEST(EndElements, OffTheHigherLevelGridTheSupportIsZero) {
  struct Case {
    float off;
    int support;
  };
  for (const Case& c : {Case{0.3f, 0}, Case{0.2f, 7}, Case{-0.3f, 0}}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.rectified_image->SetSize(800, 400);
    a.interval_candidates.resize(2);
    a.interval_candidates[1].parent = 0;
    Repetition higher = WithIndices(0, 4, 200, 80);  // edges 160 and 400: centre 280
    higher.higher_level = 1;
    higher.candidate_index = 0;
    a.repetitions.push_back(higher);
    Repetition r = WithIndices(0, 4, 200 + 80 * c.off, 80);  // last at 360 + 80 off
    r.candidate_index = 1;
    r.position_support.back() = 7;
    r.top = 100;
    r.bottom = 200;
    a.ScoreRightEndElement(r);
    EXPECT_EQ(r.position_support.back(), c.support) << c.off;
    EXPECT_TRUE(a.strips.empty()) << c.off;
  }
}

TEST(ElementBoundaries, NarrowedAndWalked) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  // k = 2, c = 80: p0 +- 25 and p2 +- 25.
  Repetition narrow = WithIndices(0, 2, 200, 80);
  narrow.narrow_level = 2;
  std::vector<float> out;
  a.ComputeElementBoundaries(narrow, out);
  EXPECT_EQ(out, (std::vector<float>{175, 225, 255, 305}));
  // Fewer than three positions: nothing.
  Repetition short_one = WithIndices(0, 1, 200, 80);
  short_one.narrow_level = 2;
  out.clear();
  a.ComputeElementBoundaries(short_one, out);
  EXPECT_TRUE(out.empty());
  // Centres 100, 180, 340 (one element missing): the walk steps across the gap.
  Repetition gap;
  gap.interval = 80;
  gap.first_index = 0;
  gap.last_index = 6;
  for (float x : {100.0f, 180.0f, 340.0f}) gap.AppendElement(x, 1, 0);
  out.clear();
  a.ComputeElementBoundaries(gap, out);
  EXPECT_EQ(out, (std::vector<float>{60, 140, 220, 300, 380}));
  // Borders at 100, 180 and 275 with centres between (c = 87.5): a border
  // within c / 4 of the expected one is taken as it is.
  Repetition borders;
  borders.interval = 80;
  borders.first_index = 1;
  borders.last_index = 5;
  for (float x : {100.0f, 140.0f, 180.0f, 220.0f, 275.0f}) borders.AppendElement(x, 1, 0);
  out.clear();
  a.ComputeElementBoundaries(borders, out);
  EXPECT_EQ(out, (std::vector<float>{100, 180, 275}));
}

TEST(ElementBoundaries, NarrowingOfTwoElements) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  RepetitionGrid g;
  g.rows = 8;
  g.columns = 17;
  g.period = 8;
  g.first_row = 0;
  g.last_row = 8;
  // Occupied only at positions 2..6 and 10..14 of every row.
  g.occupancy.assign(8 * 17, 0);
  for (int r = 0; r < 8; ++r)
    for (int p = 0; p < 17; ++p) g.occupancy[static_cast<size_t>(r * 17 + p)] = (p % 8 >= 2 && p % 8 <= 6) ? 1 : 0;
  Repetition r = WithIndices(0, 2, 200, 80);
  LogLines log;
  a.NarrowElementBoundary(r, &g);
  EXPECT_EQ(r.narrow_level, 2);
  EXPECT_TRUE(log.Has("Set Element to Narrow Boundary [-2]"));
  // No width fits: -1, logged the same way.
  g.occupancy.assign(8 * 17, 0);
  Repetition none = WithIndices(0, 2, 200, 80);
  a.NarrowElementBoundary(none, &g);
  EXPECT_EQ(none.narrow_level, -1);
  EXPECT_TRUE(log.Has("Set Element to Narrow Boundary [--1]"));
  // The element border occupied in more than a quarter of the rows (3 of
  // 8): the elements are whole, nothing narrows.
  for (int r = 0; r < 8; ++r)
    for (int p = 0; p < 17; ++p) {
      g.occupancy[static_cast<size_t>(r * 17 + p)] = (p % 8 >= 2 && p % 8 <= 6) || (p == 0 && r < 3);
    }
  Repetition whole = WithIndices(0, 2, 200, 80);
  log.Reset();
  a.NarrowElementBoundary(whole, &g);
  EXPECT_EQ(whole.narrow_level, 0);
  EXPECT_FALSE(log.Has("Narrow Boundary"));
  // A repetition already split into groups (group_state 2) is not narrowed
  // by one step, only by more.
  struct Case {
    int from, to, level;  // occupied positions of each element
  };
  for (const Case& c : {Case{1, 7, 0}, Case{2, 6, 2}}) {
    for (int r = 0; r < 8; ++r)
      for (int p = 0; p < 17; ++p) g.occupancy[static_cast<size_t>(r * 17 + p)] = p % 8 >= c.from && p % 8 <= c.to;
    Repetition grouped = WithIndices(0, 2, 200, 80);
    grouped.group_state = 2;
    a.NarrowElementBoundary(grouped, &g);
    EXPECT_EQ(grouped.narrow_level, c.level) << c.from;
  }
}

TEST(Propagation, BorderSkipAndDegenerateSeed) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.rectified_image->SetSize(800, 600);
  struct Case {
    float x;
    int ran;
  };
  // 0.625 of an interval of 80 is 50 from either border.
  for (const Case c : {Case{49, 0}, Case{751, 0}}) {
    Repetition r;
    r.interval = 80;
    r.top = 100;
    r.bottom = 200;
    r.AppendElement(c.x, 0, 0);
    EXPECT_EQ(a.PropagateBothSides(r), c.ran) << c.x;
  }
  EXPECT_TRUE(a.strips.empty());
  // An interval of 0 never propagates.
  Repetition zero;
  zero.AppendElement(400, 0, 0);
  EXPECT_EQ(a.PropagateLeft(zero, 0), 0);
  EXPECT_EQ(a.PropagateRight(zero, 0), 0);
}

TEST(SeedAxes, MultiplesAndNearCandidates) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  struct Case {
    float interval;
    int multiple_of, near;
  };
  // 252.5 is 0.025 of 100 off 2.5 times it: 2.5 pixels, a multiple.
  const Case cases[] = {{100, -1, 1}, {150, 0, 0}, {120, -1, 0}, {83.4f, -1, 1}, {252.5f, 0, 0}};
  for (const Case& c : cases) {
    IntervalCandidate k;
    k.interval = c.interval;
    a.interval_candidates.push_back(k);
  }
  std::vector<int> flags;
  a.MarkMultipleCandidates(flags);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a.interval_candidates[i].multiple_of, cases[i].multiple_of) << i;
    EXPECT_EQ(flags[i], cases[i].near) << i;
  }
}

TEST(SeedAxes, SupportAddsUnlabelledAxesBelowTen) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  IntervalCandidate k;
  k.interval = 80;
  a.interval_candidates.push_back(k);
  for (float x : {100.0f, 140.0f, 300.0f, 517.0f}) {
    SymmetryAxis axis;
    axis.x = x;
    a.symmetry_axes.push_back(axis);
  }
  std::vector<int> labels = {-1, -1, -1, 5}, list;
  // 100, 140 and 300 lie whole half-intervals apart; 517 is another's.
  EXPECT_EQ(a.CollectSymmetrySupport(0, labels, list), 3);
  EXPECT_EQ(labels, (std::vector<int>{0, 0, 0, 5}));
  labels = {-1, -1, -1, -1};
  EXPECT_EQ(a.CollectSymmetrySupport(0, labels, list), 4);
  // Interval 40: axes 17.5 apart lie within 3 of half an interval but closer
  // than 0.45 of one; they are no pair (only added as unlabelled axes).
  a.interval_candidates[0].interval = 40;
  a.symmetry_axes.resize(2);
  a.symmetry_axes[0].x = 100;
  a.symmetry_axes[1].x = 117.5f;
  labels = {-1, -1};
  EXPECT_EQ(a.CollectSymmetrySupport(0, labels, list), 2);
  EXPECT_EQ(labels, (std::vector<int>{-1, -1}));
}

TEST(SeedAxes, HigherLevelSpan) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.rectified_image->SetSize(1000, 400);
  IntervalCandidate base, higher, far;
  base.interval = 100;
  higher.interval = 340;
  far.interval = 380;
  a.interval_candidates = {base, far, higher};
  // Two repetitions of three elements, 40 apart: the span is 340.
  for (float start : {100.0f, 440.0f}) {
    Repetition r = WithIndices(0, 4, start, 100);
    r.candidate_index = 0;
    r.top = 50;
    r.bottom = 150;
    a.repetitions.push_back(r);
  }
  // The higher candidate has a pair across the gap (features 0 and 1).
  FeatureData& f = *a.rectified_image;
  ASSERT_TRUE(f.Resize(2, 5, 128));
  (*f.locations)[0][0] = 300;
  (*f.locations)[1][0] = 400;
  a.interval_candidates[2].members = {0, 1};
  std::vector<int> flags = {1, 0, 0};
  LogLines log;
  EXPECT_TRUE(a.FindHigherLevelRepetition(0, flags));
  EXPECT_TRUE(log.Has("NOTE: Higher level repetition[340.0]"));
  EXPECT_EQ(flags[2], 2);
  EXPECT_EQ(a.interval_candidates[2].parent, 0);
  EXPECT_EQ(a.interval_candidates[1].parent, -1);
  EXPECT_EQ(a.repetitions[0].higher_level, 1);
  EXPECT_EQ(a.repetitions[1].higher_level, 1);
}

// Two repetitions of 3 elements of 10 with a gap of 4: span 34. A candidate
// of 36.5 lies more than 5 % but within 3 pixels off: still the higher
// level; neither repetition is marked (that takes 5 %).
TEST(SeedAxes, HigherLevelSpanWithinThreePixels) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.rectified_image->SetSize(200, 100);
  IntervalCandidate base, higher;
  base.interval = 10;
  higher.interval = 36.5f;
  a.interval_candidates = {base, higher};
  for (float start : {10.0f, 44.0f}) {
    Repetition r = WithIndices(0, 4, start, 10);
    r.candidate_index = 0;
    r.top = 5;
    r.bottom = 15;
    a.repetitions.push_back(r);
  }
  FeatureData& f = *a.rectified_image;
  ASSERT_TRUE(f.Resize(2, 5, 128));
  (*f.locations)[0][0] = 30;
  (*f.locations)[1][0] = 40;
  a.interval_candidates[1].members = {0, 1};
  std::vector<int> flags = {1, 0};
  LogLines log;
  EXPECT_TRUE(a.FindHigherLevelRepetition(0, flags));
  EXPECT_TRUE(log.Has("NOTE: Higher level repetition[36.5]"));
  EXPECT_EQ(a.interval_candidates[1].parent, 0);
  EXPECT_EQ(a.repetitions[0].higher_level, 0);
}

// Growing from the seed's half-axes: an axis of the seed's group one half
// interval away joins when its support exceeds a tenth of the seed's.
TEST(SeedAxes, HalfAxesJoinAboveATenthOfTheSeedsSupport) {
  struct Case {
    int support;
    bool joined;
  };
  for (const Case& c : {Case{11, true}, Case{10, false}, Case{30, true}}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    for (float x : {100.0f, 140.0f, 180.0f}) {
      SymmetryAxis axis;
      axis.x = x;
      a.symmetry_axes.push_back(axis);
    }
    const std::vector<int> list = {0, 1, 2}, supports = {c.support, 100, c.support}, labels = {0, 0, 0};
    std::vector<int> used(3, -1);
    Repetition r;
    r.interval = 80;
    r.start_x = 140;
    r.AppendElement(140, 0, 0);
    a.GrowFromHalfAxes(r, 1, list, supports, labels, used);
    EXPECT_EQ(r.positions.size(), c.joined ? 3u : 1u) << c.support;
    EXPECT_EQ(used[0], c.joined ? 1 : -1) << c.support;
  }
}

TEST(Candidates, NewRepetitionsGoForwardAndStayAboveTheFloor) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  struct Case {
    float interval;
  };
  for (float v : {100.0f, 50.0f, 54.0f, 60.0f, 200.0f}) {
    IntervalCandidate k;
    k.interval = v;
    a.interval_candidates.push_back(k);
  }
  std::vector<int> flags = {1, 1, 0, 0, 0};
  LogLines log;
  // From candidate 1: 54 lies below 0.55 x 100, 60 is the first taken.
  EXPECT_EQ(a.FindNewRepetition(1, flags), 1);
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[2], 0);
  EXPECT_EQ(flags[0], 1);
  EXPECT_TRUE(log.Has("NOTE: New repetition found [60.0]"));
  // A candidate flagged 2 ends the search.
  flags = {1, 1, 0, 2, 0};
  a.interval_candidates[3].multiple_of = 0;
  EXPECT_EQ(a.FindNewRepetition(2, flags), 0);
}

// Noise with a band of rows [100, 100 + band) that repeats every 80 pixels
// over [x0, x1), loaded into the detector; strips over rows [100, 300] (21
// rows).
void BandedNoise(RepetitionAnalyzer& a, int band, int x0 = 0, int x1 = 800) {
  facade::Photo p = NoisePhoto(800, 400, 3);
  const facade::Photo tile = NoisePhoto(80, 400, 4);
  for (int y = 100; y < 100 + band; ++y) {
    for (int x = x0; x < x1; ++x) {
      for (int k = 0; k < 3; ++k) p.rgb[3 * (y * 800 + x) + k] = tile.rgb[3 * (y * 80 + x % 80) + k];
    }
  }
  a.rectified_image->CopyPixels(p.width, p.height, 24, p.rgb.data());
  a.rectified_image->SetSize(p.width, p.height);
  ASSERT_TRUE(a.UploadRectifiedImage());
}

// One interval to the left: the strips must match in at least twice as many
// samples as they have rows, a quarter of them in the four left columns.
// The same strips about a single seed grow it to both sides only beyond
// twice the rows.
TEST(Propagation, AStepNeedsTwiceTheRowsInMatches) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  struct Case {
    int band;
    bool step;
  };
  for (const Case& c : {Case{0, false}, Case{30, false}, Case{40, false}, Case{60, true}, Case{200, true}}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    BandedNoise(a, c.band);
    Repetition r = WithIndices(0, 2, 360, 80);
    r.top = 100;
    r.bottom = 300;
    LogLines log;
    EXPECT_EQ(a.PropagateLeft(r, 0), c.step ? 1 : 0) << c.band;
    EXPECT_EQ(log.Has("propagate left [280.0] ["), c.step) << log.text();
    EXPECT_EQ(log.Has("Failed to prop left x=280.0, ["), !c.step) << log.text();
    if (c.step) {  // and on while the band repeats
      const size_t at = r.positions.size() - 4;
      EXPECT_FLOAT_EQ(r.positions[at], 280) << c.band;
      EXPECT_EQ(r.position_kinds[at], 3) << c.band;
      EXPECT_EQ(r.first_index, -2 * static_cast<int>(at + 1)) << c.band;
    }
    Repetition seed;
    seed.interval = 80;
    seed.top = 100;
    seed.bottom = 300;
    seed.AppendElement(400, 0, 0);
    log.Reset();
    EXPECT_EQ(a.PropagateBothSides(seed), 1);
    EXPECT_EQ(log.Has("propagate to the both sides [360.000, 440.000]"), c.step) << log.text();
    EXPECT_EQ(seed.positions.size(), c.step ? 3u : 1u) << c.band;
  }
}

// An end element's support: the matches of the centre column and the four
// on its outer side, against the strip one interval inward.
TEST(EndElements, SupportCountsTheCentreAndTheOuterColumns) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  for (bool right : {true, false}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    BandedNoise(a, 120);
    Repetition r = WithIndices(0, 4, 320, 80);
    r.top = 100;
    r.bottom = 300;
    r.position_support.assign(5, 0);
    if (right) {
      a.ScoreRightEndElement(r);
    } else {
      a.ScoreLeftEndElement(r);
    }
    ASSERT_EQ(a.strips.size(), 2u);
    int counts[9];
    a.CompareStrips(*a.strips[0], *a.strips[1], counts);
    int expected = 0;
    for (int c = right ? 4 : 0; c <= (right ? 8 : 4); ++c) expected += counts[c];
    EXPECT_GT(expected, 0);
    EXPECT_LT(expected, 5 * 21);
    EXPECT_EQ(right ? r.position_support.back() : r.position_support.front(), expected) << right;
  }
}

// Rows that repeat over [160, 640): a seed grows by whole intervals until
// the texture ends, one failed step on either side; with an even span no
// half step is tried.
TEST(Propagation, AWholeIntervalGrowthTakesNoHalfSteps) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  BandedNoise(a, 200, 160, 640);
  Repetition r;
  r.interval = 80;
  r.top = 100;
  r.bottom = 300;
  r.AppendElement(400, 0, 0);
  LogLines log;
  a.PropagateRepetition(r, {});
  EXPECT_EQ((r.last_index - r.first_index) % 2, 0);
  EXPECT_FALSE(log.Has("[H] ")) << log.text();
  EXPECT_EQ(log.Count("prop left"), 1) << log.text();
  EXPECT_EQ(log.Count("prop right"), 1) << log.text();
  EXPECT_GE(r.ElementCount(), 4);
  EXPECT_NEAR(r.GetFittedInterval(), 80, 0.5);
  EXPECT_EQ(r.narrow_level, 0);
}

}  // namespace
}  // namespace marovane
