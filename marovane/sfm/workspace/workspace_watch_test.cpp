/*
 * Runs the folder watch on a thread of its own against a real folder, and guided matching directly
 * on small workspaces. The tests follow progress through the captured log, since the watch prints
 * its waiting line at the start and again after each pass that raised the image count. Guided
 * matching is told apart by the line it logs when it takes a model's cameras.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/testing/sfm_test_scene.h"
#include "marovane/sfm/workspace/workspace_test_support.h"

namespace marovane {
namespace {

using workspacetest::WorkspaceTest;

class Watch : public WorkspaceTest {
 protected:
  int Count(const std::string& needle) {
    // Searches a copy taken under the lock, as the watch thread may be logging meanwhile.
    const std::string text = Log();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  bool WaitFor(const std::string& needle, int count) {
    // Polls for about five seconds at most, 200 rounds of 25 ms, and stops early once the count is
    // reached.
    for (int k = 0; k < 200 && Count(needle) < count; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return Count(needle) >= count;
  }
};

TEST_F(Watch, AFileWrittenInTwoHalvesIsAddedOnceAndWhole) {
  // The photograph and its features are made aside, then copied in.
  WriteImage("source", 8);
  const std::string bytes = ReadFileBytes(folder / "source.jpg");
  std::filesystem::create_directories(folder / "aside");
  std::filesystem::rename(folder / "source.jpg", folder / "aside/source.jpg");
  std::filesystem::rename(folder / "source.sift", folder / "a.sift");
  // WriteImage leaves this extra photograph in the folder, where the watch would load it as a
  // second image.
  std::filesystem::remove(folder / "_photo_32x32.jpg");
  Make();
  ws->currentFolder = folder.Folder();
  FeatureSettings& settings = GetFeatureSettings();
  settings.asynchronousWrite = 1;
  TaskAbortRequested = 0;
  std::thread task([this] { ws->WatchFolderForImages(150); });
  ASSERT_TRUE(WaitFor("* waiting for new images to come...", 1));
  EXPECT_EQ(settings.asynchronousWrite, 0);
  WriteFileBytes(folder / "a.jpg", bytes.substr(0, bytes.size() / 2));
  // Much shorter than the 150 ms between scans, so two scans shouldn't both meet the half file.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  {
    std::ofstream rest(folder / "a.jpg", std::ios::binary | std::ios::app);
    rest << bytes.substr(bytes.size() / 2);
  }
  // The second waiting line comes only after the image was loaded and matched.
  const bool added = WaitFor("* waiting for new images to come...", 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // more scans add nothing more
  TaskAbortRequested = 1;
  // The flag is cleared only after the join, or the loop could miss it. The assertions that may
  // leave the test also wait until the thread has ended.
  task.join();
  TaskAbortRequested = 0;
  ASSERT_TRUE(added) << Log();
  EXPECT_EQ(Count("* waiting for new images to come..."), 2);
  EXPECT_EQ(settings.asynchronousWrite, 1);
  settings.asynchronousWrite = 0;
  ASSERT_EQ(ws->CountImages(), 1);
  const int a = ws->FindImageByName("a");
  ASSERT_GE(a, 0);
  EXPECT_EQ(ws->images[a]->PhotoINFO::width, 32);
  EXPECT_EQ(ws->images[a]->count, 8);
  EXPECT_NE(Log().find("Current Path = " + folder.Folder()), std::string::npos);
}

// Neither image has a camera in a model, so the pair's own matching is taken, and 19 inliers stay
// as they were.
TEST_F(Watch, GuidedMatchOfAPairOutsideEveryModelNeedsTwentyInliers) {
  Make();
  Add("a", 30);
  Add("b", 30);
  ws->currentPair = {0, 1};
  ImagePair* pair = ws->GetPair(0, 1);
  pair->geometry.fInliers = 19;
  ClearLog();
  ws->GuidedMatchCurrentPair();
  EXPECT_EQ(pair->geometry.fInliers, 19);
  EXPECT_EQ(Log().find("Using recovered camera locations"), std::string::npos);
}

TEST_F(Watch, GuidedMatchOfTwoCamerasOfOneModelUsesTheirPoses) {
  Make();
  for (const char* n : {"a", "b", "c"}) Add(n, 400);
  SfmModel& model = *ws->CurrentModel();
  model.AddNewTrack(ws->ImageCount(), 32);
  for (int i = 0; i < 3; ++i) {
    // Cameras stand on a circle of radius 5, 0.3 radians apart. Their focal lengths 400, 410 and
    // 420 differ, so the checks at the end show which camera each value came from.
    const double C[3] = {5 * std::sin(0.3 * i), 0.2, -5 * std::cos(0.3 * i)};
    model.AddCamera(i, false);
    model.cameras[i] = SfmTestScene::LookAtOrigin(C);
    model.cameras[i].focal = 400 + 10 * i;
  }
  // At least 20 common points make the similarity.
  for (int f = 0; f < 24; ++f) {
    const int p = model.NewPoint();
    ASSERT_GT(p, 0);
    model.points[p].projections = 3;
    model.points[p].x = 0.05 * f;
    // Features spread over the image, not on one line.
    for (int i = 0; i < 3; ++i) model.SetFeaturePoint(p, i, (f * 37 + i * 5) % 400);
  }
  float F[9];
  double S[9];
  ws->RecountImageModels();
  ASSERT_EQ(ws->imageModelCount[0], 1);
  // Both model steps are checked on their own first, so a failure further down points to
  // GuidedMatchCurrentPair and not to the scene.
  ASSERT_TRUE(model.FundamentalFromCameras(0, 2, F));
  ASSERT_TRUE(model.SimilarityFromCommonPoints(0, 2, S));
  ws->currentPair = {0, 2};
  ClearLog();
  ws->GuidedMatchCurrentPair();
  EXPECT_NE(Log().find("Using recovered camera locations"), std::string::npos) << Log();
  const ImagePair* pair = ws->GetPair(0, 2);
  EXPECT_EQ(pair->geometry.focal1, 400.0f);
  EXPECT_EQ(pair->geometry.focal2, 420.0f);
}

}  // namespace
}  // namespace marovane
