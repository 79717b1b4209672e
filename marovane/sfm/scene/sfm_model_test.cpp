/*
 * Exercises the bookkeeping of SfmModel on small synthetic scenes: point slots, camera tables,
 * extent boxes and table growth. A typical case reserves capacity, registers cameras, adds tracks
 * by hand, then changes the model and compares the two directions of the index, feature to point
 * and point to image. The parameterised cases run once with plain and once with compressed
 * indexing, because the two modes store a point's views differently but must answer the same
 * queries. The last case adds a second thread to show how growth waits for the window's lock.
 */
#include "marovane/sfm/scene/sfm_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "marovane/features/base/gl_context.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

using namespace marovane;

namespace {

// The bool selects compressed indexing. The scene has to stay declared before the model: members
// are built in order and destroyed in reverse, and the model is created from the scene.
class ModelIndexing : public ::testing::TestWithParam<bool> {
 protected:
  SfmTestScene scene{5, 12, 3};
  std::unique_ptr<SfmModel> model = scene.NewModel(GetParam());
};

INSTANTIATE_TEST_SUITE_P(Modes, ModelIndexing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

// Several fields are dirtied first, so the checks show that Reset clears them and not merely that
// a new model starts out clean.
TEST(SfmModel, ResetLeavesAnEmptyModelWithTheDefaultExtent) {
  SfmTestScene scene(2, 4);
  auto model = scene.NewModel();
  model->AddNewTrack(2, 10);
  model->sourceName = "a.nvm";
  model->stats.allocFailed = 1;
  model->stats.merges = 3;
  model->Reset();
  // Slot 0 is not a usable point, so even an empty model counts one slot and the first id handed
  // out is 1.
  EXPECT_EQ(model->pointSlots, 1);
  EXPECT_EQ(model->pointCapacity, 0);
  EXPECT_EQ(model->projectionCount, 0);
  // Two empty lists remain as placeholders. Feature entries below -1 are negated list indices, so
  // lists in use start at index 2.
  ASSERT_EQ(model->conflicts.size(), 2u);
  EXPECT_EQ(model->conflicts[0].count + model->conflicts[1].count, 0);
  ASSERT_EQ(model->points.size(), 1u);
  EXPECT_EQ(model->points[0].projections, 0);
  EXPECT_TRUE(model->cameraList.empty() && model->featurePoint.empty() && model->sourceName.empty());
  EXPECT_EQ(model->stats.allocFailed + model->stats.merges, 0);
  // Boxes hold a minimum and a maximum per axis, at 2a and 2a + 1. The empty box runs from -1 to
  // 1, which gives the extent of 2 below.
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(model->pointBox[2 * a], -1);
    EXPECT_EQ(model->viewBox[2 * a + 1], 1);
  }
  EXPECT_EQ(model->extent, 2);
  EXPECT_EQ(model->displayScale, 1);
}

// The constructor leaves the model in plain mode and Reset makes the choice: 3 images over a limit
// of 2 give compressed indexing, while 3 images at a limit of 3 stay plain.
TEST(SfmModel, IndexingModeFollowsTheImageLimit) {
  SfmTestScene scene(3, 0);
  scene.params.compressedIndexingLimit = 2;
  SfmModel model(&scene.images, nullptr, &scene.imageModelCount, &scene.params);
  EXPECT_EQ(model.compressed, 0);
  model.Reset();
  EXPECT_EQ(model.compressed, 1);
  scene.params.compressedIndexingLimit = 3;
  model.Reset();
  EXPECT_EQ(model.compressed, 0);
}

TEST_P(ModelIndexing, TracksAreIndexedBothWays) {
  scene.AddCameras(*model, {0, 2, 4});
  const int p = scene.AddTrack(*model, 0, {2, 0, 4});
  const int q = scene.AddTrack(*model, 1, {0, 4});
  EXPECT_EQ(p, 1);
  EXPECT_EQ(q, 2);
  EXPECT_EQ(model->points[p].state, kPointNew);
  EXPECT_EQ(model->stats.newPoints, 2);
  // An entry is the id of the point that owns the feature, and 0 means that the feature is free.
  EXPECT_EQ(model->FeatureEntry(2, scene.Feature(0)), p);
  EXPECT_EQ(model->FeatureEntry(2, scene.Feature(1)), 0);
  EXPECT_TRUE(model->IsPointSeenBy(4, p));
  EXPECT_FALSE(model->IsPointSeenBy(2, q));
  EXPECT_FALSE(model->IsPointSeenBy(-1, q));
  EXPECT_TRUE(model->HasCamera(4));
  EXPECT_FALSE(model->HasCamera(1));
  // Only registered images get a row in plain mode, and image 1 was not added.
  if (!model->compressed) {
    EXPECT_EQ(model->pointFeature[1], nullptr);
  }
  // The viewer shows a point once two of the first images see it.
  EXPECT_FALSE(model->HasTwoViewsUpTo(2, q));
  EXPECT_TRUE(model->HasTwoViewsUpTo(4, q));
  EXPECT_TRUE(model->HasTwoViewsUpTo(2, p));
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
  std::vector<int> map;
  // The map turns image indices into consecutive camera numbers: images 0, 2 and 4 become 0, 1 and
  // 2, and unregistered images get -1.
  EXPECT_EQ(model->BuildCameraIndexMap(map), 3);
  EXPECT_EQ(map, (std::vector<int>{0, -1, 1, -1, 2}));
}

TEST(SfmModel, CompressedTracksHoldCentredPositions) {
  SfmTestScene scene(2, 12, 3);
  auto model = scene.NewModel(true);
  scene.AddCameras(*model, {0, 1});
  const int p = scene.AddTrack(*model, 3, {1, 0});
  const TrackEntry& e = model->tracks[p].entries[0];
  EXPECT_EQ(e.image, 1);
  const float* row = scene.images[1]->locations->rows[scene.Feature(3)];
  EXPECT_FLOAT_EQ(e.x, row[0] - 320);
  EXPECT_FLOAT_EQ(e.y, row[1] - 240);
  // A fixed calibration moves the centre and scales y by fx / fy.
  const double k[4] = {400, 300, 200, 250};
  scene.images[0]->fixedCalibration = k;
  float xy[2];
  // The four values act as fx, cx, fy, cy: 300 and 250 are subtracted, and y is then multiplied by
  // 400 / 200 = 2.
  ASSERT_TRUE(GetCenteredFeature(*scene.images[0], 2, xy));
  const float* r0 = scene.images[0]->locations->rows[2];
  EXPECT_FLOAT_EQ(xy[0], r0[0] - 300);
  EXPECT_FLOAT_EQ(xy[1], (r0[1] - 250) * 2);
  EXPECT_FALSE(GetCenteredFeature(*scene.images[0], 99, xy));
}

TEST_P(ModelIndexing, RemovingAPointFreesItsFeaturesAndRecyclesItsId) {
  scene.AddCameras(*model, {0, 1, 2});
  scene.AddTrack(*model, 0, {0, 1});
  const int p = scene.AddTrack(*model, 1, {0, 1, 2});
  scene.AddTrack(*model, 2, {1, 2});
  model->RemovePoint(p);
  EXPECT_EQ(model->points[p].projections, 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(model->FeatureEntry(i, scene.Feature(1)), 0);
    EXPECT_FALSE(model->IsPointSeenBy(i, p));
  }
  model->RemovePoint(p);  // a free slot is left alone
  // The second removal must not push the id again, or two later points would be given the same
  // slot.
  EXPECT_EQ(model->freePoints, std::vector<int32_t>{p});
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
  EXPECT_EQ(model->NewPoint(), p);  // last freed, first reused
  // With the free list empty, the next id comes from the end: slots 1 to 3 were used, so 4 follows
  // and pointSlots becomes 5.
  EXPECT_EQ(model->NewPoint(), 4);
  EXPECT_EQ(model->pointSlots, 5);
}

TEST_P(ModelIndexing, RemovingAProjectionKeepsTheTwoRemainingCameras) {
  scene.AddCameras(*model, {0, 1, 2});
  const int p = scene.AddTrack(*model, 0, {0, 1, 2});
  model->RemoveProjection(p, 0);
  EXPECT_EQ(model->points[p].projections, 2);
  // The removed image was one of the track's first views, so image1 and image2 have to name the
  // survivors. Their order is not part of the contract, hence the sort.
  std::vector<int> seen = {model->points[p].image1, model->points[p].image2};
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(model->FeatureEntry(0, scene.Feature(0)), 0);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
  model->RemoveProjection(p, 1);  // a two-view point goes altogether
  EXPECT_EQ(model->points[p].projections, 0);
  EXPECT_EQ(model->FeatureEntry(2, scene.Feature(0)), 0);
}

TEST_P(ModelIndexing, RemovingCameras) {
  scene.AddCameras(*model, {0, 1, 2, 3});
  const int p = scene.AddTrack(*model, 0, {0, 1, 3});
  const int q = scene.AddTrack(*model, 1, {2, 3});
  const int r = scene.AddTrack(*model, 2, {0, 1, 2, 3});
  model->RemoveCamerasFrom(0);  // the first camera: nothing
  model->RemoveCamerasFrom(4);  // not in the model: nothing
  EXPECT_EQ(model->cameraList.size(), 4u);
  // Each track reacts by its length: p drops from three views to two, q had only two and
  // disappears, r drops from four to three.
  model->RemoveCamera(3);
  EXPECT_EQ(model->cameraList, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_FALSE(model->HasCamera(3));
  EXPECT_EQ(model->featureCount[3], 0);
  EXPECT_EQ(model->points[p].projections, 2);
  EXPECT_EQ(model->points[q].projections, 0);
  EXPECT_EQ(model->points[r].projections, 3);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
  model->RemoveCamera(3);  // gone already
  EXPECT_EQ(model->cameraList.size(), 3u);
  model->RemoveCamerasFrom(1);  // 2 goes, then the two-camera model is reset
  EXPECT_TRUE(model->cameraList.empty());
  EXPECT_EQ(model->pointSlots, 1);
}

// Without points the call returns early and the camera stays registered, so it can't be used to
// shorten the list of a model that has no tracks yet.
TEST_P(ModelIndexing, RemovingACameraFromAModelWithoutPointsDoesNothing) {
  scene.AddCameras(*model, {0, 1, 2});
  model->RemoveCamera(1);
  EXPECT_EQ(model->cameraList.size(), 3u);
}

TEST_P(ModelIndexing, AddingACameraAgainReusesAndClearsItsTables) {
  scene.AddCameras(*model, {0, 1});
  scene.AddTrack(*model, 0, {0, 1});
  const int32_t* table = model->featurePoint[1].get();
  // The existing table is kept, as the pointer check shows, but its entries return to 0. The list
  // gains a second entry for the same image, since AddCamera does not look for duplicates.
  model->AddCamera(1, false);
  EXPECT_EQ(model->featurePoint[1].get(), table);
  EXPECT_EQ(model->FeatureEntry(1, scene.Feature(0)), 0);
  EXPECT_EQ(model->cameraList, (std::vector<int32_t>{0, 1, 1}));
  if (!model->compressed) {
    EXPECT_FALSE(model->IsPointSeenBy(1, 1));
  }
}

TEST_P(ModelIndexing, CameraTablesNeedCapacityFeaturesAndNoRequestToSkipThem) {
  model->AddCamera(0, false);  // no capacity reserved yet
  EXPECT_EQ(model->featurePoint[0], nullptr);
  model->AddNewTrack(5, 16);
  model->AddCamera(1, true);
  EXPECT_EQ(model->featurePoint[1], nullptr);
  // The feature count is set even when the tables are skipped, so EnsureIndexTables can size them
  // later.
  EXPECT_EQ(model->featureCount[1], 15);
  model->EnsureIndexTables(1);  // as the model-file reader does
  ASSERT_NE(model->featurePoint[1], nullptr);
  EXPECT_EQ(model->pointFeature[1] != nullptr, !model->compressed);
  EXPECT_EQ(model->cameraList, (std::vector<int32_t>{0, 1}));
}

TEST_P(ModelIndexing, AnUnregisteredImagesStatusTableBecomesItsFeatureTable) {
  model->AddNewTrack(5, 16);
  model->stats.featureStatus.resize(5);
  model->stats.featureStatus[2].reset(new int32_t[15]);
  std::fill_n(model->stats.featureStatus[2].get(), 15, 3);
  const int32_t* status = model->stats.featureStatus[2].get();
  // Ownership of the array moves from the statistics to the model. The old status values must be
  // zeroed, because a leftover 3 would read as "owned by point 3".
  model->AddCamera(2, false);
  EXPECT_EQ(model->featurePoint[2].get(), status);
  EXPECT_EQ(model->stats.featureStatus[2], nullptr);
  for (int f = 0; f < 15; ++f) EXPECT_EQ(model->featurePoint[2][f], 0);
}

// Plain mode stores feature indices as int16_t with -1 for "none", so the count is capped at 32767
// and the last usable index is 32766. Compressed mode keeps the same cap.
TEST_P(ModelIndexing, FeaturesBeyond32767AreNeverLinked) {
  scene.images[0]->Resize(40000, 5, 128);
  model->AddNewTrack(5, 16);
  model->AddCamera(0, false);
  EXPECT_EQ(model->featureCount[0], 32767);
  const int p = model->NewPoint();
  model->points[p].projections = 2;
  model->LinkFeature(p, 0, 32767);
  model->SetFeaturePoint(p, 0, 39999);
  EXPECT_EQ(model->FeatureEntry(0, 32767), 0);
  EXPECT_FALSE(model->IsPointSeenBy(0, p));
  model->SetFeaturePoint(p, 0, 32766);
  EXPECT_EQ(model->FeatureEntry(0, 32766), p);
  EXPECT_TRUE(model->IsPointSeenBy(0, p));
}

TEST_P(ModelIndexing, GrowingKeepsEveryTableAsLongAsThePointList) {
  scene.AddCameras(*model, {0, 3}, 4);
  const int p = scene.AddTrack(*model, 0, {0, 3});
  scene.AddTrack(*model, 1, {0, 3});
  scene.AddTrack(*model, 2, {0, 3});  // fills the capacity of 4 (slot 0 unused)
  EXPECT_EQ(model->pointCapacity, 4);
  // Growth without capacity starts small; with some it doubles up to 5000.
  const int s = scene.AddTrack(*model, 3, {3, 0});
  EXPECT_GT(model->pointCapacity, 4);
  EXPECT_EQ(model->points.size(), static_cast<size_t>(model->pointCapacity));
  if (model->compressed) {
    EXPECT_EQ(model->tracks.size(), static_cast<size_t>(model->pointCapacity));
  } else {
    // New cells at the end of a row must be -1, since 0 would claim that the point is seen at
    // feature 0.
    EXPECT_EQ(model->pointFeature[0][model->pointCapacity - 1], -1);
  }
  EXPECT_TRUE(model->IsPointSeenBy(0, p));
  EXPECT_TRUE(model->IsPointSeenBy(3, s));
  EXPECT_TRUE(SfmTestScene::IndexConsistent(*model));
  const int before = model->pointCapacity;
  model->AddNewTrack(5, before);  // not larger: nothing
  EXPECT_EQ(model->pointCapacity, before);
}

// Small capacities double, 20000 gains a flat 5000, and 60000 gains a tenth of itself, 6000.
TEST(SfmModel, CapacityGrowsGeometrically) {
  struct Case {
    int capacity, grown;
  } cases[] = {{2000, 4000}, {5000, 10000}, {20000, 25000}, {60000, 66000}};
  for (const Case& c : cases) {
    SfmTestScene scene(1, 0);
    auto model = scene.NewModel();
    model->AddNewTrack(1, c.capacity);
    // Declaring every slot used makes the next NewPoint grow the tables without creating thousands
    // of points.
    model->pointSlots = c.capacity;
    ASSERT_NE(model->NewPoint(), 0);
    EXPECT_EQ(model->pointCapacity, c.grown) << c.capacity;
  }
}

// Two-view points count towards the extent up to 20 cameras. From 21 on only p, with three views,
// counts, and the box shrinks to its position.
TEST(SfmModel, ExtentOfTwoViewPointsDependsOnTheCameraCount) {
  for (int cameraCount : {20, 21}) {
    SfmTestScene scene(cameraCount, 2);
    auto model = scene.NewModel();
    std::vector<int> all;
    for (int i = 0; i < cameraCount; ++i) all.push_back(i);
    scene.AddCameras(*model, all);
    const int wide = scene.AddTrack(*model, 0, {0, 1});
    const int p = scene.AddTrack(*model, 1, {0, 1, 2});
    model->points[wide].x = 100;
    model->ComputeExtent(false);
    const double x = model->points[p].x;
    if (cameraCount == 20) {
      EXPECT_EQ(model->pointBox[1], 100);
      // The centre in x is the middle of the two points: the one moved to 100 and p.
      EXPECT_DOUBLE_EQ(model->center[0], (100 + x) / 2);
    } else {
      EXPECT_EQ(model->pointBox[0], x);
      EXPECT_EQ(model->pointBox[1], x);
      EXPECT_EQ(model->extent, std::max(model->pointBox[3] - model->pointBox[2], 0.0));
    }
    // Cameras on a circle of radius 5 widen the view box.
    EXPECT_LT(model->viewBox[4], -4.9);
    EXPECT_EQ(model->displayScale, model->extent);
  }
}

TEST(SfmModel, RobustExtentUsesRanksAndAMargin) {
  SfmTestScene scene(3, 0);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1, 2}, 300);
  // The x values are 0 to 199, so a point's rank equals its coordinate and the expected results
  // can be read off directly.
  for (int k = 0; k < 200; ++k) {
    const int p = model->NewPoint();
    model->points[p] = ModelPoint();
    model->points[p].projections = 2;
    model->points[p].x = k;
    model->points[p].y = k == 0 ? -1e6 : 0;  // one outlier
  }
  model->cameras[0].focal = 6 * model->cameras[0].initialFocal;  // implausible: left out of the view box
  model->ComputeExtent(true);
  EXPECT_EQ(model->center[0], 100);
  // Ranks 2 and 198 span 196, and one hundredth of that, 1.96, is added on each side: the box runs
  // from 0.04 to 199.96. In y the outlier sorts below rank 2 and has no influence.
  EXPECT_DOUBLE_EQ(model->pointBox[0], 2 - 196 / 100.0);  // ranks 2 and 198
  EXPECT_DOUBLE_EQ(model->pointBox[1], 198 + 196 / 100.0);
  EXPECT_EQ(model->pointBox[2], 0);
  EXPECT_DOUBLE_EQ(model->extent, 196 * 1.02);
  // Camera 0 has the implausible focal length, so the view box must begin beyond its z.
  EXPECT_GT(model->viewBox[4], scene.truth[0].C[2]);
  // No point qualifies: the empty-model box.
  for (int p = 1; p < model->pointSlots; ++p) model->points[p].projections = 1;
  model->ComputeExtent(true);
  EXPECT_EQ(model->extent, 2);
  EXPECT_EQ(model->pointBox[0], -1);
}


TEST(SfmModel, TableGrowthWaitsForTheWindowAndRaisesBusy) {
  NullGLSurface surface;
  GLContext window;
  window.AttachWindow(&surface, 1);
  SfmTestScene scene(2, 4, 0, &window);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1}, 8);
  // The test thread plays the renderer by holding the window's mutex while the task asks for
  // larger tables.
  std::unique_lock<platform::RecursiveTimedMutex> renderer(window.mutex());
  std::atomic<bool> done{false};
  std::thread task([&] {
    model->AddNewTrack(2, 1000);
    done = true;
  });
  // The poll is bounded at 200 times 5 ms, about a second, so a model that never raises busy fails
  // the test instead of hanging it. The checks up to the join are EXPECT, because an ASSERT would
  // return with the thread still joinable and end the program.
  for (int k = 0; k < 200 && model->stats.busy == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(model->stats.busy, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  EXPECT_EQ(model->pointCapacity, 8);
  // The lock must be released before the join, or both threads would wait for each other.
  renderer.unlock();
  task.join();
  EXPECT_EQ(model->stats.busy, 0);
  EXPECT_EQ(model->pointCapacity, 1000);
}

}  // namespace
