#include <gtest/gtest.h>

#include <cmath>

#include "marovane/sfm/workspace/sfm_workspace.h"
#include "marovane/sfm/workspace/workspace_test_support.h"

namespace marovane {
namespace {

using workspacetest::WorkspaceTest;

TEST_F(WorkspaceTest, PointEstimateAndPairMemory) {
  SfmWorkspace& w = Make();
  EXPECT_EQ(w.EstimatePointCount(), 0);
  for (const char* n : {"a", "b", "c", "d"}) Add(n, 4);
  w.GetPair(0, 1)->geometry.fInliers = 100;
  w.GetPair(0, 2)->geometry.fInliers = 50;
  w.GetPair(1, 2)->geometry.fInliers = 70;
  w.GetPair(2, 3)->geometry.fInliers = 30;
  w.GetPair(3, 3)->geometry.fInliers = 9000;  // the diagonal is no pair
  EXPECT_EQ(w.EstimatePointCount(), 2 * (100 + 70 + 30));
  EXPECT_EQ(w.MaxPairInliers(), 100);
  EXPECT_EQ(w.MaxFeatureCount(), 4);
  w.GetPair(0, 1)->geometry.fInliers = 9000;
  w.GetPair(1, 2)->geometry.fInliers = 5000;
  EXPECT_EQ(w.EstimatePointCount(), 20000);

  // 100 x 100 cells of 4 bytes, halved, plus 66 words a record.
  EXPECT_EQ(w.PairMemoryMB(), 0);
  w.GetPair(0, 2)->points.Allocate(3, 1 << 17);  // 3 MB of doubles counted as 2 x 4 bytes a cell
  EXPECT_EQ(w.PairMemoryMB(), 3);
  EXPECT_EQ(w.pairMemoryMB, 3);
  EXPECT_EQ(w.FeatureMemoryMB(0), 0);
}

int availableMB = 0;
int FakeAvailable() { return availableMB; }

TEST_F(WorkspaceTest, ModelMemoryCheckAgainstTheAvailableMemory) {
  SfmWorkspace& w = Make();
  Add("a", 4);
  Add("b", 4);
  SfmModel& model = *w.CurrentModel();
  ASSERT_FALSE(model.compressed);
  model.AddNewTrack(2, 1 << 19);
  model.AddCamera(0, false);
  EXPECT_EQ(w.CheckModelMemory(nullptr, 1), 0);  // one camera: nothing to check
  model.AddCamera(1, false);
  int (*saved)() = AvailableMemoryMBHook;
  AvailableMemoryMBHook = FakeAvailable;
  // P = 2^19 slots x 2 cameras x 2 bytes = 2 MB, Q = 2^19 x 48 bytes = 24 MB.
  const int Q = static_cast<int>((static_cast<int64_t>(model.points.capacity()) * 48) >> 20);
  const int H = 2 + Q;
  availableMB = H * 10 / 9 + 2;
  ClearLog();
  EXPECT_EQ(w.CheckModelMemory(&model, 1), 0);
  EXPECT_NE(Log().find("This model uses [2+" + std::to_string(Q) + "+0+0]+[0] = " + std::to_string(H) + " < " +
                       std::to_string(availableMB) + "\r\n"),
            std::string::npos)
      << Log();
  availableMB = H * 10 / 9;
  ClearLog();
  EXPECT_EQ(w.CheckModelMemory(&model, 0), 1);
  EXPECT_NE(Log().find("WARNING: this model uses too much ram  [2+"), std::string::npos);
  availableMB = 100000;
  EXPECT_EQ(w.CheckModelMemory(&model, 0), 1);  // warned once: stays warned
  model.stats.memoryWarned = 0;
  model.compressed = 1;
  availableMB = 0;
  EXPECT_EQ(w.CheckModelMemory(&model, 0), 0);  // compressed models are not checked
  model.compressed = 0;
  AvailableMemoryMBHook = saved;
  EXPECT_GT(AvailableMemoryMBHook(), 0);  // /proc/meminfo
}

}  // namespace
}  // namespace marovane
