/*
 * Grows models on synthetic scenes whose true cameras are known and compares the outcome with that
 * truth. One test drives the single steps itself through a local growth loop, in plain and in
 * compressed indexing, and measures poses and reprojection errors. The others call the workspace's
 * own growth functions and check the cameras added, the per-image model counts and the restored
 * parameters. The counts in imageModelCount tie the steps together, since the search for an
 * initial pair passes by images already in a model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "marovane/features/base/task.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/torvel_binding.h"
#include "marovane/sfm/workspace/growth_test_scene.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

using growthtest::GrowthScene;
using growthtest::GrowthSceneOptions;
using workspacetest::QuietLog;
using workspacetest::WorkspaceTest;

// The growth loop as the driver will run it: initial pair, two-view start,
// then one camera at a time with a partial adjustment, filters and a full
// adjustment every few cameras.
void GrowOneModel(SfmWorkspace& w, bool compressed) {
  // Set before Reset(), after which the model must have taken over the indexing mode.
  w.params.forceCompressedIndexing = compressed ? 1 : 0;
  SfmModel& model = *w.CurrentModel();
  model.Reset();
  ASSERT_EQ(model.compressed, compressed ? 1 : 0);
  int a = -1, b = -1;
  ASSERT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 0), 1);
  model.AddNewTrack(w.ImageCount(), std::max(w.EstimatePointCount(), 64));
  ASSERT_EQ(model.InitializeFromPair(a, b, 0), 1);
  // Both start images are counted by hand, as this loop works below the level of GrowModel.
  ++w.imageModelCount[a];
  ++w.imageModelCount[b];
  ASSERT_TRUE(SfmTestScene::IndexConsistent(model));
  ASSERT_EQ(model.BundleAdjust(BundleRequest()), 1);
  model.NormalizeScale();
  model.stats.Start();
  ASSERT_TRUE(SfmTestScene::IndexConsistent(model));
  // Filtering can take cameras out again, so the number of steps is bounded rather than trusting
  // the loop to run out of candidates.
  for (int step = 0; step < 3 * w.ImageCount(); ++step) {
    int count = 0, unseen = 0;
    const int next = model.FindNextImageCandidates(count, unseen, 0);
    if (next < 0) break;
    DoubleMatrix points2D, points3D;
    const int n = model.CollectCorrespondences(next, points2D, points3D);
    // At least one element, so that data() points to real storage even without correspondences.
    std::vector<unsigned char> inliers(std::max(n, 1));
    ModelCamera camera;
    if (w.EstimateCameraPose(camera, next, n, points2D, points3D, inliers.data()) == 0) {
      // An image without a pose is flagged and gets neither a camera nor a count.
      model.imageFlag[next] = 1;
      continue;
    }
    model.AddCamera(next, false);
    model.cameras[next] = camera;
    ++w.imageModelCount[next];
    // Takes the position in cameraList, not the image index; the camera just added is the last
    // one.
    model.TriangulateNewImage(static_cast<int>(model.cameraList.size()) - 1, 0, 1);
    model.UpdateFeatureStatus(next);
    ASSERT_TRUE(SfmTestScene::IndexConsistent(model)) << "after adding " << next;
    BundleRequest partial;
    // All cameras but the newest are counted as fixed: with five cameras the value is 4.
    partial.fixedCount = static_cast<int>(model.cameraList.size()) - 1;
    ASSERT_EQ(model.BundleAdjust(partial), 1);
    // A full adjustment follows when the list holds 4, 8 or 12 cameras, before the filters can
    // shrink it.
    if (model.cameraList.size() % 4 == 0) {
      ASSERT_EQ(model.BundleAdjust(BundleRequest()), 1);
    }
    model.FilterPoints(1);
    model.RemoveBadCameras();
    if (model.cameraList.size() < 10) model.NormalizeScale();
    ASSERT_TRUE(SfmTestScene::IndexConsistent(model)) << "after filtering " << next;
  }
  ASSERT_EQ(model.BundleAdjust(BundleRequest()), 1);
  model.FilterPoints(1);
  ASSERT_TRUE(SfmTestScene::IndexConsistent(model));
}

// The trace of A^T B is 1 + 2 cos(angle), so a trace of 3 means 0 degrees and a trace of 1 means
// 90. The clamp keeps rounding just past 1 from turning acos into NaN.
double RotationAngleDegrees(const double* A, const double* B) {
  double trace = 0;  // of A^T B
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) trace += A[3 * r + c] * B[3 * r + c];
  return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180 / 3.14159265358979323846;
}

class Growth : public WorkspaceTest, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Modes, Growth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(Growth, TwelveCamerasGrowIntoOneModelAtTheirTruePoses) {
  SfmWorkspace& w = Make();
  GrowthScene scene;
  scene.Build(w, folder.path());
  {
    QuietLog quiet;
    GrowOneModel(w, GetParam());
  }
  // A failed ASSERT in GrowOneModel returns only from that function, so the test has to stop here
  // itself.
  if (HasFatalFailure()) return;
  const SfmModel& model = *w.CurrentModel();
  ASSERT_EQ(model.cameraList.size(), 12u);
  // A 7-dof alignment of the centres onto the truth.
  const int n = 12;
  std::vector<double> estimated, truth;
  for (int i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) {
      estimated.push_back(model.cameras[i].C[a]);
      truth.push_back(scene.truth[i].C[a]);
    }
  }
  std::vector<double> a = estimated, b = truth;
  double s = 0, Q[9], T[3];
  // A reconstruction from images alone is free in scale, rotation and position, so the centres are
  // aligned before any comparison.
  ASSERT_EQ(EstimateSimilarity3D(a.data(), b.data(), n, &s, Q, T), 1);
  double worst = 0, worstAngle = 0;
  for (int i = 0; i < n; ++i) {
    ModelCamera moved = model.cameras[i];
    moved.ApplySimilarity(s, Q, T);
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (moved.C[k] - scene.truth[i].C[k]) * (moved.C[k] - scene.truth[i].C[k]);
    worst = std::max(worst, std::sqrt(d));
    worstAngle = std::max(worstAngle, RotationAngleDegrees(moved.R, scene.truth[i].R));
  }
  // The position tolerance follows the size of the scene: a radius of 5 would allow an error of
  // 0.05.
  const double sceneSize = 2 * scene.options.radius;
  EXPECT_LT(worst, 0.005 * sceneSize);
  EXPECT_LT(worstAngle, 0.1);
  // Mean squared reprojection error within twice the noise floor (2 sigma^2).
  double sum = 0;
  int count = 0;
  for (int p = 1; p < model.pointSlots; ++p) {
    const ModelPoint& point = model.points[p];
    // Slots with fewer than two projections are no triangulated points and would distort the mean.
    if (point.projections < 2) continue;
    const double X[3] = {point.x, point.y, point.z};
    for (auto [image, f] : SfmTestScene::Observations(model, p)) {
      float xy[2];
      GetCenteredFeature(*w.images[image], f, xy);
      sum += model.cameras[image].ReprojectionError(xy[0], xy[1], X, false);
      ++count;
    }
  }
  // Keeps the mean from resting on a handful of observations, and the division below from a zero
  // count.
  ASSERT_GT(count, 1000);
  // Noise of sigma on both axes gives a mean squared error of 2 sigma^2, and the limit is twice
  // that: for a sigma of 0.5 it is 1.
  EXPECT_LT(sum / count, 2 * 2 * scene.options.noise * scene.options.noise);
}

// A model started as the driver starts one, from the pair a, b (the best
// pair when a < 0); it becomes the current model.
SfmModel* StartModel(SfmWorkspace& w, int a = -1, int b = -1) {
  w.initPair = IndexPair{a, b};
  // The model is created first, because CurrentModel() must already be the new one when it is
  // initialized. A failure of either step gives nullptr.
  if (!w.StartNewModel() || !w.InitializeModel(w.CurrentModel(), w.imageModelCount)) return nullptr;
  return w.CurrentModel();
}

TEST_F(WorkspaceTest, GrowModelAddsEveryCameraAndLeavesTheIterationCount) {
  SfmWorkspace& w = Make();
  GrowthScene scene;
  scene.Build(w, folder.path());
  // An odd count: a pass that halves it for its adjustments puts it back.
  w.params.bundleFullIteration = 101;
  QuietLog quiet;
  SfmModel* model = StartModel(w);
  ASSERT_NE(model, nullptr);
  // The count of 101 exposes a careless restore: halved to 50 and doubled again it would be 100.
  w.GrowModel(model, 1, -1);
  EXPECT_EQ(static_cast<int>(model->cameraList.size()), scene.options.cameras);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
  for (int i = 0; i < w.ImageCount(); ++i) EXPECT_EQ(w.imageModelCount[i], 1) << i;
  EXPECT_GT(model->stats.fullPassStartCameras, 2) << "full passes ran during the growth";
  EXPECT_EQ(w.params.bundleFullIteration, 101);
  w.FindMorePoints(model);
  EXPECT_EQ(w.params.bundleFullIteration, 101);
  // The extra pass for points starts with the complete model, so the recorded camera count rises
  // to that of the scene.
  EXPECT_EQ(model->stats.fullPassStartCameras, scene.options.cameras);
}

// Two models want the one image left: the higher candidate score takes it,
// also from the later model; the other then has no candidate. With the
// abort flag set only the candidates are computed.
TEST_F(WorkspaceTest, ModelsGrowingInTurnGiveTheImageToTheHigherScore) {
  // Five cameras started as pairs 0, 1 and 3, 4 leave only image 2 for both models.
  GrowthSceneOptions options;
  options.cameras = 5;
  options.pairRange = 2;
  for (bool aborted : {false, true}) {
    SCOPED_TRACE(aborted ? "aborted" : "running");
    SfmWorkspace& w = Make();
    GrowthScene scene;
    // Each run has its own folder, so the second doesn't meet files of the first.
    const std::string photos = folder / (aborted ? "aborted/" : "running/");
    platform::MakeFolder(photos);
    scene.Build(w, photos, options);
    QuietLog quiet;
    ASSERT_NE(StartModel(w, 0, 1), nullptr);
    ASSERT_NE(StartModel(w, 3, 4), nullptr);
    ASSERT_EQ(w.models.size(), 2u);
    int score[2], unseen = 0;
    // Both models must want image 2 with different scores above the minimum, or the contest would
    // prove nothing.
    for (int k = 0; k < 2; ++k) ASSERT_EQ(w.models[k]->FindNextImageCandidates(score[k], unseen, 0), 2) << k;
    ASSERT_NE(score[0], score[1]);
    ASSERT_GT(std::min(score[0], score[1]), w.params.newCameraProjectionMin);
    // The higher score goes last, so that the first model is not taken by default.
    if (score[0] > score[1]) std::swap(w.models[0], w.models[1]);
    // Taken after the swap, so the names fit the scores whichever model came first.
    const SfmModel* weaker = w.models[0].get();
    const SfmModel* stronger = w.models[1].get();
    TaskAbortRequested = aborted ? 1 : 0;
    const bool added = w.GrowModelsInTurn(1, 0);
    // The flag is global and would also stop later tests if it stayed set.
    TaskAbortRequested = 0;
    EXPECT_EQ(added, !aborted);
    EXPECT_EQ(stronger->HasCamera(2), !aborted);
    EXPECT_FALSE(weaker->HasCamera(2));
    EXPECT_EQ(w.imageModelCount[2], aborted ? 0 : 1);
  }
}

}  // namespace
}  // namespace marovane
