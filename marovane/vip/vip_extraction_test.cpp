#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/task.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {
namespace {

// Distance of X from the plane through its origin (not its stored offset).
double PlaneError(const Plane3D& p, const float* X) {
  return p.normal[0] * (X[0] - p.origin[0]) + p.normal[1] * (X[1] - p.origin[1]) + p.normal[2] * (X[2] - p.origin[2]);
}

double Dot(const double* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The two walls through the console detector (tarnwick beside the tests).
class VipEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedAdapter_ = HasGpuAdapter;
    savedDetector_ = DetectorProgramPath;
    HasGpuAdapter = 0;
    DetectorProgramPath = platform::ProgramFolder() + "tarnwick";
    if (platform::FileSize(DetectorProgramPath) < 0) GTEST_SKIP() << "no detector program";
    platform::SeedRand15(5);
    scene_ = VipTestScene::TwoWalls(640, 480, 400);
    // The oblique wall recedes behind the frontal one, whose cells are then
    // not the deepest (those take no part in plane detection).
    scene_.rectangles[0] = {{-2, -1.5, 5}, {2, 0, 0}, {0, 3, 0}, 0.25, 1};
    scene_.rectangles[1] = {{0, -1.5, 5}, {3, 0, 3}, {0, 3, 0}, 0.25, 2};
    photo_ = scene_.Write(folder_.path(), VipWriteOptions());
    ASSERT_FALSE(photo_.empty());
  }
  void TearDown() override {
    HasGpuAdapter = savedAdapter_;
    DetectorProgramPath = savedDetector_;
  }

  std::unique_ptr<Image3D> Load() {
    auto image = std::make_unique<Image3D>(nullptr);
    image->LoadDepthModel(photo_.c_str(), false, false);
    return image;
  }

  TempFolder folder_{"mv_vip_e2e_"};
  VipTestScene scene_;
  std::string photo_;
  int savedAdapter_ = 1;
  std::string savedDetector_;
  LogLines log_;
};

TEST_F(VipEndToEndTest, WallsGiveVIPsOnTheirPlanesAndTheFileIsReused) {
  std::unique_ptr<Image3D> image = Load();
  ASSERT_TRUE(image->modelLoaded);
  image->ComputeVIPs(1);
  ASSERT_GE(image->planes.size(), 2u);
  ASSERT_GT(image->vips.size(), 20u);
  EXPECT_EQ(image->descriptors.size(), 128 * image->vips.size());
  double frontal[3], slanted[3];
  scene_.Normal(0, frontal);
  scene_.Normal(1, slanted);
  int counts[2] = {0, 0};
  std::vector<std::array<double, 2>> sizeAtDepth;
  for (const VIPRecord& v : image->vips) {
    ASSERT_GE(v.plane, 0);
    const Plane3D& plane = image->planes[v.plane];
    EXPECT_NEAR(PlaneError(plane, v.position), 0, 1e-3);
    const int g = image->planeGroup[v.plane];
    ASSERT_GE(g, 0);
    ASSERT_LT(g, static_cast<int>(image->groupImages.size()));
    // The VIP's normal is its plane's, which is the wall's.
    const double* wall = g == 0 ? frontal : slanted;
    EXPECT_GT(std::fabs(Dot(wall, v.normal)), 0.98) << "group " << g;
    ++counts[g == 0 ? 0 : 1];
    const BasicImage* groupImage = image->groupImages[g];
    ASSERT_NE(groupImage, nullptr);
    EXPECT_GE(v.keypoint[0], 0);
    EXPECT_LT(v.keypoint[0], groupImage->PhotoINFO::width);
    EXPECT_GE(v.keypoint[1], 0);
    EXPECT_LT(v.keypoint[1], groupImage->PhotoINFO::height);
    EXPECT_NEAR(v.axis[0] * v.normal[0] + v.axis[1] * v.normal[1] + v.axis[2] * v.normal[2], 0, 1e-3);
    // On the frontal wall (depth 5) a photo keypoint of scale s spans s / f * 5.
    if (g == 0) {
      EXPECT_NEAR(v.size, v.keypoint[3] * 5 / 400, 0.02 * v.size + 1e-4);
    }
  }
  EXPECT_GT(counts[0], 10);
  EXPECT_GT(counts[1], 10);
  EXPECT_GT(platform::FileSize(folder_.path() + "img.vip"), 28);

  // Mode 0 reads the file, renders the group images again, detects nothing.
  std::unique_ptr<Image3D> again = Load();
  ASSERT_EQ(again->vips.size(), image->vips.size()) << "the depth model reads the .vip file";
  log_.Reset();
  again->ComputeVIPs(0);
  EXPECT_TRUE(log_.Has("vip computation skipped"));
  EXPECT_EQ(again->vips.size(), image->vips.size());
  ASSERT_EQ(again->groupImages.size(), image->groupImages.size());
  for (size_t g = 1; g < again->groupImages.size(); ++g) {
    ASSERT_NE(again->groupImages[g], nullptr);
    EXPECT_EQ(again->groupImages[g]->count, 0) << "no detection";
    EXPECT_EQ(again->groupImages[g]->PhotoINFO::width, image->groupImages[g]->PhotoINFO::width);
  }

  // Mode -1 keeps the planes and writes the file again.
  const std::vector<Plane3D> planes = again->planes;
  platform::RemoveFile(folder_.path() + "img.vip");
  again->ComputeVIPs(-1);
  ASSERT_EQ(again->planes.size(), planes.size());
  for (size_t k = 0; k < planes.size(); ++k) EXPECT_EQ(std::memcmp(&again->planes[k], &planes[k], sizeof(Plane3D)), 0);
  EXPECT_GT(again->vips.size(), 20u);
  EXPECT_GT(platform::FileSize(folder_.path() + "img.vip"), 28);

  // Read into a re-centred image, the planes move with it: recomputing on
  // them keeps every VIP on its plane.
  Image3D moved(nullptr);
  moved.LoadDepthModel(photo_.c_str(), false, true);
  ASSERT_NE(moved.origin[2], 0);
  ASSERT_EQ(moved.planes.size(), planes.size());
  moved.ComputeVIPs(-1);
  ASSERT_GT(moved.vips.size(), 20u);
  for (const VIPRecord& v : moved.vips) EXPECT_NEAR(PlaneError(moved.planes[v.plane], v.position), 0, 1e-3);
}

// VIPs computed again over a file of the older convention are the
// detector's keypoints: saved as such, read back unchanged.
TEST_F(VipEndToEndTest, RecomputedVIPsAreSavedInTodaysConvention) {
  for (int mode : {1, -1}) {
    std::unique_ptr<Image3D> first = Load();
    first->ComputeVIPs(1);
    ASSERT_GT(first->vips.size(), 20u);
    first->FlipKeypointConvention(0);
    ASSERT_EQ(first->keypointsVip2, 1);
    ASSERT_TRUE(first->SaveVIPFile(true));

    std::unique_ptr<Image3D> image = Load();
    ASSERT_EQ(image->keypointsVip2, 1) << "a vIp2 file was read";
    image->ComputeVIPs(mode);
    ASSERT_GT(image->vips.size(), 20u) << mode;
    EXPECT_EQ(image->keypointsVip2, 0) << mode;
    const std::vector<VIPRecord> computed = image->vips;

    std::unique_ptr<Image3D> reloaded = Load();
    reloaded->ComputeVIPs(0);
    ASSERT_EQ(reloaded->vips.size(), computed.size()) << mode;
    int changed = 0;
    for (size_t i = 0; i < computed.size(); ++i) {
      changed += std::memcmp(reloaded->vips[i].keypoint, computed[i].keypoint, sizeof computed[i].keypoint) != 0;
    }
    EXPECT_EQ(changed, 0) << "mode " << mode << ": keypoints changed by the reload";
  }
}

// Plane detection samples at random: on noisy depths the planes, and so the
// VIPs, depend on the draws. With the run's seed fixed (as MAROVANE_SEED
// fixes it) they are the same every time, whatever the thread drew before.
TEST(VipSeed, TheRunSeedFixesPlanesAndVIPs) {
  VipFakeDetector detector;
  VipTestScene scene = VipTestScene::TwoWalls(640, 480, 400);
  scene.rectangles[0] = {{-2, -1.5, 5}, {2, 0, 0}, {0, 3, 0}, 0.25, 1};
  scene.rectangles[1] = {{0, -1.5, 5}, {3, 0, 3}, {0, 3, 0}, 0.25, 2};
  TempFolder folder("mv_vip_seed_");
  const std::string photo = scene.Write(folder.path(), VipWriteOptions());
  ASSERT_FALSE(photo.empty());
  // Depths off by up to +-0.4 %, about the plane threshold at this range.
  platform::SeedRand15(42);
  std::vector<float> noise(640 * 480);
  for (float& e : noise) e = 0.008f * (platform::Rand15() / 32767.0f - 0.5f);
  const uint32_t savedSeed = RunSeed;
  RunSeed = 4242;
  std::vector<Plane3D> firstPlanes;
  std::vector<VIPRecord> firstVips;
  for (uint32_t before : {1u, 77u, 9001u}) {
    Image3D image(nullptr);
    image.LoadDepthModel(photo.c_str(), false, false);
    ASSERT_EQ(image.depthGrid.width * image.depthGrid.height, 640 * 480);
    for (int i = 0; i < image.depthGrid.height; ++i) {
      for (int j = 0; j < image.depthGrid.width; ++j) {
        if (image.depthGrid[i][j] == 0) continue;
        const float f = 1 + noise[i * image.depthGrid.width + j];
        image.depthGrid[i][j] *= f;
        for (int c = 0; c < 3; ++c) image.pointGrid[i][3 * j + c] *= f;
      }
    }
    platform::SeedRand15(before);
    image.ComputeVIPs(1);
    ASSERT_GE(image.planes.size(), 2u);
    ASSERT_GT(image.vips.size(), 100u);
    if (firstVips.empty()) {
      firstPlanes = image.planes;
      firstVips = image.vips;
      continue;
    }
    ASSERT_EQ(image.planes.size(), firstPlanes.size()) << before;
    for (size_t k = 0; k < firstPlanes.size(); ++k)
      EXPECT_EQ(std::memcmp(&image.planes[k], &firstPlanes[k], sizeof(Plane3D)), 0) << before << " plane " << k;
    ASSERT_EQ(image.vips.size(), firstVips.size()) << before;
    EXPECT_EQ(std::memcmp(image.vips.data(), firstVips.data(), firstVips.size() * sizeof(VIPRecord)), 0) << before;
  }
  RunSeed = savedSeed;
}

// An image of the two walls (160 x 120, a cell per pixel) with the scene's
// planes grouped and labelled, without detection.
class VipHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(9);
    scene_ = VipTestScene::TwoWalls();
    VipWriteOptions options;
    options.features = {{1, 1}};
    photo_ = scene_.Write(folder_.path(), options);
    ASSERT_FALSE(photo_.empty());
    image_.LoadDepthModel(photo_.c_str(), false, false);
    ASSERT_TRUE(image_.modelLoaded);
    image_.planes = {scene_.PlaneOf(0), scene_.PlaneOf(1)};
    for (Plane3D& p : image_.planes) p.support = 1000;
    image_.GroupPlanes();
    image_.LabelPixelsByPlane(0.05f);
    image_.SplitPlaneGroups();
  }

  // A group-1 image at resolution s with features at frame coordinates.
  std::unique_ptr<BasicImage> GroupImage(double s, const std::vector<std::array<double, 3>>& at) {
    const Plane3D& frame = image_.groupFrames[1];
    auto image = std::make_unique<BasicImage>(nullptr, true, true);
    image->PhotoINFO::SetSize(static_cast<int>(s * (frame.maxU - frame.minU)),
                              static_cast<int>(s * (frame.maxV - frame.minV)));
    const int n = static_cast<int>(at.size());
    image->Resize(n, 5, 128);
    for (int f = 0; f < n; ++f) {
      float* row = (*image->locations)[f];
      row[0] = static_cast<float>((at[f][0] - frame.minU) * s);
      row[1] = static_cast<float>((at[f][1] - frame.minV) * s);
      row[2] = 0;
      row[3] = static_cast<float>(at[f][2]);
      row[4] = 0;
      std::memset((*image->descriptors)[f], f, 128);
    }
    image->count = n;
    return image;
  }

  // n features spread over the middle of the slanted wall.
  static std::vector<std::array<double, 3>> Inside(int n) {
    std::vector<std::array<double, 3>> at;
    for (int f = 0; f < n; ++f) at.push_back({0.6 + 0.09 * (f % 10), 0.8 + 0.15 * (f / 10), 2});
    return at;
  }

  TempFolder folder_{"mv_vip_hooks_"};
  VipTestScene scene_;
  std::string photo_;
  Image3D image_{nullptr};
  LogLines log_;
};

TEST_F(VipHooksTest, GroupsAndFramesFollowTheWalls) {
  EXPECT_EQ(image_.hasFrontalGroup, 1);
  EXPECT_EQ(image_.groupCount, 2);
  EXPECT_EQ(image_.planeGroup, (std::vector<int32_t>{0, 1}));
  ASSERT_EQ(image_.groupFrames.size(), 2u);
  EXPECT_DOUBLE_EQ(image_.groupFrames[1].maxU, image_.planes[1].maxU);
  // A cell of the slanted wall is labelled with it.
  double xy[2];
  const double X[3] = {1.25, 0, 4.25};
  VipTestScene::Project(scene_.cameras[0], X, xy);
  EXPECT_EQ(image_.labelGrid[static_cast<int>(xy[1])][static_cast<int>(xy[0])], 2);
}

TEST_F(VipHooksTest, PlanesBelowSupport100GiveNoVIPs) {
  for (Plane3D& p : image_.planes) p.support = 99;
  VipFakeDetector detector;
  image_.ComputeVIPs(-1);
  EXPECT_EQ(image_.groupCount, 1);
  EXPECT_EQ(image_.hasFrontalGroup, 0);
  EXPECT_TRUE(image_.vips.empty());
  EXPECT_EQ(image_.planeGroup, (std::vector<int32_t>{-1, -1}));
}

TEST_F(VipHooksTest, AGroupKeepsItsVIPsFromTen) {
  const double s = 40;
  for (int n : {9, 10}) {
    SetUp();
    image_.vips.clear();
    image_.descriptors.clear();
    std::unique_ptr<BasicImage> group = GroupImage(s, Inside(n));
    log_.Reset();
    image_.ComputeGroupVIPs(1, group.release(), s);
    EXPECT_EQ(image_.groupImages[1] != nullptr, true);
    if (n == 9) {
      EXPECT_TRUE(image_.vips.empty());
      EXPECT_EQ(image_.planeGroup[1], -1);
      EXPECT_TRUE(log_.Has("Two few features, plane removed."));
    } else {
      ASSERT_EQ(image_.vips.size(), 10u);
      EXPECT_EQ(image_.planeGroup[1], 1);
      EXPECT_EQ(image_.descriptors.size(), 1280u);
      EXPECT_EQ(image_.descriptors[128 * 9], 9);
      for (const VIPRecord& v : image_.vips) {
        EXPECT_EQ(v.plane, 1);
        EXPECT_NEAR(PlaneError(image_.planes[1], v.position), 0, 1e-4);
      }
    }
  }
}

TEST_F(VipHooksTest, AFeatureNearTheBorderOfItsRecordIsDropped) {
  const double s = 40;
  std::vector<std::array<double, 3>> at = Inside(10);
  at.push_back({0.02, 1.5, 4});  // r = 2 * 4 / 40 = 0.2 from the left edge
  at.push_back({0.5, 1.5, 4});   // beyond r
  image_.ComputeGroupVIPs(1, GroupImage(s, at).release(), s);
  ASSERT_EQ(image_.vips.size(), 11u);
  EXPECT_EQ(image_.descriptors[128 * 10], 11) << "the second, not the first";
}

TEST_F(VipHooksTest, TheNearerRecordsBorderDropsAFeatureTheFartherWouldTake) {
  // A third plane parallel to the slanted wall, 10 % nearer to the camera:
  // it joins group 1 and its record is tried first. Placed on the ray
  // through the wall's corner, its frame coordinates are its own times
  // 1 / 0.9, so its extent [0, 0.45] x [0.18, 2.52] covers [0, 0.5] x
  // [0.2, 2.8] of the frame. No cell is labelled with it.
  Plane3D nearer = image_.planes[1];
  for (double& c : nearer.origin) c *= 0.9;
  nearer.maxU = 0.45;
  nearer.minV = 0.18;
  nearer.maxV = 2.52;
  nearer.UpdateOffsets();
  image_.planes.push_back(nearer);
  image_.GroupPlanes();
  image_.LabelPixelsByPlane(0.05f);
  image_.SplitPlaneGroups();
  ASSERT_EQ(image_.planeGroup, (std::vector<int32_t>{0, 1, 1}));
  const double s = 40;
  std::vector<std::array<double, 3>> at = Inside(10);
  at.push_back({0.45, 1.5, 2});  // r = 0.1: inside the nearer record but near its border
  at.push_back({0.25, 1.5, 2});  // well inside it: its vote fails there, the wall takes it
  image_.ComputeGroupVIPs(1, GroupImage(s, at).release(), s);
  ASSERT_EQ(image_.vips.size(), 11u);
  EXPECT_EQ(image_.descriptors[128 * 10], 11) << "the second, not the first";
  for (const VIPRecord& v : image_.vips) EXPECT_EQ(v.plane, 1);
}

TEST(VipVote, BorderAndCountCases) {
  Image3D image(nullptr);
  DepthGrids grids;
  ASSERT_TRUE(grids.Allocate(20, 20, true));
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) grids.depth[i][j] = 1;
  grids.depth[10][10] = 2;
  grids.maxDepth = 2;
  grids.minDepth = 1;
  image.AdoptGrids(grids, 1);
  image.planes.resize(1);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) image.labelGrid[i][j] = 1;
  std::vector<int> h;
  struct Case {
    int c, r;
    double radius;
    int label;
  };
  const Case cases[] = {
      {2, 2, 1, 1},   {1, 2, 1, 0},   {2, 1, 1, 0},    {17, 17, 1, 1}, {18, 5, 1, 0},
      {5, 18, 1, 0},  {10, 10, 1, 0},  // the deepest cell never votes
      {5, 5, 0.3, 1},  {4, 4, 2, 1},  {3, 4, 2, 0},    {4, 15, 2, 1},  {4, 16, 2, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image.VotePlaneLabel(c.c, c.r, c.radius, h), c.label) << c.c << "," << c.r << " r " << c.radius;
  }
  // Six cells with radius below 0.5: one of them unlabelled loses the vote.
  image.labelGrid[5][6] = 0;
  EXPECT_EQ(image.VotePlaneLabel(5, 5, 0.3, h), 0);
  EXPECT_EQ(image.VotePlaneLabel(5, 5, 1, h), 1) << "19 of 20 remain";
  // Labels beyond the planes are ignored.
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) image.labelGrid[i][j] = 7;
  EXPECT_EQ(image.VotePlaneLabel(5, 5, 1, h), 0);
}

TEST(VipGrouping, NormalsAndSupportChooseTheGroups) {
  Image3D image(nullptr);
  const double C[3] = {0, 0, 0}, target[3] = {0, 0, 1};
  const VipTestCamera camera = VipTestScene::LookAt(C, target, 160, 120, 100);
  image.camera.SetFromKRt(camera.K, camera.Rt);
  struct Case {
    double n[3];
    int support, group;
  };
  const double r = std::sqrt(0.5);
  const Case cases[] = {
      {{0, 0, 1}, 200, 0},       // facing the camera
      {{r, 0, r}, 200, 1},       // a slanted wall
      {{0, 1, 0}, 200, 2},       // the floor
      {{-r, 0, r}, 200, 3},      // the other wall
      {{r, 0, r}, 150, 1},       // parallel to the first slanted one
      {{0.8, 0.6, 0}, 500, -1},  // steep, neither wall nor floor
      {{0, 0, 1}, 99, -1},       // too little support
  };
  for (const Case& c : cases) {
    Plane3D p;
    std::copy(c.n, c.n + 3, p.normal);
    p.support = c.support;
    image.planes.push_back(p);
  }
  EXPECT_EQ(image.GroupPlanes(), 7);
  for (size_t k = 0; k < image.planes.size(); ++k) EXPECT_EQ(image.planeGroup[k], cases[k].group) << k;
  EXPECT_EQ(image.groupCount, 4);
  EXPECT_EQ(image.hasFrontalGroup, 1);
}

TEST(VipSort, EqualSizesKeepTheirOrderAndDescriptorsFollow) {
  Image3D image(nullptr);
  const float sizes[] = {1, 3, 3, 2};
  for (int i = 0; i < 4; ++i) {
    VIPRecord v{};
    v.size = sizes[i];
    v.plane = i;
    image.vips.push_back(v);
    image.descriptors.insert(image.descriptors.end(), 128, static_cast<uint8_t>(i));
  }
  image.SortVIPsBySize();
  const int order[] = {1, 2, 3, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(image.vips[i].plane, order[i]);
    EXPECT_EQ(image.descriptors[128 * i + 127], order[i]);
  }
}

}  // namespace
}  // namespace marovane
