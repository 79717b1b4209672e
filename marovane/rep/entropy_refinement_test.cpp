#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "marovane/rep/histogram_entropy.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/feature_rows.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/features/testing/null_gl_surface.h"

namespace marovane {
namespace {

std::array<double, 3> ToDouble(const Vec3f& v) { return {v[0], v[1], v[2]}; }

// e0, e1, e2 of the last "Entropy: " line.
bool Entropies(const std::string& log, double e[3]) {
  const size_t at = log.rfind("Entropy: ");
  return at != std::string::npos && std::sscanf(log.c_str() + at, "Entropy: %lf -> %lf -> %lf", &e[0], &e[1], &e[2]) == 3;
}

class WarpedFacadeRefinement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(detector_.Ready());
    const facade::Grey wall = facade::MakeFacade();
    truth_ = facade::MakeWarpedFacade(wall, 1024, 768);
    ASSERT_TRUE(f_.EstimateVanishingPoints(truth_.photo, "fach", 1, 0));
  }
  double Error(int k) const {
    return facade::DirectionAngle(ToDouble(f_.analyzer.vanishing_points[k]), k == 0 ? truth_.horizontal_vp : truth_.vertical_vp,
                                  512, 384);
  }
  LibraryDetector detector_;
  facade::WarpedFacade truth_;
  AnalyzerFixture f_;
};

TEST_F(WarpedFacadeRefinement, LowersTheEntropyAndTheError) {
  RepetitionAnalyzer& a = f_.analyzer;
  const double before[2] = {Error(0), Error(1)};
  {
    LogLines log;
    ASSERT_TRUE(a.RefineVanishingPoints());
    double e[3];
    ASSERT_TRUE(Entropies(log.text(), e));
    EXPECT_LE(e[2], e[0]);
    EXPECT_TRUE(log.Has("Fit VP-H ("));
    EXPECT_FALSE(a.h_segments.empty());
    EXPECT_FALSE(a.v_segments.empty());
    EXPECT_FALSE(a.h_pairs.empty());
  }
  // The estimate is about 0.2 degrees off; the refined points lie within 0.05 degrees of the truth.
  for (int k = 0; k < 2; ++k) {
    EXPECT_GT(before[k], 0.1) << "VP " << k;
    EXPECT_LT(Error(k), 0.05) << "VP " << k;
  }
  // One point 2 % off: the refinement moves it back toward the truth.
  const double x = truth_.horizontal_vp[0] / truth_.horizontal_vp[2], y = truth_.horizontal_vp[1] / truth_.horizontal_vp[2];
  const double p[3] = {x * 1.02, y, 1};
  const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + 1);
  a.vanishing_points[0] = {static_cast<float>(p[0] / n), static_cast<float>(p[1] / n), static_cast<float>(1 / n)};
  ASSERT_TRUE(a.SetupRectification(false));
  const double off = Error(0);
  LogLines log;
  ASSERT_TRUE(a.RefineVanishingPoints());
  double e[3];
  ASSERT_TRUE(Entropies(log.text(), e));
  EXPECT_LE(e[2], e[0]);
  EXPECT_LT(Error(0), off / 2);
  // The history holds the start, the refit and every accepted step.
  EXPECT_GE(a.initial_vanishing_points.size(), 4u);
}

// A drawing thread beside the search sees the points before it, the refit and
// the accepted steps, never a trial.
TEST_F(WarpedFacadeRefinement, TheWindowSeesNoTrialPoints) {
  RepetitionAnalyzer& a = f_.analyzer;
  GLContext window;
  NullGLSurface surface;
  window.AttachWindow(&surface, 0);
  a.SetGLContext(&window);
  std::vector<Vec3f> seen;
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::thread renderer([&] {
    while (!done.load()) {
      std::lock_guard<platform::RecursiveTimedMutex> lock(window.mutex());
      for (const Vec3f& v : a.vanishing_points) {
        if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
      }
      ++looks;
    }
  });
  const bool refined = a.RefineVanishingPoints();
  done = true;
  renderer.join();
  a.SetGLContext(nullptr);
  ASSERT_TRUE(refined);
  EXPECT_GT(looks.load(), 0);
  auto published = [&](const Vec3f& v) {
    for (const Vec3f& h : a.initial_vanishing_points) {
      float same = 0, mirrored = 0;
      for (int i = 0; i < 3; ++i) {
        same = std::max(same, std::fabs(v[i] - h[i]));
        mirrored = std::max(mirrored, std::fabs(v[i] + h[i]));
      }
      if (std::min(same, mirrored) < 1e-6f) return true;
    }
    return false;
  };
  int trials = 0;
  for (const Vec3f& v : seen) trials += published(v) ? 0 : 1;
  EXPECT_EQ(trials, 0) << "of " << seen.size() << " points seen in " << looks.load() << " looks";
}

// On leuvenA.jpg the line search of a vanishing point ends, in one search,
// where the entropy is higher than where it began: that point is not kept, so
// every optimization the log reports lowers the entropy.
TEST(EntropyRefinement, AnOptimizationNeverEndsHigherThanItBegan) {
  const std::string photo = std::string(MAROVANE_TESTDATA) + "/opencv/leuvenA.jpg";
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
  const std::string text = log.text();
  int optimizations = 0;
  for (size_t at = text.find("optimization ["); at != std::string::npos; at = text.find("optimization [", at + 1)) {
    int accepted = 0, evaluations = 0;
    double f0 = 0, f1 = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "optimization [%d / %d][%lf]->%lf", &accepted, &evaluations, &f0, &f1), 4);
    EXPECT_LT(f1, f0) << text.substr(at, 60);
    ++optimizations;
  }
  EXPECT_GE(optimizations, 4);
  // Nothing is found: the log says which stage ended the analysis.
  EXPECT_TRUE(f.analyzer.repetitions.empty());
  EXPECT_TRUE(log.Has("INFO: no repetition: no repeating interval in the photograph toward the horizontal "
                      "vanishing point ("));
}

TEST_F(WarpedFacadeRefinement, RectangleMap) {
  RepetitionAnalyzer& a = f_.analyzer;
  ASSERT_TRUE(a.RefineVanishingPoints());
  const std::vector<Vec3f> kept = a.vanishing_points;
  const Vec3f v = a.vanishing_points[1];
  const float x = v[0] / v[2], y = v[1] / v[2];
  LogLines log;
  a.AnalyzeRectangleEntropy(x - 200, y - 200, x + 200, y + 200);
  ASSERT_EQ(a.entropy_rectangle_values.size(), 2u + 32 * 32 * 3);
  EXPECT_FLOAT_EQ(a.entropy_rectangle_values[0], 400.0f / 31 / 2);
  float lo = 2, hi = -1;
  for (size_t i = 4; i < a.entropy_rectangle_values.size(); i += 3) {
    lo = std::min(lo, a.entropy_rectangle_values[i]);
    hi = std::max(hi, a.entropy_rectangle_values[i]);
  }
  EXPECT_FLOAT_EQ(lo, 0);
  EXPECT_FLOAT_EQ(hi, 1);
  // The map varies the vertical point (the one nearer the rectangle) about the
  // refined position: no grid point beats it, the four grid points around it
  // are near the bottom of the map, and the map is point-symmetric about it.
  double low, high, current;
  const size_t at = log.text().rfind("Entropies ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(log.text().c_str() + at, "Entropies %lf - %lf; Current %lf", &low, &high, &current), 3);
  EXPECT_LE(current, low + 1e-4);
  EXPECT_GT(high - low, 0.1);
  const auto value = [&](int i, int j) { return a.entropy_rectangle_values[2 + 3 * (i * 32 + j) + 2]; };
  for (int i : {15, 16}) {
    for (int j : {15, 16}) EXPECT_LT(value(i, j), 0.1) << i << ", " << j;
  }
  float asymmetry = 0;
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 32; ++j) asymmetry = std::max(asymmetry, std::fabs(value(i, j) - value(31 - i, 31 - j)));
  }
  EXPECT_LT(asymmetry, 0.05f);
  EXPECT_NEAR(a.entropy_rectangle_values[2], x - 200, 1e-2);
  EXPECT_NEAR(a.entropy_rectangle_values[3], y - 200, 1e-2);
  EXPECT_EQ(a.vanishing_points, kept);
  // No height: only the two half steps, no grid.
  a.AnalyzeRectangleEntropy(x - 200, y, x + 200, y);
  ASSERT_EQ(a.entropy_rectangle_values.size(), 2u);
  EXPECT_NEAR(a.entropy_rectangle_values[0], 200, 1e-3);
  EXPECT_EQ(a.entropy_rectangle_values[1], 0);
  EXPECT_EQ(a.vanishing_points, kept);
}

// Spacings and axes are plain histograms; offsets are mirrored, so +3 and -3
// are one value and offsets beyond 16 do not count. Parts weigh by length.
TEST(EntropyRecord, CombinedEntropyWeighsPlainPartsAndMirroredOffsets) {
  EntropyRecord r;
  r.spacings = {10, 50};
  r.axis_positions = {100};
  r.offsets = {3, -3, 40};
  r.vertical_extents = {1, 2, 3, 4, 5, 6};  // takes no part
  std::vector<float> h;
  const double hA = SmoothedHistogramEntropy(false, r.spacings, h);
  const double hB = SmoothedHistogramEntropy(false, r.axis_positions, h);
  const double hC = SmoothedHistogramEntropy(true, r.offsets, h);
  ASSERT_NE(hB, SmoothedHistogramEntropy(true, r.axis_positions, h));
  ASSERT_NE(hC, SmoothedHistogramEntropy(false, r.offsets, h));
  EXPECT_NEAR(hC, SmoothedHistogramEntropy(true, {3.0f}, h), 1e-6);
  double parts[3];
  EXPECT_NEAR(r.CombinedEntropy(parts), (2 * hA + hB + 3 * hC) / 6, 1e-9);
  EXPECT_NEAR(parts[0], hA, 1e-9);
  EXPECT_NEAR(parts[1], hB, 1e-9);
  EXPECT_NEAR(parts[2], hC, 1e-9);
}

TEST(EntropyRefinement, WithoutHorizontalPairsTheVanishingPointsGo) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  const std::vector<uint8_t> d = RandomDescriptor(9);
  SetFeatures(*a.original_image, 400, 300, {{100, 100, 2, 0, d}, {200, 100, 2, 0, d}});
  a.photo_labels = {-1, -1};
  a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
  EXPECT_FALSE(a.RefineVanishingPoints());
  EXPECT_TRUE(a.vanishing_points.empty());
  EXPECT_EQ(a.initial_vanishing_points.size(), 2u);
  // Without two points the rectangle map has nothing to vary.
  a.AnalyzeRectangleEntropy(0, 0, 10, 10);
  EXPECT_TRUE(a.entropy_rectangle_values.empty());
}

}  // namespace
}  // namespace marovane
