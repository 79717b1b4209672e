// The focal-length sweep of the current pair ("ff"): the steps it verifies
// and the pair it leaves behind.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "marovane/sfm/workspace/growth_test_scene.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "marovane/viewer/pair_drawing.h"

namespace marovane {
namespace {

// Runs the focal-length sweep on a generated two-camera scene and judges it by the log lines it
// emits and the pair it leaves. The log hook appends to this global list, so the list is cleared
// before each sweep and read straight after it. The pair is then compared with copies taken before
// the first sweep, and a last sweep starts from a pair whose geometry has been reset.
std::vector<std::string> SweepLines;

int RecordSweepLine(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Lines with any other start are dropped, so the list's size is the number of sweep steps.
  if (std::strncmp(text, "FF (", 4) == 0) SweepLines.push_back(text);
  return 0;
}

class FocalSweep : public workspacetest::WorkspaceTest {};

TEST_F(FocalSweep, StepsOfEachTypeAndThePairRestoredAfterwards) {
  SfmWorkspace& w = Make();
  growthtest::GrowthScene scene;
  growthtest::GrowthSceneOptions options;
  options.cameras = 2;
  options.points = 300;
  scene.Build(w, folder.path(), options);
  w.currentPair = {0, 1};
  ImagePair* pair = w.GetCurrentPair();
  ASSERT_TRUE(pair);
  ASSERT_GT(pair->geometry.poseInliers, 0);
  const PairGeometry before = pair->geometry;
  // The list holds two ints per match, hence 2 * width values. It has to be a copy, because the
  // sweep works on the pair itself.
  const std::vector<int32_t> inliers(pair->inliers.data, pair->inliers.data + 2 * pair->inliers.width);
  const int points = pair->points.height;
  MatchFile::SetLogFunction(RecordSweepLine);

  const float f = static_cast<float>(growthtest::GrowthScene::kFocal);
  struct Case {
    int type, steps;
    float first1, first2, last1, last2;  // focal lengths of the first and last step
  };
  // If evenly spaced, 21 steps from 0.25 to 2.25 lie 0.1 apart, and 41 steps from 0.05 to 2.05 lie
  // 0.05 apart.
  const Case cases[] = {
      {1, 21, 0.25f * f, f, 2.25f * f, f},
      {2, 21, f, 0.25f * f, f, 2.25f * f},
      {3, 41, 0.05f * f, 0.05f * f, 2.05f * f, 2.05f * f},
  };
  for (const Case& c : cases) {
    SweepLines.clear();
    AnimateFocalScales(w, nullptr, c.type, 0);
    ASSERT_EQ(static_cast<int>(SweepLines.size()), c.steps) << "type " << c.type;
    char first[64], last[64];
    std::snprintf(first, sizeof first, "FF (%.0f, %.0f)", c.first1, c.first2);
    std::snprintf(last, sizeof last, "FF (%.0f, %.0f)", c.last1, c.last2);
    // rfind at position 0 is a prefix test, so what follows the two focal lengths is left free.
    EXPECT_EQ(SweepLines.front().rfind(first, 0), 0u) << SweepLines.front();
    EXPECT_EQ(SweepLines.back().rfind(last, 0), 0u) << SweepLines.back();

    // What "Save Inlier Match" would write is the pair's own verification.
    EXPECT_EQ(std::memcmp(&pair->geometry, &before, sizeof before), 0) << "type " << c.type;
    // Asserted first, since the next check takes the length of its read from this width.
    ASSERT_EQ(pair->inliers.width, before.fInliers);
    EXPECT_EQ(std::vector<int32_t>(pair->inliers.data, pair->inliers.data + 2 * pair->inliers.width), inliers);
    EXPECT_EQ(pair->points.height, points);
  }

  // An unverified pair stays unverified.
  pair->ResetGeometry();
  pair->inliers.Release();
  pair->points.Release();
  const PairGeometry cleared = pair->geometry;
  SweepLines.clear();
  AnimateFocalScales(w, nullptr, 1, 0);
  EXPECT_EQ(SweepLines.size(), 21u);
  EXPECT_EQ(std::memcmp(&pair->geometry, &cleared, sizeof cleared), 0);
  EXPECT_TRUE(pair->inliers.Empty());
}

}  // namespace
}  // namespace marovane
