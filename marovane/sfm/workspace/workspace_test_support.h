// Test support for the workspace: a private folder that is also the
// configuration folder, tiny photographs with feature files, a captured log
// and pair records written into match files by the matching code. Test code
// only.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/detection/feature_data.h"
#include "marovane/features/base/log.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/config/vi_var.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {
namespace workspacetest {

inline std::mutex& LogMutex() {
  static std::mutex m;
  return m;
}
inline std::string& CapturedLog() {
  static std::string text;
  return text;
}
inline int CaptureLog(const char* text) {
  std::lock_guard<std::mutex> lock(LogMutex());
  CapturedLog() += text;
  return static_cast<int>(std::strlen(text));
}
inline int QuietMatchLog(const char*, ...) { return 0; }

inline IntMatrix Matches(const std::vector<std::pair<int, int>>& list) {
  IntMatrix m(static_cast<int>(list.size()), 2);
  for (size_t k = 0; k < list.size(); ++k) {
    m[0][k] = list[k].first;
    m[1][k] = list[k].second;
  }
  return m;
}

// Silences the log for a scope, also when an assertion leaves it.
struct QuietLog {
  QuietLog() { ++LogQuietCount; }
  ~QuietLog() { --LogQuietCount; }
};

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConfigFolder(folder.path());
    savedHook_ = ConsolePrintHook;
    ConsolePrintHook = CaptureLog;
    MatchFile::SetLogFunction(QuietMatchLog);
    CapturedLog().clear();
  }
  void TearDown() override {
    ws.reset();
    ConsolePrintHook = savedHook_;
    MatchFile::SetLogFunction(nullptr);
    SetConfigFolder("");
  }

  SfmWorkspace& Make() {
    ws = std::make_unique<SfmWorkspace>();
    return *ws;
  }

  std::string Log() {
    std::lock_guard<std::mutex> lock(LogMutex());
    return CapturedLog();
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(LogMutex());
    CapturedLog().clear();
  }

  // name.jpg (width x height, grey) and name.sift with features on a grid;
  // returns the photograph's path.
  std::string WriteImage(const std::string& name, int features, int width = 32, int height = 32) {
    const std::string path = folder / (name + ".jpg");
    if (!photoBytes_.count(width * 100000 + height)) {
      BitmapRGBI b;
      b.Allocate(width, height, 8);
      for (int k = 0; k < width * height; ++k) b.pixels[k] = static_cast<uint8_t>(40 + k % 150);
      const std::string first = folder / ("_photo_" + std::to_string(width) + "x" + std::to_string(height) + ".jpg");
      EXPECT_EQ(b.SaveJpeg(first.c_str(), 100), 1);
      photoBytes_[width * 100000 + height] = ReadFileBytes(first);
    }
    WriteFileBytes(path, photoBytes_[width * 100000 + height]);
    FeatureData f;
    if (features > 0) {
      EXPECT_TRUE(f.Resize(features, 5, 128));
      for (int i = 0; i < features; ++i) {
        const float row[5] = {static_cast<float>(i % width), static_cast<float>(i / width % height), 0, 2, 0};
        std::memcpy((*f.locations)[i], row, sizeof row);
        std::memset((*f.descriptors)[i], 20 + i % 50, 128);
      }
    }
    EXPECT_EQ(f.WriteSIFTB((folder / (name + ".sift")).c_str()), 0);
    return path;
  }

  // Adds name with its features and returns the index.
  int Add(const std::string& name, int features = 8) {
    const std::string path = WriteImage(name, features);
    QuietLog quiet;
    return ws->AddImage(path.c_str(), nullptr, 1);
  }

  std::string Base(const std::string& name) const { return folder / name; }

  // A verified record of a and b (fInliers matches (k, k + 1)) in both files.
  void WriteRecord(const std::string& a, int countA, const std::string& b, int countB, int fInliers) {
    std::vector<std::pair<int, int>> list;
    for (int k = 0; k < fInliers + 2; ++k) list.emplace_back(k, k + 1);
    const IntMatrix putative = Matches(list);
    ASSERT_EQ(WritePutativeToBoth(Base(a), Base(b), countA, countB, fInliers + 2, putative), 1);
    ImagePair pair(nullptr, nullptr);
    pair.geometry.fInliers = fInliers;
    pair.geometry.F[8] = 1.0f;
    list.resize(fInliers);
    pair.inliers = Matches(list);
    ASSERT_EQ(WriteGeometryToBoth(Base(a), Base(b), fInliers + 2, pair.geometry, pair.inliers), 1);
  }

  TempFolder folder;
  std::unique_ptr<SfmWorkspace> ws;

 private:
  int (*savedHook_)(const char*) = nullptr;
  std::map<int, std::string> photoBytes_;
};

}  // namespace workspacetest
}  // namespace marovane
