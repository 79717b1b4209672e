/*
 * Runs detection end to end with a small detector program that reports one keypoint per 16 x 16
 * block, so expected counts follow from the image size. The fixture saves the process-wide
 * detector path, mode, adapter flag and hooks, sends temporary files to a folder of its own, and
 * puts the settings back in TearDown. GPU behaviour is checked through hand-written hook functions
 * that record what they are given. The last tests detect a whole folder, save the features and
 * load them again with no detector to run.
 */
#include "marovane/features/detection/detection_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/detection/basic_image.h"
#include "marovane/features/detection/feature_data.h"
#include "marovane/features/image/image_list.h"
#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

// Points the detector at the test's stand-in program and restores the
// process-wide settings afterwards.
class DetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPath_ = DetectorProgramPath;
    savedMode_ = DetectionMode;
    savedAdapter_ = HasGpuAdapter;
    savedHooks_ = GpuDetector;
    DetectorProgramPath = std::string(MAROVANE_BIN_DIR) + "/fake_keypoint_detector";
    DetectionMode = 0;
    // A temporary folder of the test's own, so that leftovers can be counted
    // while other tests run.
    const char* saved = std::getenv("TMPDIR");
    savedTemp_ = saved ? saved : "";
    hadTemp_ = saved != nullptr;
    setenv("TMPDIR", temp_.path().c_str(), 1);
  }
  // GoogleTest calls this even when an ASSERT ended the test early, so a changed path, hook or
  // exit code does not leak into the next test.
  void TearDown() override {
    DetectorProgramPath = savedPath_;
    DetectionMode = savedMode_;
    HasGpuAdapter = savedAdapter_;
    GpuDetector = savedHooks_;
    unsetenv("FAKE_DETECTOR_EXIT");
    if (hadTemp_) {
      setenv("TMPDIR", savedTemp_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Files left in the test's temporary folder.
  int LeftoverTemporaryFiles() const {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
      (void)entry;
      ++n;
    }
    return n;
  }

  TempFolder temp_;
  std::string savedTemp_;
  bool hadTemp_ = false;
  std::string savedPath_;
  int savedMode_ = 0, savedAdapter_ = 0;
  GpuDetectorHooks savedHooks_;
};

ByteMatrix GreyImage(int width, int height, uint8_t value) {
  ByteMatrix grey;
  grey.AllocateFilled(width, height, value);
  return grey;
}

TEST_F(DetectionTest, ConsoleDetectorKeypointsArriveInMemory) {
  FeatureData f;
  ByteMatrix grey = GreyImage(48, 32, 90);
  ASSERT_EQ(DetectFeatures(grey, f), 1);
  EXPECT_EQ(f.count, 6);  // one per 16 x 16 block
  EXPECT_EQ(f.featuresChanged, 1);
  // Row 8, column 4 of the first block: x = 4.5, y = 8.5 (no swap: norm 509).
  EXPECT_FLOAT_EQ((*f.locations)[0][0], 4.5f);
  EXPECT_FLOAT_EQ((*f.locations)[0][1], 8.5f);
  EXPECT_FLOAT_EQ((*f.locations)[0][4], -0.25f);
  // A descriptor of 128 values of 45 has the length 45 x sqrt(128) = 509, the norm mentioned
  // above.
  EXPECT_EQ((*f.descriptors)[5][127], 45);
  EXPECT_EQ(LeftoverTemporaryFiles(), 0);
}

TEST_F(DetectionTest, FailuresLeaveNoFeaturesAndNoFiles) {
  FeatureData f;
  ByteMatrix grey = GreyImage(32, 32, 90);
  setenv("FAKE_DETECTOR_EXIT", "2", 1);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(DetectFeatures(grey, f), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ERROR ");
  // Exit code 1 counts as a run, but the empty key text is refused.
  setenv("FAKE_DETECTOR_EXIT", "1", 1);
  EXPECT_EQ(DetectFeatures(grey, f), 0);
  unsetenv("FAKE_DETECTOR_EXIT");
  // A path with no file behind it and an empty path are refused by separate checks in
  // RunDetectorCommand, before a program is started.
  DetectorProgramPath = "/nonexistent/tarnwick";
  EXPECT_EQ(DetectFeatures(grey, f), 0);
  DetectorProgramPath.clear();
  EXPECT_EQ(DetectFeatures(grey, f), 0);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.featuresChanged, 1);
  EXPECT_EQ(LeftoverTemporaryFiles(), 0);
}

TEST_F(DetectionTest, TwoImagesAtOnceUseTheirOwnFiles) {
  std::vector<std::thread> threads;
  std::vector<int> counts(4, -1);
  // Widths of 16, 32, 48 and 64 give 1 to 4 keypoints, so a run that read another's key file would
  // show a wrong count. Each thread writes its own element of the presized vector, which needs no
  // lock.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      FeatureData f;
      ByteMatrix grey = GreyImage(16 * (i + 1), 16, 50);
      if (DetectFeatures(grey, f)) counts[i] = f.count;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DetectionTest, GpuModeWithoutAdapterRunsTheConsoleDetector) {
  HasGpuAdapter = 0;
  EXPECT_EQ(SetDetectionMode(2, "x"), 0);
  EXPECT_EQ(DetectionMode, 0);
  // Setting the variable directly bypasses SetDetectionMode, which would have chosen 0, so
  // DetectFeatures itself has to notice that the adapter is missing.
  DetectionMode = 1;
  FeatureData f;
  EXPECT_EQ(DetectFeatures(GreyImage(16, 16, 1), f), 1);
  EXPECT_EQ(f.count, 1);
}

std::string configured;
int configuredMode = 0;
// The hook is a plain function pointer and cannot capture, so it records into globals. The text
// must be copied: SetGpuDetectorParams passes a pointer into a local string that is gone once it
// returns.
int RecordConfigure(int mode, const char* parameters) {
  configuredMode = mode;
  configured = parameters ? parameters : "(null)";
  return 1;
}

TEST_F(DetectionTest, ModesAndDetectorArguments) {
  HasGpuAdapter = 1;
  GpuDetector.configure = RecordConfigure;
  SetDetectionMode(3, nullptr);
  EXPECT_EQ(DetectionMode, 3);
  EXPECT_EQ(configured, "-fo -1 -v 0 -tc2 7680");
  const char* words[] = {"-fo", "-1"};
  SetGpuDetectorParams(2, words);
  EXPECT_EQ(configuredMode, 3);
  EXPECT_EQ(configured, "-fo -1 ");
  SetDetectionMode(-1, "server 7777");
  EXPECT_EQ(DetectionMode, -1);
  SetDetectionMode(-2, nullptr);
  // Mode -2 releases the detector but leaves DetectionMode alone, so -1 is still in force.
  EXPECT_EQ(DetectionMode, -1);
  SetDetectionMode(0, nullptr);
  EXPECT_EQ(DetectionMode, 0);
}

float describedRectangle[4];
int DescribeByHand(const ByteMatrix&, FeatureData& features, int count) {
  std::memcpy(describedRectangle, (*features.locations)[0], sizeof describedRectangle);
  std::memset((*features.descriptors)[0], 7, 128);
  return count == 1;
}

TEST_F(DetectionTest, RectangleDescriptorIsLogged) {
  BasicImage image(nullptr, false, true);
  std::vector<uint8_t> rgb(8 * 8 * 3, 100);
  image.CopyPixels(8, 8, 24, rgb.data());
  image.SetSize(8, 8);
  GpuDetector.describeRectangles = DescribeByHand;
  // Two opposite corners in no particular order: x 6 and 2, y 1 and 5 must reach the hook as left
  // 2, top 1, width 4, height 4.
  const float corners[4] = {6, 1, 2, 5};
  ::testing::internal::CaptureStdout();
  image.PrintRectDescriptor(corners);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.substr(0, 8), "7,7,7,7,");
  EXPECT_EQ(describedRectangle[0], 2);
  EXPECT_EQ(describedRectangle[1], 1);
  EXPECT_EQ(describedRectangle[2], 4);
  EXPECT_EQ(describedRectangle[3], 4);
}

TEST_F(DetectionTest, WriteGreyPgmHeader) {
  TempFolder t;
  ByteMatrix grey = GreyImage(3, 2, 7);
  // 3 x 2 pixels give exactly six bytes after the header, so rows are written without padding. An
  // image with no pixels is refused.
  ASSERT_EQ(WriteGreyPGM(grey, t / "g.pgm"), 1);
  EXPECT_EQ(ReadFileBytes(t / "g.pgm"), std::string("P5\n3 2\n255\n") + std::string(6, '\x07'));
  EXPECT_EQ(WriteGreyPGM(ByteMatrix(), t / "h.pgm"), 0);
}

// Every image of a folder detected, saved as .sift, then loaded back with
// the detector unreachable.
void DetectFolderAndLoadBack(const std::string& folder, int expectedImages) {
  std::string scan = folder;
  std::vector<std::string> images;
  CollectImageList(scan, images);
  ASSERT_EQ(static_cast<int>(images.size()), expectedImages);
  std::vector<int> counts;
  for (const std::string& path : images) {
    BasicImage image(nullptr, false, false);
    image.OpenImage(path, 24);
    EXPECT_GT(image.count, 0) << path;
    counts.push_back(image.count);
    BasicImage named(nullptr, false, false);
    EXPECT_TRUE(FileExists(named.MakeFeaturePath(path))) << path;
  }
  std::string detector = DetectorProgramPath;
  // With no detector to run, the counts can match only if the .sift files saved in the first loop
  // are read.
  DetectorProgramPath = "/nonexistent/tarnwick";
  for (size_t i = 0; i < images.size(); ++i) {
    BasicImage again(nullptr, false, false);
    again.OpenImage(images[i], 24);
    EXPECT_EQ(again.count, counts[i]);
    ASSERT_NE(again.GetDescriptors(0), nullptr);
    EXPECT_EQ(again.descriptors->height, counts[i]);
  }
  // An ASSERT in the loop returns before this line; TearDown then restores the path.
  DetectorProgramPath = detector;
}

TEST_F(DetectionTest, ImageFolderIsDetectedSavedAndLoadedBack) {
  TempFolder t;
  for (const char* name : {"a.jpg", "b.jpg"}) {
    BitmapRGBI photo;
    photo.Allocate(64, 48, 24);
    for (int i = 0; i < 64 * 48 * 3; ++i) photo.pixels[i] = static_cast<uint8_t>(60 + i % 7);
    ASSERT_EQ(photo.SaveJpeg((t / name).c_str(), 100), 1);
  }
  ::testing::internal::CaptureStdout();
  DetectFolderAndLoadBack(t.path(), 2);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(DetectionTest, RealDetectorOnRealPhotographs) {
  std::string tarnwick = std::string(MAROVANE_BIN_DIR) + "/tarnwick";
  std::string photos = std::string(MAROVANE_TESTDATA) + "/opencv";
  if (!FileExists(tarnwick) || !FileExists(photos + "/leuvenA.jpg")) GTEST_SKIP() << "needs tarnwick and the photographs";
  DetectorProgramPath = tarnwick;
  TempFolder t;
  // OpenImage saves the .sift files beside the images, so the photographs are copied first. This
  // keeps the test data folder unchanged and makes sure no earlier feature file is loaded in place
  // of a detection.
  for (const char* name : {"leuvenA.jpg", "leuvenB.jpg"}) std::filesystem::copy_file(photos + "/" + name, t / name);
  ::testing::internal::CaptureStdout();
  DetectFolderAndLoadBack(t.path(), 2);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
