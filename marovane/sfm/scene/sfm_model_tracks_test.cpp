#include <gtest/gtest.h>

#include <cmath>

#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace {

class Tracks : public ::testing::TestWithParam<bool> {
 protected:
  SfmTestScene scene{8, 12, 2};
  std::unique_ptr<SfmModel> model = scene.NewModel(GetParam());
  int F(int j) const { return scene.Feature(j); }
  void SetUp() override { scene.AddCameras(*model, {0, 1, 2, 3, 4, 5}); }
};
INSTANTIATE_TEST_SUITE_P(Modes, Tracks, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

TEST_P(Tracks, TheMatchDecisions) {
  SfmModel& m = *model;
  // Two free features of one point: a new two-view point at the true place.
  m.AddPairInliers(0, F(0), 1, F(0), 1);
  const int created = m.FeatureEntry(0, F(0));
  ASSERT_GT(created, 0);
  EXPECT_EQ(m.points[created].projections, 2);
  EXPECT_EQ(m.points[created].state, 2);
  EXPECT_NEAR(m.points[created].x, scene.points[0][0], 1e-6);
  // Not allowed: nothing.
  m.AddPairInliers(0, F(1), 1, F(1), 0);
  EXPECT_EQ(m.FeatureEntry(0, F(1)), 0);
  // Too narrow an angle for a new point.
  scene.params.newTrackAngleCos2 = std::pow(std::cos(30 * 3.14159265358979323846 / 180), 2);
  m.AddPairInliers(0, F(1), 1, F(1), 1);
  EXPECT_EQ(m.FeatureEntry(0, F(1)), 0);
  scene.params.newTrackAngleCos2 = std::pow(std::cos(4 * 3.14159265358979323846 / 180), 2);

  // A point of five cameras grows to six when it explains the new feature;
  // an unexplained free feature changes nothing and creates nothing.
  const int five = scene.AddTrack(m, 2, {0, 1, 2, 3, 4});
  m.AddPairInliers(0, F(2), 5, F(3), 1);
  EXPECT_EQ(m.points[five].projections, 5);
  EXPECT_EQ(m.FeatureEntry(5, F(3)), 0);
  m.AddPairInliers(0, F(2), 5, F(2), 1);
  EXPECT_EQ(m.points[five].projections, 6);
  EXPECT_EQ(m.points[five].state, 1);
  EXPECT_EQ(m.FeatureEntry(5, F(2)), five);

  // A two-view point that does not explain a true match is marked, and the
  // new point shares its first feature: one conflict list holds both.
  const int weak = scene.AddTrack(m, 4, {0, 1});
  ModelPoint& w = m.points[weak];
  const double* C0 = m.cameras[0].C;
  w.x = C0[0] + 1.3 * (w.x - C0[0]);
  w.y = C0[1] + 1.3 * (w.y - C0[1]);
  w.z = C0[2] + 1.3 * (w.z - C0[2]);
  m.AddPairInliers(0, F(4), 2, F(4), 1);
  const int e = m.FeatureEntry(0, F(4));
  ASSERT_LT(e, -1);
  EXPECT_EQ(m.conflicts[-e].count, 2);
  EXPECT_EQ(m.points[weak].projections, 1);
  const int fresh = m.conflicts[-e].ids[0] == weak ? m.conflicts[-e].ids[1] : m.conflicts[-e].ids[0];
  EXPECT_EQ(m.FeatureEntry(2, F(4)), fresh);

  // Two tracks of one point explain each other's features: merged into the
  // one found from the first feature, the other id freed.
  const int a = scene.AddTrack(m, 6, {0, 1});
  const int b = scene.AddTrack(m, 6, {2, 3});
  m.AddPairInliers(0, F(6), 2, F(6), 1);
  EXPECT_EQ(m.points[a].projections, 4);
  EXPECT_EQ(m.points[b].projections, 0);
  EXPECT_EQ(m.freePoints.back(), b);
  EXPECT_EQ(m.stats.merges, 1);
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(m.FeatureEntry(i, F(6)), a);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
}

TEST(TracksCompressed, ARefusedMergeLeavesBothTracksAsTheyWere) {
  SfmTestScene scene(5, 12, 2);
  auto model = scene.NewModel(true);
  SfmModel& m = *model;
  scene.AddCameras(m, {0, 1, 2, 3});
  const int j = 3, other = 7;
  const int p1 = scene.AddTrack(m, j, {0, 1, 3});
  // p2: the same place, seen in image 2, sharing image 3's feature through a
  // conflict list and claiming another feature of image 1.
  const int p2 = m.NewPoint();
  m.tracks[p2].count = 0;
  m.points[p2] = m.points[p1];
  m.SetFeaturePoint(p2, 2, scene.Feature(j));
  float xy[2];
  GetCenteredFeature(*scene.images[3], scene.Feature(j), xy);
  m.tracks[p2].Append(3, scene.Feature(j), xy, 5);
  m.LinkFeature(p2, 3, scene.Feature(j));
  m.SetFeaturePoint(p2, 1, scene.Feature(other));
  m.points[p1].projections = m.points[p2].projections = 3;
  const int list = -m.FeatureEntry(3, scene.Feature(j));
  ASSERT_GE(list, 2);
  const ConflictList before = m.conflicts[list];
  const int count1 = m.tracks[p1].count, count2 = m.tracks[p2].count;

  EXPECT_EQ(m.MergeTracks(p1, 0, scene.Feature(j), p2, 2, scene.Feature(j)), 0);
  EXPECT_EQ(m.tracks[p1].count, count1);
  EXPECT_EQ(m.tracks[p2].count, count2);
  EXPECT_EQ(m.conflicts[list].count, before.count);
  EXPECT_EQ(m.conflicts[list].ids[0], before.ids[0]);
  EXPECT_EQ(m.conflicts[list].ids[1], before.ids[1]);
  EXPECT_EQ(m.FeatureEntry(3, scene.Feature(j)), -list);
  EXPECT_EQ(m.FeatureEntry(2, scene.Feature(j)), p2);
  EXPECT_EQ(m.FeatureEntry(1, scene.Feature(j)), p1);
  EXPECT_EQ(m.points[p2].projections, 3);
  EXPECT_EQ(m.stats.merges, 0);
}

TEST_P(Tracks, APairOfCamerasExtendsAndCreatesUnlessTooClose) {
  PairMatrix matrix(8);
  SfmModel& m = *model;
  m.pairs = &matrix;
  ImagePair pair(scene.images[0], scene.images[1]);
  *matrix.Cell(0, 1) = &pair;
  std::vector<int32_t> matches;
  for (int j = 0; j < 12; ++j) {
    matches.push_back(F(j));
    matches.push_back(F(j));
  }
  pair.SetMatches(12, matches.data(), 12, matches.data());
  scene.params.pairInlierMin = 10;
  // 5 cm apart by GPS: nothing new.
  scene.images[0]->latitude = scene.images[1]->latitude = 48.0;
  scene.images[0]->longitude = 11.0;
  scene.images[1]->longitude = 11.0 + 4.5e-7;
  EXPECT_EQ(m.ExtendTracksForPair(1, 0, 0, 1), &pair);
  EXPECT_EQ(m.stats.newPoints, 0);
  EXPECT_EQ(pair.modelInliers, 0);
  scene.images[1]->longitude = 11.01;
  m.ExtendTracksForPair(1, 0, 0, 1);
  EXPECT_EQ(m.stats.newPoints, 12);
  EXPECT_EQ(pair.modelInliers, 12);
  // Again with checkSame: every match already is one point.
  const int projections = m.stats.newProjections;
  m.ExtendTracksForPair(1, 0, 1, 1);
  EXPECT_EQ(m.stats.newProjections, projections);
  // Too few inliers: untouched.
  pair.geometry.fInliers = 3;
  EXPECT_EQ(m.ExtendTracksForPair(1, 0, 0, 1), &pair);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
  *matrix.Cell(0, 1) = nullptr;
  m.pairs = nullptr;
}

}  // namespace
}  // namespace marovane
