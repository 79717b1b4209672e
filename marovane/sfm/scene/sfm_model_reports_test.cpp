/*
 * Checks the logged text and the counting queries against small scenes with known tracks, in both
 * storage forms of the tracks. The parameterized fixture hooks the console output into a string,
 * which the test clears after building each scene and then searches for the expected lines. The
 * remaining tests need no hook: they check the corner distortion against worked numbers and the
 * fields that Reset must clear.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace {

// Global because the hook is a plain function pointer and cannot carry state of its own.
std::string captured;
int Capture(const char* text) {
  captured += text;
  return static_cast<int>(std::strlen(text));
}

class ModelReports : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = ConsolePrintHook;
    ConsolePrintHook = Capture;
    captured.clear();
  }
  // Restores the earlier hook, so that later tests do not write into captured.
  void TearDown() override { ConsolePrintHook = saved_; }

 private:
  int (*saved_)(const char*) = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Modes, ModelReports, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(ModelReports, InfoPrintsTheMemoryLineFromOneHundredAndOneCameras) {
  for (int cameras : {100, 101}) {
    SfmTestScene scene(cameras, 4);
    auto model = scene.NewModel(GetParam());
    std::vector<int> all;
    for (int i = 0; i < cameras; ++i) all.push_back(i);
    scene.AddCameras(*model, all);
    scene.AddTrack(*model, 0, {0, 1, 2});
    scene.AddTrack(*model, 1, {3, 4});
    captured.clear();
    model->PrintInfo(true);
    EXPECT_NE(captured.find("01: "), std::string::npos);
    // Tracks of three and two projections give 5 in all, 3 of them in the point with three or
    // more. Two tracks print as 3 pts because slot 0 is included.
    EXPECT_NE(captured.find(std::to_string(cameras) + " cams, 3 pts (3+: 1)\r\n5 projections (3+: 3)\r\n"),
              std::string::npos);
    // The tables are far below 1 MB, so each size rounds down to 0; what differs between the forms
    // is the number of figures.
    const char* line = GetParam() ? "MEM: fpmat (0MB), tracks(0MB/0)\r\n" : "MEM: fpmat (0MB), tracks(0MB/0/0)\r\n";
    EXPECT_EQ(captured.find(line) != std::string::npos, cameras > 100) << cameras;
    EXPECT_EQ(model->CountPoints(3), 1);
    EXPECT_EQ(model->CountPoints(2), 2);
    EXPECT_EQ(model->CountImageProjections(3), 1);
    EXPECT_EQ(model->CountImageProjections(7), 0);
    EXPECT_EQ(model->CountImagePoints(0), 1);
    double normal[3];
    EXPECT_EQ(model->MeanViewDirection(1, normal), 3);
    EXPECT_NEAR(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2], 1, 1e-12);
    // The tracks occupy slots 1 and 2, so slot 3 has no point.
    EXPECT_EQ(model->MeanViewDirection(3, normal), 0);
  }
}

TEST(ModelReports, CornerDistortionInBothForms) {
  SfmTestScene scene(2, 0);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1});
  ModelCamera& camera = model->cameras[0];  // 640 x 480: r = 320
  const struct {
    double k1, k2;
    int expected;
  } cases[] = {
      {1e-7, 0, 3},       // 3.2768 px
      {-1e-7, 0, -4},     // rounded down
      {0, 1e-12, 3},      // 3.355 px
      {1e-7, 1e-12, 6},   // 6.63 px
  };
  for (const auto& c : cases) {
    camera.radial[0] = c.k1;
    camera.radial[1] = c.k2;
    EXPECT_EQ(model->CornerDistortion(0), c.expected) << c.k1 << " " << c.k2;
  }
  // The projection form inverts the distortion of g = r / f.
  scene.params.projectionDistortion = 1;
  camera.focal = 500;
  camera.radial[0] = -0.2;
  const double g = 320.0 / 500;
  // The expected value uses the same inversion function as the code, so the check after it makes
  // sure that the shift is not simply 0 on both sides.
  EXPECT_EQ(model->CornerDistortion(0), static_cast<int>(std::floor(500 * (InvertRadialDistortion(g, -0.2) - g))));
  EXPECT_NE(model->CornerDistortion(0), 0);
  EXPECT_EQ(model->CornerDistortion(9), 0);
}

TEST(ModelReports, ViewerFieldsFollowTheExtentAndGoWithReset) {
  SfmTestScene scene(3, 6);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1, 2});
  for (int j = 0; j < 6; ++j) scene.AddTrack(*model, j, {0, 1, 2});
  model->ComputeExtent(false);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(model->referencePoint[a], model->center[a]);
  // Without a non-zero center the comparison above could hold for fields that were never set, and
  // the zeros after Reset would prove nothing.
  EXPECT_NE(model->center[0], 0);
  model->markedPoints.push_back({1, 2, 3});
  model->pickedCameras[0] = 2;
  model->pickedCameras[1] = 0;
  model->Reset();
  EXPECT_TRUE(model->markedPoints.empty());
  EXPECT_EQ(model->pickedCameras[0], -1);
  EXPECT_EQ(model->pickedCameras[1], -1);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(model->referencePoint[a], 0);
}

}  // namespace
}  // namespace marovane
