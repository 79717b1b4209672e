#include "marovane/rep/line_segments.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "platform/random.h"

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/features/testing/log_lines.h"

namespace marovane {
namespace {

// A vertical step edge at column 50: labelled rows [top, top + length).
void VerticalEdge(RepetitionAnalyzer& a, int top, int length, int label) {
  const int W = 100, H = 160;
  a.edge_labels.AllocateFilled(W, H, 0);
  a.smoothed_image.AllocateFilled(W, H, 0);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) a.smoothed_image[r][c] = c < 50 ? 0 : 1000;
  }
  for (int r = top; r < top + length; ++r) a.edge_labels[r][50] = label;
}

TEST(LineSegments, RunsLongerThanTheMinimumBecomeSegments) {
  struct Case {
    int length, label;
    size_t segments;
  } cases[] = {{50, 60, 0}, {51, 60, 1}, {51, 3, 1}, {80, 49, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " px, label " << c.label);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    VerticalEdge(a, 20, c.length, c.label);
    std::vector<LineSegment> out;
    a.TraceLineSegments({0, 1, 0}, out, 50, 5.0);
    ASSERT_EQ(out.size(), c.segments);
    if (out.empty()) continue;
    EXPECT_FLOAT_EQ(out[0].x1, 50.5f);
    EXPECT_FLOAT_EQ(out[0].x2, 50.5f);
    EXPECT_FLOAT_EQ(out[0].y1, 20.5f);
    EXPECT_FLOAT_EQ(out[0].y2, 20.5f + c.length - 1);
    EXPECT_NEAR(out[0].a * 50.5 + out[0].b * 40 + out[0].c, 0, 1e-9);
  }
}

// Grey values rising along x (so gradients along x, edges along y) with the
// labelled pixels given.
void LabelledPath(RepetitionAnalyzer& a, const std::vector<std::array<int, 2>>& pixels) {
  const int W = 100, H = 160;
  a.edge_labels.AllocateFilled(W, H, 0);
  a.smoothed_image.AllocateFilled(W, H, 0);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) a.smoothed_image[r][c] = static_cast<uint16_t>(1000 + 100 * c);
  }
  for (const auto& p : pixels) a.edge_labels[p[1]][p[0]] = 7;
}

TEST(LineSegments, FromTheFifthPixelTheEdgeMustStayWithinThirtyOneDegrees) {
  // Column 50, rows 20 to 89; from row 50 on the gradient turns by 40 degrees.
  std::vector<std::array<int, 2>> pixels;
  for (int r = 20; r < 90; ++r) pixels.push_back({50, r});
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LabelledPath(a, pixels);
  const double t = 40 * 3.14159265358979 / 180;
  for (int r = 0; r < 160; ++r) {
    for (int c = 0; c < 100; ++c) {
      const double turned = r < 50 ? 0 : 100 * (std::cos(t) - 1) * (c - 50) - 100 * std::sin(t) * (r - 50);
      a.smoothed_image[r][c] = static_cast<uint16_t>(12000 + 100 * (c - 50) + turned);
    }
  }
  std::vector<LineSegment> out;
  a.TraceLineSegments({0, 1, 0}, out, 10, 5.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].y1, 20.5f);
  EXPECT_NEAR(out[0].y2, 50, 1.5);
}

TEST(LineSegments, ARunEndsWhereItsPixelsLeaveTheCorridor) {
  // Down column 50 to row 59, then diagonally to column 58, then down to row 99.
  std::vector<std::array<int, 2>> pixels;
  for (int r = 20; r < 60; ++r) pixels.push_back({50, r});
  for (int k = 1; k <= 8; ++k) pixels.push_back({50 + k, 59 + k});
  for (int r = 68; r < 100; ++r) pixels.push_back({58, r});
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LabelledPath(a, pixels);
  std::vector<LineSegment> out;
  // A deviation limit of 100 lets the run drift 8 columns from its seed's line.
  a.TraceLineSegments({0, 1, 0}, out, 10, 100.0);
  ASSERT_GE(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].y1, 20.5f);
  // From (55, 64) on, row 59 of column 50 lies more than 4.5 pixels off the
  // line from the seed: the run ends there and the rest seeds its own.
  EXPECT_LT(out[0].y2, 66);
  EXPECT_EQ(out.size(), 2u);
}

TEST(LineSegments, FitPicksTheLineThroughMostPixels) {
  // Nine pixels on x = 10, one off by 3: the winner runs through the nine.
  std::vector<int> xs = {10, 10, 10, 10, 13, 10, 10, 10, 10, 10}, ys;
  for (int i = 0; i < 10; ++i) ys.push_back(i);
  LineSegment s;
  RepetitionAnalyzer::FitSegmentLine(xs, ys, s);
  EXPECT_NEAR(s.b, 0, 1e-12);
  EXPECT_FLOAT_EQ(s.x1, 10);
  EXPECT_FLOAT_EQ(s.x2, 10);
  EXPECT_FLOAT_EQ(s.y1, 0);
  EXPECT_FLOAT_EQ(s.y2, 5);  // first pair at the gap of n / 2
}

LineSegment Toward(double vx, double vy, double x, double y, double length) {
  const double dx = vx - x, dy = vy - y, n = std::hypot(dx, dy);
  LineSegment s;
  s.x1 = static_cast<float>(x), s.y1 = static_cast<float>(y);
  s.x2 = static_cast<float>(x + dx / n * length), s.y2 = static_cast<float>(y + dy / n * length);
  double l[3] = {s.y2 - s.y1, s.x1 - s.x2, s.x2 * s.y1 - s.y2 * s.x1};
  const double m = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  s.a = l[0] / m, s.b = l[1] / m, s.c = l[2] / m;
  return s;
}

TEST(LineSegments, RefitNeedsMoreThanSixteenEntries) {
  for (int count : {16, 17}) {
    SCOPED_TRACE(count);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.vanishing_points = {{0.9f, 0.1f, 0.0005f}, {0, 1, 0}};
    for (int i = 0; i < count; ++i) a.h_segments.push_back(Toward(3000, 300, 100, 40.0 * i, 80));
    LogLines log;
    a.RefitVanishingPoints();
    EXPECT_EQ(log.Has("Fit VP-H"), count > 16);
    const Vec3f v = a.vanishing_points[0];
    if (count > 16) {
      EXPECT_NEAR(v[0] / v[2], 3000, 1);
      EXPECT_NEAR(v[1] / v[2], 300, 1);
    } else {
      EXPECT_EQ(v[0], 0.9f);
    }
    EXPECT_FALSE(log.Has("Fit VP-V"));
  }
}

TEST(LineSegments, FitFindsThePointOfManySegments) {
  std::vector<LineSegment> segments;
  for (int i = 0; i < 250; ++i) segments.push_back(Toward(-2000, 500, 200 + (i % 25) * 20, 30.0 * (i / 25) + i % 7, 60));
  // Outliers at random directions.
  for (int i = 0; i < 20; ++i) segments.push_back(Toward(300, -5000 + 400 * i, 100 + 10 * i, 50, 40));
  double v[3] = {-1, 0.2, 0.001};
  platform::SeedRand15(3);
  int flags[270];
  const int inliers = FitVanishingPointToSegments(270, segments.data(), v, flags, 2.0);
  EXPECT_GE(inliers, 250);
  EXPECT_NEAR(v[0] / v[2], -2000, 2);
  EXPECT_NEAR(v[1] / v[2], 500, 2);
  EXPECT_GE(v[2], 0);
  EXPECT_EQ(flags[0], 1);
}

}  // namespace
}  // namespace marovane
