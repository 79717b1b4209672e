/*
 * Runs the whole analysis on a synthetic warped facade and prints its log for reading; the
 * assertions cover only the detector being ready and the photo opening, not the result of the
 * analysis.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/rep/testing/log_lines.h"

namespace marovane {
namespace {

TEST(RepetitionPipeline, Explore) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  const facade::Grey wall = facade::MakeFacade();
  AnalyzerFixture f;
  LogLines log;
  ASSERT_TRUE(f.Open(facade::MakeWarpedFacade(wall, 1024, 768).photo, "fach", 0));
  platform::SeedRand15(1);
  f.analyzer.RunAnalysis();
  std::printf("%s\n", log.text().c_str());
}

}  // namespace
}  // namespace marovane
