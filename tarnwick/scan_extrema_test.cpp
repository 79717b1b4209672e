/*
 * Tests the extremum search stage by stage, from the neighbour comparison to the full scan. Stacks
 * are filled from a function of level, row and column, mostly quadratics, whose second differences
 * are constant. The true vertex is therefore known beforehand, and the fit must return it up to
 * rounding. Later tests count moves and check which peaks survive the border, the thresholds and
 * the row band.
 */
#include "tarnwick/scan_extrema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tarnwick/test_images.h"

namespace tarnwick {
namespace {

// A DoG stack given directly by its values: level i is image i minus zero.
struct Stack {
  Image values[kDogLevels];
  Image zero;
  // The levels point into values and zero of this same object, so a Stack has to stay where it was
  // built; a copy would still refer to the old images.
  DogLevel levels[kDogLevels];

  Stack(int rows, int cols, const std::function<float(int, int, int)>& f) {
    zero = testing_images::Constant(rows, cols, 0.0f);
    for (int s = 0; s < kDogLevels; ++s) {
      values[s] = NewImage(rows, cols);
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) values[s].At(r, c) = f(s, r, c);
      }
      levels[s] = DogLevel{&values[s], &zero, nullptr};
    }
  }
};

// A quadratic peak of height 0.1 at (s0, r0, c0) in scale, row and column.
std::function<float(int, int, int)> Peak(float s0, float r0, float c0, float width) {
  // Captured by value, since the returned function outlives the parameters. The width stretches
  // rows and columns but not scale: the second difference is -0.02 in scale and -0.02 / width^2
  // across the image.
  return [=](int s, int r, int c) {
    const float ds = s - s0, dr = (r - r0) / width, dc = (c - c0) / width;
    return 0.1f - 0.01f * (ds * ds + dr * dr + dc * dc);
  };
}

TEST(IsLocalExtremum, AllowsTiesAndLooksAtAllNinePixels) {
  Stack flat(5, 5, [](int, int, int) { return 0.05f; });
  EXPECT_TRUE(IsLocalExtremum(0.05f, flat.levels[0], 2, 2));
  EXPECT_TRUE(IsLocalExtremum(-0.05f, Stack(5, 5, [](int, int, int) { return -0.05f; }).levels[0], 2, 2));
  // i = 0 is the upper left neighbour, 8 the lower right. i = 4 changes the centre itself, which
  // must count too: on the levels above and below, that pixel is a true neighbour.
  for (int i = 0; i < 9; ++i) {
    const int dr = i / 3 - 1, dc = i % 3 - 1;
    Stack bump(5, 5, [&](int, int r, int c) { return r == 2 + dr && c == 2 + dc ? 0.06f : 0.05f; });
    EXPECT_FALSE(IsLocalExtremum(0.05f, bump.levels[0], 2, 2)) << i;
    Stack dip(5, 5, [&](int, int r, int c) { return r == 2 + dr && c == 2 + dc ? -0.06f : -0.05f; });
    EXPECT_FALSE(IsLocalExtremum(-0.05f, dip.levels[0], 2, 2)) << i;
  }
}

TEST(PassesEdgeTest, KeepsBlobsAndDropsEdgesAndSaddles) {
  Stack blob(7, 7, [](int, int r, int c) { return 0.1f - 0.01f * ((r - 3) * (r - 3) + (c - 3) * (c - 3)); });
  EXPECT_TRUE(PassesEdgeTest(blob.levels[0], 3, 3, 10.0f));
  Stack ridge(7, 7, [](int, int r, int) { return 0.1f - 0.01f * (r - 3) * (r - 3); });
  // A ridge has no curvature along its columns, so det is 0 and the strict comparison fails.
  EXPECT_FALSE(PassesEdgeTest(ridge.levels[0], 3, 3, 10.0f));
  Stack saddle(7, 7, [](int, int r, int c) { return 0.01f * ((r - 3) * (r - 3) - (c - 3) * (c - 3)); });
  // The curvatures 0.02 and -0.02 cancel in the trace, but det is negative, so 0 < det * 121 is
  // false.
  EXPECT_FALSE(PassesEdgeTest(saddle.levels[0], 3, 3, 10.0f));
  // Principal curvature ratio 9 passes (10 * 100 < 121 * 9), 12 does not (10 * 169 > 121 * 12).
  Stack mild(7, 7, [](int, int r, int c) { return 0.1f - 0.001f * (9 * (r - 3) * (r - 3) + (c - 3) * (c - 3)); });
  EXPECT_TRUE(PassesEdgeTest(mild.levels[0], 3, 3, 10.0f));
  Stack strong(7, 7, [](int, int r, int c) { return 0.1f - 0.001f * (12 * (r - 3) * (r - 3) + (c - 3) * (c - 3)); });
  EXPECT_FALSE(PassesEdgeTest(strong.levels[0], 3, 3, 10.0f));
}

TEST(SolveSmallSystem, PivotsAndRefusesASingularMatrix) {
  float h[3][3] = {{0, 2, 1}, {1, 1, 1}, {4, 0, 1}};
  float x[3] = {5, 5, 7};  // solution (1, 1, 3); the first pivot is zero
  ASSERT_TRUE(SolveSmallSystem(x, h, 3));
  EXPECT_NEAR(x[0], 1.0f, 1e-5);
  EXPECT_NEAR(x[1], 1.0f, 1e-5);
  EXPECT_NEAR(x[2], 3.0f, 1e-5);
  // Row two is twice row one, so elimination leaves only zeros and the second pivot is refused.
  float singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 0}};
  float y[3] = {1, 2, 0};
  EXPECT_FALSE(SolveSmallSystem(y, singular, 3));
}

TEST(FitOffset, FindsTheVertexOfAQuadratic) {
  Stack stack(12, 12, Peak(2.3f, 5.4f, 5.8f, 1.0f));
  float o[3];
  float value = 0;
  // Seen from (2, 5, 6) the vertex (2.3, 5.4, 5.8) lies at offsets 0.3, 0.4 and -0.2.
  ASSERT_TRUE(FitOffset(o, stack.levels, 2, 5, 6, &value));
  EXPECT_NEAR(o[0], 0.3f, 1e-4);
  EXPECT_NEAR(o[1], 0.4f, 1e-4);
  EXPECT_NEAR(o[2], -0.2f, 1e-4);
  EXPECT_NEAR(value, 0.1f, 1e-5);
  Stack flat(12, 12, [](int, int, int) { return 0.02f; });
  // In a constant stack the second differences are zero, so the very first pivot fails.
  EXPECT_FALSE(FitOffset(o, flat.levels, 2, 5, 6, &value));
}

TEST(RefineKeypoint, MovesTowardTheVertexAndStopsAfterFiveMoves) {
  ScanSettings settings;
  RefinedLocation loc;
  // Vertex 3.2 columns to the right: three moves reach it.
  Stack near(20, 30, Peak(2.0f, 10.0f, 13.2f, 3.0f));
  // The column offset reads 3.2, 2.2, 1.2 and then 0.2. However large it is, a round moves one
  // column, and the last value is below the 0.6 needed to move.
  ASSERT_TRUE(RefineKeypoint(near.levels, 2, 10, 10, settings, kMaxMoves, &loc));
  EXPECT_EQ(loc.c, 13);
  EXPECT_NEAR(loc.col, 13.2f, 1e-3);
  EXPECT_NEAR(loc.row, 10.0f, 1e-3);
  EXPECT_NEAR(loc.scale, 1.6f * std::pow(2.0f, 2.0f / 3.0f), 1e-4);
  // Vertex 7.4 columns away: judged after five moves, 2.4 short of it.
  Stack far(20, 30, Peak(2.0f, 10.0f, 17.4f, 3.0f));
  EXPECT_FALSE(RefineKeypoint(far.levels, 2, 10, 10, settings, kMaxMoves, &loc));
  Stack reach(20, 30, Peak(2.0f, 10.0f, 16.4f, 3.0f));  // 1.4 short after five moves: kept
  // The offset of 1.4 still asks for a move, but none is left. It is under the limit of 1.5, so
  // the location is kept at column 15 with col near 16.4.
  ASSERT_TRUE(RefineKeypoint(reach.levels, 2, 10, 10, settings, kMaxMoves, &loc));
  EXPECT_EQ(loc.c, 15);
  // A weak peak is dropped.
  Stack weak(20, 30, [](int s, int r, int c) { return 0.1f * Peak(2.0f, 10.0f, 10.0f, 3.0f)(s, r, c); });
  // The peak is only 0.01 high, below the default threshold of 0.04 / 3, about 0.0133.
  EXPECT_FALSE(RefineKeypoint(weak.levels, 2, 10, 10, settings, kMaxMoves, &loc));
}

TEST(ScanExtrema, FindsTheCandidatesInsideTheBorderInScanOrder) {
  auto two = [](int s, int r, int c) {
    float a = Peak(2.0f, 8.0f, 8.0f, 1.5f)(s, r, c);
    float b = Peak(2.0f, 14.0f, 20.0f, 1.5f)(s, r, c);
    float edge = Peak(2.0f, 3.0f, 25.0f, 1.5f)(s, r, c);  // inside the 5-pixel border
    // Clamping at zero keeps the ground between the peaks under the magnitude test; unclamped, the
    // quadratics would fall to large negative values.
    return std::max(std::max(a, b), std::max(edge, 0.0f));
  };
  Stack stack(22, 30, two);
  std::vector<RefinedLocation> found;
  // Of 22 by 30 pixels, rows 5 to 16 and columns 5 to 24 are scanned, so the third peak at (3, 25)
  // is outside in both directions.
  ScanExtrema(stack.levels, 2, 0, 22, ScanSettings(), &found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].r, 8);
  EXPECT_EQ(found[1].r, 14);
  EXPECT_EQ(found[1].c, 20);
  std::vector<RefinedLocation> band;
  // Starting at row 10 excludes the peak at row 8, as a second thread's band would.
  ScanExtrema(stack.levels, 2, 10, 22, ScanSettings(), &band);
  ASSERT_EQ(band.size(), 1u);
  EXPECT_EQ(band[0].r, 14);
}

}  // namespace
}  // namespace tarnwick
