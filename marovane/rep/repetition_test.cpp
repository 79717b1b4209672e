#include "marovane/rep/repetition.h"

#include <gtest/gtest.h>

#include <vector>

#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

// n elements of the interval starting at x, centres and boundaries.
Repetition Make(float interval, int elements, float x = 100, int candidate = 0) {
  Repetition r;
  r.interval = interval;
  r.first_index = 0;
  r.last_index = 2 * elements - 2;
  for (int i = 0; i <= r.last_index; ++i) r.positions.push_back(x + i * interval / 2);
  r.top = 10;
  r.bottom = 90;
  r.candidate_index = candidate;
  return r;
}

TEST(Repetition, CoversTable) {
  struct Case {
    float ip;
    int np;
    float iq;
    int nq;
    bool covers;
  };
  const Case cases[] = {
      {50, 6, 45, 3, true},   // second rule: 10 % narrower, three fewer elements
      {50, 6, 45, 4, false},  // two fewer only
      {45, 4, 50, 6, false},
      {40, 5, 41, 4, true},  // first rule: alike interval, fewer elements
      {41, 4, 40, 5, false},
      {40, 5, 40, 5, false},
      {50, 8, 30, 2, false},  // interval too different
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ip << "/" << c.np << " vs " << c.iq << "/" << c.nq);
    EXPECT_EQ(Make(c.ip, c.np).Covers(Make(c.iq, c.nq)), c.covers);
  }
  Repetition far = Make(40, 4, 1000);
  EXPECT_FALSE(Make(40, 5).Covers(far));
  Repetition below = Make(40, 4);
  below.top = 95;
  below.bottom = 150;
  EXPECT_FALSE(Make(40, 5).Covers(below));
}

TEST(Repetition, IntervalsAndEdges) {
  Repetition one;
  one.interval = 30;
  one.positions = {200};
  EXPECT_FLOAT_EQ(one.GetFittedInterval(), 30);
  EXPECT_FLOAT_EQ(one.GetLeftEdge(), 185);
  EXPECT_FLOAT_EQ(one.GetRightEdge(), 215);
  EXPECT_FLOAT_EQ(one.GetLeftInterval(), 30);
  // Three positions: still the fitted interval.
  Repetition three = Make(40, 2);
  EXPECT_FLOAT_EQ(three.GetFittedInterval(), 40);
  EXPECT_FLOAT_EQ(three.GetRightInterval(), 40);
  // Four positions: the outer spacing split into whole fitted intervals.
  Repetition four;
  four.interval = 50;
  four.first_index = 1;
  four.last_index = 7;
  four.positions = {0, 22, 40, 60};  // fitted 60 * 2 / 6 = 20
  EXPECT_FLOAT_EQ(four.GetFittedInterval(), 20);
  EXPECT_FLOAT_EQ(four.GetLeftInterval(), 19);   // 2 (60 - 22) = 76 in 4
  EXPECT_FLOAT_EQ(four.GetRightInterval(), 20);  // 2 (40 - 0) = 80 in 4
  // An odd first index at narrow level 0 is a boundary: the edge itself.
  EXPECT_FLOAT_EQ(four.GetLeftEdge(), 0);
  four.narrow_level = 2;
  EXPECT_FLOAT_EQ(four.GetLeftEdge(), -10);
  // A spacing far below the fitted interval still takes k >= 1.
  Repetition tight = Make(100, 3);
  tight.positions[1] = tight.positions[3] - 1;
  EXPECT_GT(tight.GetLeftInterval(), 0);
}

TEST(Repetition, RemoveDuplicatesOnlyInTheTrailingBlock) {
  LogLines log;
  std::vector<Repetition> list = {Make(40, 5, 100, 1), Make(40, 4, 100, 0), Make(40, 5, 100, 0), Make(41, 4, 100, 0)};
  RemoveDuplicateRepetitions(list, 0);
  // The 4-element ones go; candidate 1 before the block is never compared.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].candidate_index, 1);
  EXPECT_EQ(list[1].ElementCount(), 5);
  EXPECT_EQ(log.Count("Duplicate detected"), 2);
  log.Reset();
  std::vector<Repetition> pair = {Make(40, 5), Make(41, 4)};
  RemoveDuplicateRepetitions(pair, 0);
  ASSERT_EQ(pair.size(), 1u);
  EXPECT_FLOAT_EQ(pair[0].interval, 40);
  EXPECT_EQ(log.Count("Duplicate detected"), 1);
  std::vector<Repetition> other = {Make(40, 5, 100, 2), Make(41, 4, 100, 2)};
  RemoveDuplicateRepetitions(other, 0);
  EXPECT_EQ(other.size(), 2u);
}

TEST(Repetition, RepRectangles) {
  Repetition r = Make(40, 3);  // positions 100 .. 180, centres at the ends
  r.vertical_interval = 60;
  std::vector<RepRectangle> out;
  BuildRepRectangles({r}, false, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].left, 80);
  EXPECT_FLOAT_EQ(out[0].right, 200);
  EXPECT_EQ(out[0].element_count, 3);
  EXPECT_EQ(out[0].full_width, 1);
  EXPECT_EQ(out[0].group, -1);
  // Ends on element borders (odd indices): the rectangle starts at the end
  // positions, unless the repetition is narrow.
  Repetition borders = r;
  borders.first_index = 1;
  borders.last_index = 5;
  for (int narrow : {0, 3}) {
    borders.narrow_level = narrow;
    BuildRepRectangles({borders}, false, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0].left, narrow ? 80 : 100) << narrow;
    EXPECT_FLOAT_EQ(out[0].right, narrow ? 200 : 180) << narrow;
  }
  r.narrow_level = 3;
  ElementGroup g;
  g.boundaries = {80, 120, 160, 200};
  g.row_bounds = {10, 50, 90};
  ElementGroup split = g;
  split.split = 1;
  ElementGroup thin;
  thin.boundaries = {80};
  thin.row_bounds = {10, 90};
  r.element_groups = {g, split, thin};
  BuildRepRectangles({r}, false, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].group, 0);
  EXPECT_EQ(out[0].element_count, 3);
  EXPECT_EQ(out[0].row_count, 2);
  EXPECT_FLOAT_EQ(out[0].bottom, 90);
  EXPECT_FLOAT_EQ(out[0].vertical_interval, 60);
  EXPECT_EQ(out[1].has_groups, 1);
  EXPECT_EQ(out[1].full_width, 0);
  EXPECT_FLOAT_EQ(out[1].element_width, 40 * 2.5f * 0.125f);
  BuildRepRectangles({r}, true, out);
  EXPECT_EQ(out.size(), 1u);
}

}  // namespace
}  // namespace marovane
