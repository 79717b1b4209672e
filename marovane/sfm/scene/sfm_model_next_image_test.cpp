/*
 * Checks how the next image is chosen, how failed or overused images are flagged, how 2D-3D
 * matches are gathered and how a small model is normalized. The choice is tested on handwritten
 * status tables, which stand in for those built from pairs, while the tests of matches and flags
 * put real pairs into a PairMatrix. Those pairs and the matrix are locals that the model outlives,
 * so each such test empties the cells and detaches the matrix before it ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "marovane/features/base/log.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace {

// The result is either F or 0. With a minimum of 15 the cases show that F = 45 is enough alone,
// that F = 40 needs support from H = 15 or NH = 20, and that F = 14 fails whatever the other two
// are.
TEST(PairUse, UsableInliers) {
  const struct {
    int F, H, NH, usable;
  } cases[] = {
      {40, 10, 16, 0}, {40, 10, 20, 40}, {45, 0, 0, 45}, {40, 15, 0, 40}, {14, 20, 40, 0}, {0, 0, 99, 0}, {-1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    ImagePair pair(nullptr, nullptr);
    pair.geometry.fInliers = c.F;
    pair.geometry.hInliers = c.H;
    pair.geometry.nh = c.NH;
    EXPECT_EQ(pair.UsableInliers(15), c.usable) << c.F << " " << c.H << " " << c.NH;
  }
}

class NextImage : public ::testing::Test {
 protected:
  SfmTestScene scene{8, 12, 100};
  std::unique_ptr<SfmModel> model = scene.NewModel(false);
  // The paths matter because images with an empty name are skipped. Filling imageStatus keeps
  // InitFeatureStatus from replacing the handwritten tables, and the value 2 lets each image pass
  // the strong-pair test until a test lowers it.
  void SetUp() override {
    for (int i = 0; i < 8; ++i) scene.images[i]->SetPath("/photos/n" + std::to_string(i) + ".jpg");
    scene.AddCameras(*model, {0, 1});
    model->stats.imageStatus.assign(8, 2);
    model->stats.featureStatus.resize(8);
  }
  // Status table of image with n3, n2, n1 features at 3, 2 and 1.
  void Status(int image, int n3, int n2, int n1) {
    // The three numbers together must not exceed the image's count, since the writes below are not
    // checked.
    const int n = scene.images[image]->count;
    auto& table = model->stats.featureStatus[image];
    table.reset(new int32_t[n]());
    int f = 0;
    for (int k = 0; k < n3; ++k) table[f++] = 3;
    for (int k = 0; k < n2; ++k) table[f++] = 2;
    for (int k = 0; k < n1; ++k) table[f++] = 1;
  }
};

TEST_F(NextImage, TheChoiceOfTheNextImage) {
  int count = 0, unseen = 0;
  Status(2, 10, 30, 10);  // mode 2: 2.5 + 30 + 5 = 37.5, count 40
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 0), 2);
  EXPECT_EQ(count, 40);
  EXPECT_EQ(unseen, 10);
  // Image 3 scores just 0.25 x 25 = 6.25 against the 37.5 of image 2, yet wins because the switch
  // of mode drops the earlier choice.
  Status(3, 25, 0, 0);  // more than 20 three-view points: mode 3 from here on
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 0), 3);
  EXPECT_EQ(count, 25);
  // Exactly the threshold never qualifies; the closest count is reported.
  Status(2, 0, 20, 0);
  // Image 2 has count 20 and image 3 has 15, so 20 is reported.
  Status(3, 5, 10, 0);
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 0), -1);
  EXPECT_EQ(count, 20);
  // Models already holding the image: two never, one only when shared.
  Status(4, 5, 30, 0);
  scene.imageModelCount[4] = 1;
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 0), -1);
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 1), 4);
  scene.imageModelCount[4] = 2;
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 1), -1);
  // Failed images and images without a strong pair are skipped.
  scene.imageModelCount[4] = 0;
  // The flag list can be indexed here because the earlier searches have grown it to the image
  // count.
  model->imageFlag[4] = 1;
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 0), -1);
  model->imageFlag[4] = 0;
  model->stats.imageStatus[4] = 0;
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 0), -1);
  // Without the demand for strong pairs, the status 0 set above no longer excludes image 4.
  scene.params.strongPairCount = 0;
  EXPECT_EQ(model->FindNextImageCandidates(count, unseen, 0), 4);
}

// Tries the sums 20 and 21 for ten cameras, on both sides of the bound n + 10; the other bound, 3n
// = 30, is not reached.
TEST(ImageReuse, TooManyImagesOfOtherModels) {
  SfmTestScene scene(10, 4);
  auto model = scene.NewModel(false);
  scene.AddCameras(*model, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  for (int uses : {20, 21}) {
    std::vector<int32_t> counts(10, 2);  // 10 uses by other models
    if (uses == 21) counts[0] = 3;
    // Also sizes the flag list, which the passing case needs: CheckImageReuse then returns before
    // it resizes anything, and imageFlag[5] is read below.
    model->ResetImageFlags(0);
    EXPECT_EQ(model->CheckImageReuse(counts), uses > 20 ? 1 : 0);
    EXPECT_EQ(model->imageFlag[5], uses > 20 ? 255 : 0);
  }
  model->ResetImageFlags(1);
  EXPECT_EQ(model->imageFlag[5], 255);
  model->ResetImageFlags(0);
  EXPECT_EQ(model->imageFlag[5], 0);
}

TEST_F(NextImage, CorrespondencesThroughAConflictList) {
  PairMatrix matrix(8);
  model->pairs = &matrix;
  ImagePair pair(scene.images[0], scene.images[2]);
  *matrix.Cell(0, 2) = &pair;
  std::vector<int32_t> matches;
  for (int j = 0; j < 12; ++j) {
    matches.push_back(scene.Feature(j));
    matches.push_back(scene.Feature(j));
  }
  pair.SetMatches(12, matches.data(), 12, matches.data());
  // The pair has 12 matches, so a minimum of 15 would make it unusable; the homography count then
  // supports the small number of inliers.
  scene.params.pairInlierMin = 12;
  pair.geometry.nh = 20;
  for (int j = 0; j < 12; ++j) scene.AddTrack(*model, j, {0, 1});
  // Feature 5 of image 0 is claimed by three live points.
  scene.AddCameras(*model, {3});
  // Both extra points start in camera 3 and are then linked to a feature that already has a point,
  // which turns its entry into a conflict list. Camera 3 has no pair with image 2, so it adds no
  // rows itself.
  const int extra1 = scene.AddTrack(*model, 6, {3});
  const int extra2 = scene.AddTrack(*model, 7, {3});
  model->LinkFeature(extra1, 0, scene.Feature(5));
  model->LinkFeature(extra2, 0, scene.Feature(5));
  DoubleMatrix points2D, points3D;
  const int n = model->CollectCorrespondences(2, points2D, points3D);
  // Eleven features give one row each and feature 5 gives three.
  EXPECT_EQ(n, 11 + 3);
  int forFive = 0;
  float xy[2];
  GetCenteredFeature(*scene.images[2], scene.Feature(5), xy);
  // Exact comparison works because the rows were written by the same GetCenteredFeature call on
  // the same feature.
  for (int k = 0; k < n; ++k) forFive += points2D[k][0] == xy[0] && points2D[k][1] == xy[1];
  EXPECT_EQ(forFive, 3);
  // The status of image 2's features follows the points they match.
  model->BuildFeatureStatus(2);
  // The point of feature 0 is seen by cameras 0 and 1, hence status 2.
  EXPECT_EQ(model->stats.featureStatus[2][scene.Feature(0)], 2);
  EXPECT_EQ(model->stats.featureStatus[2][scene.Feature(5)], 0);  // a conflict list: unchanged
  EXPECT_EQ(model->stats.imageStatus[2], 0);                     // no strong pair
  *matrix.Cell(0, 2) = nullptr;
  model->pairs = nullptr;
}

// The cases show that distances of 10 and 0.5 between the first two cameras become 1 in a model of
// two or three cameras, while a distance of 2, a model of ten cameras and coinciding cameras stay
// as they are.
TEST(YoungModel, ScaleAndOrigin) {
  const struct {
    double distance;
    int cameras;
    double expected;  // distance afterwards
  } cases[] = {{10, 2, 1}, {2, 2, 2}, {0.5, 3, 1}, {10, 10, 10}, {0, 2, 0}};
  for (const auto& c : cases) {
    SfmTestScene scene(c.cameras, 4);
    auto model = scene.NewModel();
    std::vector<int> all;
    for (int i = 0; i < c.cameras; ++i) all.push_back(i);
    scene.AddCameras(*model, all);
    const int p = scene.AddTrack(*model, 0, {0, 1});
    ModelCamera& b = model->cameras[1];
    const double dir[3] = {b.C[0] - model->cameras[0].C[0], b.C[1] - model->cameras[0].C[1], b.C[2] - model->cameras[0].C[2]};
    const double length = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // Translate moves the center by the negative of its argument. With length 1 and distance 10
    // the shift is -9 dir, so camera 1 moves 9 dir outwards and ends 10 away.
    const double shift[3] = {-(c.distance / length - 1) * dir[0], -(c.distance / length - 1) * dir[1],
                             -(c.distance / length - 1) * dir[2]};
    b.Translate(shift);  // camera 1 at the wanted distance from camera 0
    const double x = model->points[p].x;
    model->NormalizeScale();
    const ModelCamera& a = model->cameras[0];
    const double d = std::sqrt(std::pow(a.C[0] - b.C[0], 2) + std::pow(a.C[1] - b.C[1], 2) + std::pow(a.C[2] - b.C[2], 2));
    EXPECT_NEAR(d, c.expected, 1e-9) << c.distance << " " << c.cameras;
    if (c.expected != c.distance && c.distance > 0) {
      // Points must shrink or grow by the same factor as the cameras, or the projections would no
      // longer fit.
      EXPECT_NEAR(model->points[p].x, x / c.distance, 1e-12);
    }
    // For distance 0 this would catch a division by the distance.
    EXPECT_TRUE(std::isfinite(model->points[p].x));
  }
  // A first camera far from the origin is moved onto it.
  SfmTestScene scene(2, 4);
  auto model = scene.NewModel();
  scene.AddCameras(*model, {0, 1});
  const double away[3] = {-50, 0, 0};
  for (int i : {0, 1}) model->cameras[i].Translate(away);
  model->NormalizeScale();
  EXPECT_NEAR(model->cameras[0].C[0], 0, 1e-9);
}

}  // namespace
}  // namespace marovane

namespace marovane {
namespace {

TEST(ImageFlags, FailedImagesGetAnotherChanceThroughNewCameras) {
  SfmTestScene scene(5, 20);
  auto model = scene.NewModel(false);
  PairMatrix matrix(5);
  model->pairs = &matrix;
  scene.AddCameras(*model, {0, 1});
  ImagePair usable(scene.images[1], scene.images[3]), weak(scene.images[1], scene.images[4]);
  usable.geometry.fInliers = 50;
  weak.geometry.fInliers = 20;  // fewer than 3 x 15 and no homography inliers
  *matrix.Cell(1, 3) = &usable;
  *matrix.Cell(1, 4) = &weak;
  model->ResetImageFlags(0);
  // Image 2 has no pair with camera 1, image 3 a usable one and image 4 a weak one, so just the
  // flag of image 3 may be cleared.
  model->imageFlag[2] = model->imageFlag[3] = model->imageFlag[4] = 1;
  std::vector<int> added{1};
  model->ClearFlagsOfMatchedImages(added);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(model->imageFlag[2], 1);
  EXPECT_EQ(model->imageFlag[3], 0);
  EXPECT_EQ(model->imageFlag[4], 1);
  *matrix.Cell(1, 3) = *matrix.Cell(1, 4) = nullptr;
  model->pairs = nullptr;
}

}  // namespace
}  // namespace marovane
