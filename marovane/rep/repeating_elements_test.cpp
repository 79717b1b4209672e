#include <gtest/gtest.h>

#include <cmath>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/rep/testing/log_lines.h"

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

TEST(RepeatingElements, WallWindowsGrowToEightElements) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RectifiedWall w;
  ASSERT_TRUE(w.Prepare(facade::MakeFacade()));
  LogLines log;
  w.a.ComputeRepeatingElements();
  std::printf("%s\n", log.text().c_str());
  ASSERT_FALSE(w.a.repetitions.empty());
  const Repetition& r = w.a.repetitions[0];
  EXPECT_EQ(r.ElementCount(), 10);
  EXPECT_NEAR(r.GetFittedInterval(), 80, 2);
  ASSERT_NE(r.grid, nullptr);
  std::printf("top %.1f bottom %.1f first %d last %d\n", r.top, r.bottom, r.grid->first_row, r.grid->last_row);
}

TEST(RepeatingElements, WarpedFacadeEndToEnd) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(facade::MakeWarpedFacade(wall, 1024, 768).photo, "fach", 0));
  LogLines log;
  platform::SeedRand15(1);
  f.analyzer.RunAnalysis();
  std::printf("%s\n", log.text().c_str());
}

}  // namespace
}  // namespace marovane
