/*
 * Checks bundle adjustment on small made-up scenes with known cameras and points. Most tests put a
 * recording adjuster in place of the library, so that they can inspect the arrays, options and
 * pass modes handed over and can force a failure. The fixture installs that adjuster and sends the
 * log into one shared string before each test, and undoes both afterwards. One test removes the
 * adjuster again and measures how well the real library recovers a disturbed model. The last one
 * calls the camera reordering directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/sfm/testing/sfm_test_scene.h"
#include "platform/random.h"

namespace marovane {
namespace {

std::string logged;
int Capture(const char* text) {
  logged += text;
  return static_cast<int>(std::strlen(text));
}

// Records what a run is given; optionally fails it, scrambling the arrays.
class RecordingHalvard : public Halvard {
 public:
  HalvardConfig config;
  std::vector<HalvardCamera> cameras;
  std::vector<HalvardPoint> points;
  std::vector<int> pointIndex, cameraIndex;
  std::vector<int> passModes;  // -1 for a run without SetPassMode
  int pendingPass = -1;
  bool hold = false;
  // Starts at a value that BundleAdjust does not pass, so a missing DistortionModel call would
  // show.
  int distortion = 99;
  bool fail = false;
  HalvardCamera* cameraArray = nullptr;
  HalvardPoint* pointArray = nullptr;

  HalvardConfig* Options() override { return &config; }
  void HoldCalibration(bool h) override { hold = h; }
  void DistortionModel(signed char m) override { distortion = m; }
  // Throws before reserved changes, so a test can tell a refused reservation from one that was
  // made.
  void Reserve(int cameras, int, int) override {
    if (cameras > 1000000) throw std::bad_alloc();
    reserved = cameras;
  }
  int reserved = 0;
  // Keeps both the caller's pointer and a copy: a failing Optimize writes through the pointer,
  // while the tests look at the copy of what was sent.
  void LoadCameras(int count, HalvardCamera* c) override {
    cameraArray = c;
    cameras.assign(c, c + count);
  }
  void LoadPoints(int count, HalvardPoint* p) override {
    pointArray = p;
    points.assign(p, p + count);
  }
  void LoadObservations(int count, const float*, const int* pi, const int* ci) override {
    pointIndex.assign(pi, pi + count);
    cameraIndex.assign(ci, ci + count);
  }
  void SetPassMode(int mode) override { pendingPass = mode; }
  // Notes the pass mode of this run and resets it to -1, so that a mode does not carry over to the
  // next run. A failing run reports -1 iterations and spoils the caller's arrays, which shows
  // whether the model was updated from them.
  void Optimize() override {
    passModes.push_back(pendingPass);
    pendingPass = -1;
    config.iterationsDone = fail ? -1 : 3;
    if (fail) {
      for (size_t k = 0; k < cameras.size(); ++k) cameraArray[k].focal = 1e9f;
      for (size_t k = 0; k < points.size(); ++k) pointArray[k].xyz[0] = 1e9f;
    }
  }
  float FinalError() override { return 0.5f; }
};

class Adjustment : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    saved_ = ConsolePrintHook;
    ConsolePrintHook = Capture;
    logged.clear();
    OverrideBundleAdjuster(&fake);
  }
  void TearDown() override {
    ClearBundleAdjusterOverride();
    ConsolePrintHook = saved_;
  }
  RecordingHalvard fake;
  SfmTestScene scene{14, 40};
  // Built from scene, so it has to be declared after it; it is also destroyed first.
  std::unique_ptr<SfmModel> model = scene.NewModel(GetParam());

 private:
  int (*saved_)(const char*) = nullptr;
};
INSTANTIATE_TEST_SUITE_P(Modes, Adjustment, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(Adjustment, APartialRunSendsTheNewCameraAndWhatSharesItsPoints) {
  SfmModel& m = *model;
  scene.AddCameras(m, {0, 1, 2, 3, 4});
  for (int j = 0; j < 10; ++j) scene.AddTrack(m, j, {0, 1, 2});  // not seen by the new camera
  for (int j = 10; j < 20; ++j) scene.AddTrack(m, j, {2, 3, 4});
  m.ClearPointMarks();
  BundleRequest partial;
  // Four fixed cameras out of five leave exactly one free, so the selection does not reorder by
  // score.
  partial.fixedCount = 4;
  ASSERT_EQ(m.BundleAdjust(partial), 1);
  // Cameras 2 and 3 share points with camera 4; 0 and 1 stay home.
  ASSERT_EQ(fake.cameras.size(), 3u);
  EXPECT_EQ(fake.cameras[0].fixed, 1.0f);
  EXPECT_EQ(fake.cameras[1].fixed, 1.0f);
  EXPECT_EQ(fake.cameras[2].fixed, 0.0f);
  EXPECT_EQ(fake.points.size(), 10u);
  EXPECT_EQ(fake.pointIndex.size(), 30u);
  EXPECT_EQ(fake.config.fullAdjustment, 0);
  EXPECT_EQ(fake.config.maxIterations, std::max(scene.params.bundlePartIteration, 5));
  // Twenty tracks make 21 slots with slot 0, so sending 10 points skips 11; of the 60 projections
  // 30 are sent.
  EXPECT_NE(logged.find("SKIP: 2 cams, 11 points, 30 projs\r\n"), std::string::npos) << logged;
  EXPECT_EQ(m.cameraList, (std::vector<int32_t>{0, 1, 2, 3, 4}));  // order restored
  // Coordinates travel relative to the sent cameras' centre.
  double centre[3] = {0, 0, 0};
  for (int i : {2, 3, 4})
    for (int a = 0; a < 3; ++a) centre[a] += scene.truth[i].C[a] / 3;
  // The first ten tracks are skipped, so the first point sent is that of track 10.
  EXPECT_NEAR(fake.points[0].xyz[0], scene.points[10][0] - centre[0], 1e-5);
  EXPECT_EQ(fake.passModes, std::vector<int>{-1});
  EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
}

TEST_P(Adjustment, AFailedRunLeavesTheModelUntouched) {
  SfmModel& m = *model;
  scene.AddCameras(m, {0, 1, 2});
  for (int j = 0; j < 10; ++j) scene.AddTrack(m, j, {0, 1, 2});
  const ModelCamera before = m.cameras[1];
  const double x = m.points[3].x;
  // From here on the fake overwrites focal lengths and x coordinates in the sent arrays, so a copy
  // back would fail the comparisons below.
  fake.fail = true;
  EXPECT_EQ(m.BundleAdjust(BundleRequest()), 0);
  EXPECT_EQ(std::memcmp(&before, &m.cameras[1], sizeof before), 0);
  EXPECT_EQ(m.points[3].x, x);
  EXPECT_EQ(m.points[3].projections, 3);
  EXPECT_NE(logged.find("ERROR: bundle adjustment failed\r\n"), std::string::npos);
  EXPECT_GT(scene.params.bundleTimeAll, 0.0f);
  // Without the library nothing runs at all.
  OverrideBundleAdjuster(nullptr);
  EXPECT_EQ(m.BundleAdjust(BundleRequest()), 0);
  // Too small a model is not sent.
  OverrideBundleAdjuster(&fake);
  // Two cameras are enough for a run, but without a track there is no point slot beyond 0, so it
  // is refused.
  auto empty = scene.NewModel(GetParam());
  scene.AddCameras(*empty, {0, 1});
  EXPECT_EQ(empty->BundleAdjust(BundleRequest()), 0);
}

TEST_P(Adjustment, AFixedCalibrationRunsPointsOnlyThenEverything) {
  SfmModel& m = *model;
  scene.AddCameras(m, {0, 1, 2});
  for (int j = 0; j < 10; ++j) scene.AddTrack(m, j, {0, 1, 2});
  scene.params.fixedCalibrationOn = 1;
  scene.params.fixedFocal = 610;
  scene.params.radialDistortion = 2;
  m.ApplyFixedFocal();
  // The first run has pass mode 2, the second has none. The count of 3 checked below comes from
  // the second, as a run with a pass mode does not set it.
  EXPECT_EQ(fake.passModes, (std::vector<int>{2, -1}));
  EXPECT_TRUE(fake.hold);
  EXPECT_EQ(fake.distortion, 0);
  EXPECT_EQ(fake.cameras[0].focal, 610.0f);
  EXPECT_EQ(fake.config.fullAdjustment, 1);
  EXPECT_EQ(scene.params.radialDistortion, 1);
  EXPECT_EQ(m.stats.fullPassCameras, 3);
}

TEST_P(Adjustment, ReservingMemory) {
  PreferGpuBundle = 0;
  ReserveBundleMemory(10, 20, 30);
  EXPECT_EQ(fake.reserved, 0);
  PreferGpuBundle = 1;
  ReserveBundleMemory(10, 0, 30);  // only positive numbers
  EXPECT_EQ(fake.reserved, 0);
  ReserveBundleMemory(10, 20, 30);
  EXPECT_EQ(fake.reserved, 10);
  EXPECT_NE(logged.find("Reserve for 10, 20, 30\r\n"), std::string::npos);
  // The fake throws bad_alloc for this number; the error must end up in the log, and the earlier
  // reservation stays.
  ReserveBundleMemory(2000000, 20, 30);  // more than the machine holds
  EXPECT_EQ(fake.reserved, 10);
  EXPECT_NE(logged.find("ERROR: "), std::string::npos);
}

// The real library brings a perturbed model back onto the truth (up to a
// similarity), also 6,400 km from the origin.
TEST_P(Adjustment, TheLibraryRestoresAPerturbedModel) {
  ClearBundleAdjusterOverride();
  for (double offset : {0.0, 6.4e6}) {
    SfmTestScene far(10, 40);
    far.params.bundleStopMse = 1e-8;  // run to convergence
    far.params.bundleFullIteration = 50;
    auto m = far.NewModel(GetParam());
    std::vector<int> all;
    for (int i = 0; i < 10; ++i) all.push_back(i);
    far.AddCameras(*m, all, 128);
    for (int j = 0; j < 40; ++j) far.AddTrack(*m, j, all);
    // Translate subtracts its argument, so the negative shift moves the cameras by +offset, as the
    // loop below does with the points.
    const double shift[3] = {-offset, 0, 0};
    for (int i : all) m->cameras[i].Translate(shift);
    // A fixed seed makes the noise repeatable; it is at most 0.005 either way.
    platform::SeedRand15(3);
    for (int p = 1; p < m->pointSlots; ++p) {
      m->points[p].x += offset + 0.01 * (platform::Rand15() / 32767.0 - 0.5);
      m->points[p].y += 0.01 * (platform::Rand15() / 32767.0 - 0.5);
    }
    for (int i = 2; i < 10; ++i) {
      const double nudge[3] = {0.02 * (i % 3 - 1), 0.01, -0.015};
      m->cameras[i].Translate(nudge);
    }
    ASSERT_EQ(m->BundleAdjust(BundleRequest()), 1) << logged;
    ASSERT_EQ(m->BundleAdjust(BundleRequest()), 1);
    std::vector<double> a, b;
    for (int i : all) {
      for (int k = 0; k < 3; ++k) {
        a.push_back(m->cameras[i].C[k]);
        b.push_back(far.truth[i].C[k]);
      }
    }
    // Images alone fix a reconstruction only up to rotation, shift and scale, so the centres are
    // aligned with the truth before they are compared.
    double s, Q[9], T[3];
    std::vector<double> a2 = a, b2 = b;
    ASSERT_EQ(EstimateSimilarity3D(a2.data(), b2.data(), 10, &s, Q, T), 1);
    double worst = 0;
    for (int i : all) {
      ModelCamera moved = m->cameras[i];
      moved.ApplySimilarity(s, Q, T);
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(moved.C[k] - far.truth[i].C[k]));
    }
    EXPECT_LT(worst, 1e-4) << "offset " << offset;
  }
}

}  // namespace
}  // namespace marovane

namespace marovane {
namespace {

TEST(PartialChoice, CamerasWithFewNewPointsMoveIntoTheFixedPart) {
  SfmTestScene scene(14, 40);
  auto model = scene.NewModel(false);
  std::vector<int> all;
  for (int i = 0; i < 14; ++i) all.push_back(i);
  scene.AddCameras(*model, all);
  // Cameras 2 and 5 see 20 new points (state 2) each; the others none.
  for (int j = 0; j < 20; ++j) scene.AddTrack(*model, j, {2, 5});
  for (int j = 20; j < 30; ++j) scene.AddTrack(*model, j, {7, 8, 9});
  // Tracks 20 to 29 occupy slots 21 to 30. With state 0 they add nothing to the scores of cameras
  // 7, 8 and 9.
  for (int p = 21; p <= 30; ++p) model->points[p].state = 0;
  // Of 13 candidates, cameras 2 and 5 score 40 and move behind the other 11; camera 13 is excluded
  // and stays last.
  EXPECT_EQ(model->OrderCamerasForPartialBundle(1, 1, 15), 11);
  EXPECT_EQ(model->cameraList, (std::vector<int32_t>{0, 1, 3, 4, 6, 7, 8, 9, 10, 11, 12, 2, 5, 13}));
  // Ten cameras or fewer before the excluded ones: nothing moves.
  auto small = scene.NewModel(false);
  // Eleven cameras less the excluded one leave ten, the largest number that is not reordered.
  scene.AddCameras(*small, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(small->OrderCamerasForPartialBundle(1, 1, 15), 0);
  EXPECT_EQ(small->cameraList.front(), 0);
}

}  // namespace
}  // namespace marovane
