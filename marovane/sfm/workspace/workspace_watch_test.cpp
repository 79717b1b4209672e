#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/workspace/workspace_test_support.h"

namespace marovane {
namespace {

using workspacetest::WorkspaceTest;

class Watch : public WorkspaceTest {
 protected:
  int Count(const std::string& needle) {
    const std::string text = Log();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  bool WaitFor(const std::string& needle, int count) {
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
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  {
    std::ofstream rest(folder / "a.jpg", std::ios::binary | std::ios::app);
    rest << bytes.substr(bytes.size() / 2);
  }
  const bool added = WaitFor("* waiting for new images to come...", 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // more scans add nothing more
  TaskAbortRequested = 1;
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

}  // namespace
}  // namespace marovane
