#include "marovane/rep/vanishing_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "marovane/rep/edge_orientations.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/features/testing/log_lines.h"
#include "platform/random.h"

namespace marovane {
namespace {

constexpr double kPi = 3.14159265358979323846;

// An edge direction (radians) that falls into bin b.
float AngleOfBin(int b) { return static_cast<float>((5 * b + 2.5) * kPi / 180); }

std::array<double, 3> ToDouble(const Vec3f& v) { return {v[0], v[1], v[2]}; }

TEST(EdgeOrientations, BinRule) {
  struct Case {
    double degrees;
    int bin;
  };
  // Direction along the edge; y grows downward.
  for (const Case& c : {Case{0, 0}, Case{180, 0}, Case{90, 18}, Case{270, 18}, Case{-1.5, 0}, Case{-3.5, 35}, Case{3.5, 1},
                        Case{45, 9}, Case{-45, 27}}) {
    EXPECT_EQ(EdgeOrientationBin(static_cast<float>(c.degrees * kPi / 180)), c.bin) << c.degrees;
  }
  for (int b = 0; b < 36; ++b) EXPECT_EQ(EdgeOrientationBin(AngleOfBin(b)), b);
}

TEST(DominantOrientations, ALineGridGivesBinsZeroAndEighteen) {
  AnalyzerFixture f;
  facade::Photo grid = FlatPhoto(400, 300, 60);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      if (x % 50 < 4 || y % 40 < 4) std::fill_n(&grid.rgb[3 * (y * 400 + x)], 3, 220);
    }
  }
  ASSERT_TRUE(f.Open(grid, "grid"));
  f.FindDirections();
  EXPECT_EQ(f.analyzer.horizontal_bin * f.analyzer.vertical_bin, 0);
  EXPECT_EQ(f.analyzer.horizontal_bin + f.analyzer.vertical_bin, 18);
  EXPECT_EQ(f.analyzer.vertical_bin, 18);
  EXPECT_EQ(f.analyzer.second_horizontal_bin, f.analyzer.horizontal_bin);
  EXPECT_FLOAT_EQ(f.analyzer.orientation_histogram[f.analyzer.horizontal_bin], 1.0f);
}

TEST(DominantOrientations, AFlatImageKeepsTheDefaultVanishingPoints) {
  AnalyzerFixture f;
  LogLines log;
  ASSERT_TRUE(f.Open(FlatPhoto(120, 90), "flat"));
  f.FindDirections();
  EXPECT_TRUE(log.Has("Found 0 (0%) points in the edgemap"));
  EXPECT_TRUE(log.Has("Dominant Orientations: -5(0.00), -5(0.00), -5(0.00)"));
  EXPECT_EQ(f.analyzer.horizontal_bin, -1);
  ASSERT_TRUE(f.analyzer.EstimateVanishingPoints());
  ASSERT_EQ(f.analyzer.vanishing_points.size(), 2u);
  EXPECT_EQ(f.analyzer.vanishing_points[0], (Vec3f{1, 0, 0}));
  EXPECT_EQ(f.analyzer.vanishing_points[1], (Vec3f{0, 1, 0}));
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(f.analyzer.rectify_h[i], i % 4 == 0 ? 1 : 0);
  // Below 21 pixels a side nothing lies inside the margin.
  AnalyzerFixture small;
  facade::Photo tiny = FlatPhoto(20, 200);
  for (int y = 0; y < 200; ++y) std::fill_n(&tiny.rgb[3 * (y * 20)], 30, 250);
  ASSERT_TRUE(small.Open(tiny, "tiny"));
  small.FindDirections();
  EXPECT_TRUE(small.analyzer.edge_points.empty());
}

// Magnitude in bins 0, 18 and 9 (45 degrees, weighed by 1 / sqrt(2)): the
// third peak stays a second horizontal direction above a quarter of the first.
TEST(DominantOrientations, AThirdPeakAboveAQuarterOfTheFirstIsKept) {
  struct Case {
    double third;  // weighed, relative to the first
    bool kept;
  };
  for (const Case& c : {Case{0.3, true}, Case{0.2, false}}) {
    SCOPED_TRACE(c.third);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    const double magnitudes[3] = {100, 80, 100 * c.third * std::sqrt(2.0)};
    const int bins[3] = {0, 18, 9};
    for (int k = 0; k < 3; ++k) {
      a.edge_points.push_back({50, 50});
      a.edge_angles.push_back(AngleOfBin(bins[k]));
      a.edge_magnitudes.push_back(static_cast<float>(magnitudes[k]));
    }
    LogLines log;
    a.FindDominantOrientations();
    EXPECT_EQ(a.horizontal_bin, 0);
    EXPECT_EQ(a.vertical_bin, 18);
    EXPECT_EQ(a.second_horizontal_bin, c.kept ? 9 : 0);
    EXPECT_EQ(log.Has("Possibly second horizontal VPs"), c.kept);
  }
}

// In a child, edge points whose edge runs within about 5.7 degrees
// (cosine 0.995) of the parent's horizontal point are left out.
TEST(EdgePoints, AChildLeavesOutEdgesTowardTheParentsHorizontalPoint) {
  struct Case {
    double degrees;  // between the edge and the direction to the parent's point
    bool kept;
  };
  for (const Case& c : {Case{3, false}, Case{8, true}}) {
    SCOPED_TRACE(c.degrees);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    // Grey value 10 x: the gradient runs along x, the edge along y.
    a.smoothed_image.Allocate(100, 100);
    a.edge_labels.Allocate(100, 100);
    for (int y = 0; y < 100; ++y) {
      for (int x = 0; x < 100; ++x) {
        a.smoothed_image[y][x] = static_cast<uint16_t>(1000 + 10 * x);
        a.edge_labels[y][x] = x == 50 && y == 50 ? 3 : 0;
      }
    }
    const double t = (90 - c.degrees) * kPi / 180;
    a.is_child = 1;
    a.parent_vanishing_points = {{static_cast<float>(50.5 + 1000 * std::cos(t)), static_cast<float>(50.5 + 1000 * std::sin(t)), 1},
                                 {0, 1, 0}};
    a.CollectEdgePoints();
    EXPECT_EQ(a.edge_points.size(), c.kept ? 1u : 0u);
    // Not a child: every labelled point.
    a.is_child = 0;
    a.CollectEdgePoints();
    EXPECT_EQ(a.edge_points.size(), 1u);
  }
}

TEST(DominantOrientations, NearVerticalBinsAreNeverTheSecondHorizontal) {
  struct Case {
    int bin;
    bool taken;
  };
  for (const Case& c : {Case{8, true}, Case{11, true}, Case{12, false}, Case{18, false}, Case{24, false}, Case{25, true}}) {
    SCOPED_TRACE(c.bin);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
    a.horizontal_bin = a.second_horizontal_bin = 0;
    for (int i = 0; i < 100; ++i) {
      a.edge_points.push_back({10.0f + i, 20});
      a.edge_angles.push_back(0);  // toward the horizontal point at infinity
      a.edge_magnitudes.push_back(1);
      a.edge_points.push_back({10.0f + i, 40});
      a.edge_angles.push_back(AngleOfBin(c.bin));
      a.edge_magnitudes.push_back(1);
    }
    a.FindSecondHorizontalOrientation();
    EXPECT_EQ(a.second_horizontal_bin, c.taken ? c.bin : 0);
  }
  // 100 points support the first point; a bin needs 40 together with its four neighbours.
  struct Share {
    int own, neighbour;  // points in bin 8 and in bin 9
    bool taken;
  };
  for (const Share& c : {Share{30, 0, false}, Share{30, 10, true}, Share{40, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.own << " + " << c.neighbour);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
    a.horizontal_bin = a.second_horizontal_bin = 0;
    auto add = [&](int n, float angle) {
      for (int i = 0; i < n; ++i) {
        a.edge_points.push_back({10.0f + i, 20});
        a.edge_angles.push_back(angle);
        a.edge_magnitudes.push_back(1);
      }
    };
    add(100, 0);
    add(c.own, AngleOfBin(8));
    add(c.neighbour, AngleOfBin(9));
    a.FindSecondHorizontalOrientation();
    EXPECT_EQ(a.second_horizontal_bin, c.taken ? 8 : 0);
  }
}

// A second direction next to the first is taken as the scan allows; the log
// says it is within 10 degrees, since its child mostly shows the same wall.
TEST(DominantOrientations, ASecondDirectionNextToTheFirstIsNoted) {
  struct Case {
    int bin;
    bool noted;
  };
  for (const Case& c : {Case{1, true}, Case{2, true}, Case{34, true}, Case{3, false}, Case{33, false}}) {
    SCOPED_TRACE(c.bin);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
    a.horizontal_bin = a.second_horizontal_bin = 0;
    for (int i = 0; i < 100; ++i) {
      a.edge_points.push_back({10.0f + i, 20});
      a.edge_angles.push_back(0);
      a.edge_magnitudes.push_back(1);
      a.edge_points.push_back({10.0f + i, 40});
      a.edge_angles.push_back(AngleOfBin(c.bin));
      a.edge_magnitudes.push_back(1);
    }
    LogLines log;
    a.FindSecondHorizontalOrientation();
    ASSERT_EQ(a.second_horizontal_bin, c.bin);
    const std::string note =
        "NOTE: the second horizontal direction (" + std::to_string(5 * c.bin) + ") lies within 10 degrees of the first (0)";
    EXPECT_EQ(log.Has(note), c.noted) << log.text();
  }
}

// Lines through a point, as unit (a, b) with c.
std::vector<VPLine> LinesThrough(double x, double y, int n, int outliers) {
  std::vector<VPLine> lines;
  for (int i = 0; i < n + outliers; ++i) {
    const double t = 0.3 + 0.7 * i / (n + outliers);
    const double a = -std::sin(t), b = std::cos(t);
    const double px = i < n ? x : x + 40 + 13 * i, py = i < n ? y : y - 25 * i;
    lines.push_back({a, b, -(a * px + b * py)});
  }
  return lines;
}

TEST(FitVanishingPoint, CountsAndPaths) {
  double vp[3] = {7, 7, 7};
  // Two lines meet but make no vanishing point of the estimate (it needs 3).
  std::vector<VPLine> two = LinesThrough(0.5, 0.25, 2, 0);
  std::vector<int> flags(2, 0);
  EXPECT_EQ(FitVanishingPointToLines(2, two.data(), vp, flags.data(), 0.02), 2);
  EXPECT_EQ(flags, (std::vector<int>{1, 1}));
  EXPECT_GE(vp[2], 0);
  EXPECT_EQ(FitVanishingPointToLines(1, two.data(), vp, nullptr, 0.02), 0);
  // Below 100 lines every pair is tried and no random number is drawn.
  std::vector<VPLine> many = LinesThrough(0.5, 0.25, 60, 39);
  platform::SeedRand15(5);
  const int first = platform::Rand15();
  platform::SeedRand15(5);
  std::vector<int> inliers(many.size(), 0);
  EXPECT_EQ(FitVanishingPointToLines(99, many.data(), vp, inliers.data(), 0.02), 60);
  EXPECT_EQ(platform::Rand15(), first);
  EXPECT_NEAR(vp[0] / vp[2], 0.5, 1e-6);
  EXPECT_NEAR(vp[1] / vp[2], 0.25, 1e-6);
  for (int i = 0; i < 99; ++i) EXPECT_EQ(inliers[i], i < 60 ? 1 : 0);
  // From 100 lines on: seeded random pairs, the same answer.
  std::vector<VPLine> hundred = LinesThrough(-0.4, 0.1, 70, 30);
  platform::SeedRand15(11);
  const int first_of_11 = platform::Rand15();
  platform::SeedRand15(11);
  EXPECT_EQ(FitVanishingPointToLines(100, hundred.data(), vp, nullptr, 0.02), 70);
  EXPECT_NEAR(vp[0] / vp[2], -0.4, 1e-6);
  EXPECT_NE(platform::Rand15(), first_of_11);
  // 1000 hypotheses of two draws each: the generator is where 2000 draws take it.
  platform::SeedRand15(11);
  for (int i = 0; i < 2000; ++i) platform::Rand15();
  const int after_2000 = platform::Rand15();
  platform::SeedRand15(11);
  FitVanishingPointToLines(100, hundred.data(), vp, nullptr, 0.02);
  EXPECT_EQ(platform::Rand15(), after_2000);
  // Identical lines never form a hypothesis.
  std::vector<VPLine> same(5, VPLine{0.6, 0.8, 0.1});
  EXPECT_EQ(FitVanishingPointToLines(5, same.data(), vp, nullptr, 0.02), 0);
  const double l1[3] = {1, 0, 0}, l2[3] = {1, 1e-6, 0}, l3[3] = {0, 1, 0};
  EXPECT_TRUE(LinesNearlyParallel(l1, l2));
  EXPECT_FALSE(LinesNearlyParallel(l1, l3));
}

// Edge points along horizontal lines of slope 0.02 and -0.02 through (2700,
// 150) in a 400 x 300 image; the vertical direction has none.
void ConvergingEdgePoints(RepetitionAnalyzer& a, const std::vector<double>& slopes) {
  a.smoothed_image.Allocate(400, 300);
  a.horizontal_bin = 0;
  a.vertical_bin = 18;
  std::fill(std::begin(a.orientation_histogram), std::end(a.orientation_histogram), 0.0f);
  a.orientation_histogram[0] = a.orientation_histogram[18] = 1;
  a.edge_points.clear();
  a.edge_angles.clear();
  for (double slope : slopes) {
    for (int x = 20; x <= 380; ++x) {
      // Half-pixel intercepts keep each line's votes in one cell.
      a.edge_points.push_back({static_cast<float>(x), static_cast<float>(150.5 + slope * (x - 2700))});
      a.edge_angles.push_back(static_cast<float>(std::atan(slope)));
    }
  }
}

TEST(VanishingPoints, TwoHoughLinesKeepTheDefaultPointAndThreeMakeOne) {
  struct Case {
    std::vector<double> slopes;
    int lines;  // 0: no point
  };
  for (const Case& c : {Case{{0.02, -0.02}, 0}, Case{{0.02, -0.02, 0.01}, 3}}) {
    SCOPED_TRACE(c.slopes.size());
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    a.original_image->PhotoINFO::width = 400;
    a.original_image->PhotoINFO::height = 300;
    ConvergingEdgePoints(a, c.slopes);
    platform::SeedRand15(1);
    a.EstimateVanishingPoints();
    ASSERT_EQ(a.vanishing_points.size(), 2u);
    EXPECT_EQ(a.vp_line_count[0], c.lines);
    EXPECT_EQ(a.vp_lines.size(), static_cast<size_t>(c.lines));
    const Vec3f& h = a.vanishing_points[0];
    if (c.lines == 0) {
      EXPECT_EQ(h, (Vec3f{1, 0, 0}));
    } else {
      ASSERT_GT(h[2], 0);
      // Far to the right at the lines' height (the Hough cells are coarse).
      EXPECT_GT(h[0] / h[2], 1500);
      EXPECT_NEAR(h[1] / h[2], 150, 15);
    }
    EXPECT_EQ(a.vanishing_points[1], (Vec3f{0, 1, 0}));
  }
}

TEST(VanishingPoints, WarpedFacadeDirectionsWithinHalfADegree) {
  const facade::Grey wall = facade::MakeFacade();
  const facade::WarpedFacade fac = facade::MakeWarpedFacade(wall, 1024, 768);
  AnalyzerFixture f;
  ASSERT_TRUE(f.EstimateVanishingPoints(fac.photo, "fach"));
  // The directions in which the lines meet, seen from the photo's centre.
  EXPECT_LT(facade::DirectionAngle(ToDouble(f.analyzer.vanishing_points[0]), fac.horizontal_vp, 512, 384), 0.5);
  EXPECT_LT(facade::DirectionAngle(ToDouble(f.analyzer.vanishing_points[1]), fac.vertical_vp, 512, 384), 0.5);
  EXPECT_GT(f.analyzer.vp_line_count[0], 2);
  EXPECT_GT(f.analyzer.vp_line_count[1], 2);
  EXPECT_EQ(f.analyzer.vp_lines.size(), static_cast<size_t>(f.analyzer.vp_line_count[0] + f.analyzer.vp_line_count[1]));
}

TEST(VanishingPoints, SecondVPTooCloseToTheParents) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  a.original_image->PhotoINFO::width = 1000;
  a.original_image->PhotoINFO::height = 800;
  a.original_image->focalLength = 1000;
  a.vanishing_points = {{3000, 900, 1}, {0, 1, 0}};
  EXPECT_FALSE(a.IsSecondVPTooClose());  // not a child
  a.is_child = 1;
  a.parent_vanishing_points = {{1, 0, 0}, {0, 1, 0}};  // at infinity: no NaN
  LogLines log;
  EXPECT_FALSE(a.IsSecondVPTooClose());
  a.parent_vanishing_points = {{3100, 1002, 1}, {0, 1, 0}};
  EXPECT_TRUE(a.IsSecondVPTooClose());
  EXPECT_TRUE(log.Has("Ignore vanishing point that is too close to the original one"));
  a.parent_vanishing_points = {{-2000, -100, 1}, {0, 1, 0}};
  EXPECT_TRUE(a.IsSecondVPTooClose());  // the same direction in 2-D
  a.parent_vanishing_points = {{-2000, 1400, 1}, {0, 1, 0}};
  EXPECT_FALSE(a.IsSecondVPTooClose());
  // Either cosine above 0.99 is too close: 0.995 in the image with the viewing
  // directions 24 degrees apart, or 0.995 between the viewing directions of two
  // points at right angles in the image.
  struct Case {
    double x1, y1, x2, y2;  // offsets from the centre
    bool close;
  };
  const double c = 0.995, s = std::sqrt(1 - c * c), c98 = 0.98, s98 = std::sqrt(1 - c98 * c98);
  for (const Case& k : {Case{20000 * c, 20000 * s, 2000, 0, true}, Case{20000 * c98, 20000 * s98, 2000, 0, false},
                        Case{70, 0, 0, 70, true}, Case{110, 0, 0, 110, false}}) {
    SCOPED_TRACE(k.x1);
    a.vanishing_points = {{static_cast<float>(k.x1 + 500), static_cast<float>(k.y1 + 400), 1}, {0, 1, 0}};
    a.parent_vanishing_points = {{static_cast<float>(k.x2 + 500), static_cast<float>(k.y2 + 400), 1}, {0, 1, 0}};
    EXPECT_EQ(a.IsSecondVPTooClose(), k.close);
  }
}

std::string BuildingPhoto() { return std::string(MAROVANE_TESTDATA) + "/opencv/building.jpg"; }

TEST(VanishingPoints, BuildingHorizontalPointLiesLeftAndTheRectifiedBinsAreZeroAndEighteen) {
  if (!std::filesystem::exists(BuildingPhoto())) GTEST_SKIP() << "no " << BuildingPhoto() << " (scripts/setup)";
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  AnalyzerFixture f;
  const std::string copy = CopyPhoto(BuildingPhoto(), f.folder.path());
  ASSERT_FALSE(copy.empty());
  LogLines log;
  platform::SeedRand15(3);
  f.analyzer.SetImagePath(copy.c_str());
  f.analyzer.RunAnalysis();
  EXPECT_TRUE(log.Has("Image Rectification ["));
  // The photo reaches the interval candidates and the symmetry axes.
  EXPECT_TRUE(log.Has("Compute repetition in rectified image..."));
  EXPECT_FALSE(f.analyzer.interval_candidates.empty());
  EXPECT_FALSE(f.analyzer.symmetry_axes.empty());
  const Vec3f& h = f.analyzer.vanishing_points[0];
  ASSERT_GT(h[2], 0);
  EXPECT_LT(h[0] / h[2], 0) << "horizontal VP at x = " << h[0] / h[2];
  // The rectified facade has its edges along the axes.
  const BasicImage& rectified = *f.analyzer.rectified_image;
  facade::Photo out;
  out.width = rectified.BitmapRGBI::width;
  out.height = rectified.BitmapRGBI::height;
  out.rgb.assign(rectified.pixels.get(), rectified.pixels.get() + static_cast<size_t>(out.width) * out.height * 3);
  AnalyzerFixture again;
  ASSERT_TRUE(again.Open(out, "building_rectified"));
  again.FindDirections();
  EXPECT_EQ(again.analyzer.horizontal_bin, 0);
  EXPECT_EQ(again.analyzer.vertical_bin, 18);
}

}  // namespace
}  // namespace marovane
