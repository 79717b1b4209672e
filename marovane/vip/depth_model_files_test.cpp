/*
 * Writes a synthetic room corner into a temporary folder, loads it back through Image3D and
 * compares the grids with what tracing the scene itself gives. Write returns the path of the
 * photo, and that path alone decides which calibration, camera and depth files are looked for.
 * Some tests move or replace one of those files, others feed a faulty file to an image that is
 * already loaded and check that its old values remain. The captured log shows which check refused
 * a file.
 */
#include "marovane/vip/depth_model_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/testing/vip_test_scene.h"

namespace marovane {
namespace {

class DepthModelTest : public ::testing::Test {
 protected:
  TempFolder folder{"mv_vip_"};
  // At 160 x 120 pixels, step 1 gives one cell per pixel and step 2 a grid of 80 x 60.
  VipTestScene scene = VipTestScene::RoomCorner(160, 120);
  LogLines log;

  std::string Write(VipWriteOptions options = {}) { return scene.Write(folder.path(), options); }
};

TEST_F(DepthModelTest, GridPointsAreTheScenePointsAtEachCell) {
  // Step 2 tells cell indices from pixel positions: cell j must match the scene at pixel 2j. With
  // step 1 alone a mix-up would pass.
  for (int step : {1, 2}) {
    VipWriteOptions options;
    options.step = step;
    const std::string photo = Write(options);
    Image3D image(nullptr);
    ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
    EXPECT_TRUE(image.has_depth);
    EXPECT_EQ(image.modelLoaded, 1);
    EXPECT_EQ(image.gridStep, step);
    // Without plane groups there is a single entry, the image itself.
    EXPECT_EQ(image.groupImages, std::vector<BasicImage*>(1, &image));
    ASSERT_EQ(image.depthGrid.width, 160 / step);
    ASSERT_EQ(image.pointGrid.width, 3 * 160 / step);
    EXPECT_EQ(image.texturePath, photo);
    const VipTestCamera& camera = scene.cameras[0];
    for (int i = 0; i < image.depthGrid.height; i += 7) {
      for (int j = 0; j < image.depthGrid.width; j += 5) {
        double X[3], depth;
        // Trace returns the index of the plane it hits, so 0 or more means the pixel sees a wall.
        ASSERT_GE(scene.Trace(camera, j * step, i * step, X, &depth), 0);
        EXPECT_FLOAT_EQ(image.depthGrid[i][j], static_cast<float>(depth));
        // The tolerance grows with depth, as the rounding error of a point stored in floats does.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(image.pointGrid[i][3 * j + k], X[k], 1e-4 * depth);
      }
    }
    EXPECT_GT(image.maxDepth, image.minDepth);
    EXPECT_GT(image.minDepth, 0);
  }
}

TEST_F(DepthModelTest, RecentringMovesTheCameraWithThePoints) {
  const std::string photo = Write();
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, true));
  // Starts inside out, minimum above maximum on each axis, so the first point sets both.
  float box[6] = {1e30f, -1e30f, 1e30f, -1e30f, 1e30f, -1e30f};
  image.ExtendBoundingBox(box);
  // Minimum plus maximum is 0 when the box is centred on zero.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(box[2 * k] + box[2 * k + 1], 0, 1e-4);
  // The camera of the scene stands at zero, so after the move its centre equals the shift kept in
  // origin.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(image.camera.C[k], image.origin[k], 1e-5);
  // A grid point still projects onto its cell's pixel.
  double xy[2];
  // Row 30, column 40: at step 1 this is the pixel x = 40, y = 30.
  const double X[3] = {image.pointGrid[30][3 * 40], image.pointGrid[30][3 * 40 + 1], image.pointGrid[30][3 * 40 + 2]};
  double h[3];
  // Points and camera must have moved together. If just one of them had, the projection would miss
  // the pixel.
  for (int r = 0; r < 3; ++r) h[r] = image.camera.P[4 * r] * X[0] + image.camera.P[4 * r + 1] * X[1] +
                                      image.camera.P[4 * r + 2] * X[2] + image.camera.P[4 * r + 3];
  xy[0] = h[0] / h[2];
  xy[1] = h[1] / h[2];
  EXPECT_NEAR(xy[0], 40, 1e-2);
  EXPECT_NEAR(xy[1], 30, 1e-2);
}

TEST_F(DepthModelTest, NamingRulesFindTheFilesBesideThePhoto) {
  // set/img7.jpg: set/calibration.txt, set/img7.camera.txt, set/img7.depth.flt.
  VipWriteOptions plain;
  plain.name = "img7";
  plain.jpeg = true;
  std::filesystem::create_directories(folder / "set");
  const std::string photo = scene.Write(folder / "set/", plain);
  ASSERT_EQ(photo, folder / "set/img7.jpg");
  for (const char* file : {"set/calibration.txt", "set/img7.camera.txt", "set/img7.depth.flt"}) {
    Image3D image(nullptr);
    // A first load that succeeds shows the set is complete, so the failure below is due to the one
    // file moved aside.
    ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false)) << file;
    const std::string moved = folder / file, aside = moved + ".aside";
    std::filesystem::rename(moved, aside);
    // Clears the flags of the successful load, so that the checks below see what the failed one
    // leaves.
    image.Reset();
    EXPECT_FALSE(image.LoadDepthModel(photo.c_str(), false, false)) << file;
    EXPECT_FALSE(image.has_depth);
    EXPECT_EQ(image.modelLoaded, 0);
    EXPECT_TRUE(image.IsPhotoLoaded());  // the photo and its features stay
    // Put back before the next round, which again needs the full set.
    std::filesystem::rename(aside, moved);
  }

  // set/undistorted00000012.jpg: set/../KMatrix.dat, set/../model/camera00000012.txt,
  // set/../model/depth00000012.flt and set/../model/vrml00000012.wrl.
  VipWriteOptions undistorted;
  undistorted.undistorted = true;
  undistorted.jpeg = true;
  undistorted.vrml = true;
  // Written from the root and not from set/, because this rule looks one folder above the photo.
  const std::string photo2 = scene.Write(folder.path(), undistorted);
  ASSERT_EQ(photo2, folder / "set/undistorted00000012.jpg");
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo2.c_str(), false, false));
  // Loading succeeds without a mesh as well, so this is what shows that the mesh file was found.
  EXPECT_FALSE(image.meshIndices.empty());
  int masked = 0;
  for (int i = 0; i < image.maskGrid.height; ++i)
    for (int j = 0; j < image.maskGrid.width; ++j) masked += image.maskGrid[i][j] == 2;
  // More than 90 percent, 17280 of the 19200 cells, must carry the mask value 2.
  EXPECT_GT(masked, 160 * 120 * 9 / 10);
  // The mesh file is not in this list, since removing it must not fail the load.
  for (const char* file : {"KMatrix.dat", "model/camera00000012.txt", "model/depth00000012.flt"}) {
    const std::string moved = folder / file, aside = moved + ".aside";
    std::filesystem::rename(moved, aside);
    image.Reset();
    EXPECT_FALSE(image.LoadDepthModel(photo2.c_str(), false, false)) << file;
    std::filesystem::rename(aside, moved);
  }
  // The mesh is optional.
  std::filesystem::remove(folder / "model/vrml00000012.wrl");
  image.Reset();
  EXPECT_TRUE(image.LoadDepthModel(photo2.c_str(), false, false));
  EXPECT_TRUE(image.meshIndices.empty());
}

TEST_F(DepthModelTest, TheVIPFileBesideThePhotoLabelsTheCells) {
  const std::string photo = Write();
  {
    // This image ends with the block, so the loads below can get the planes from the saved file
    // alone.
    Image3D image(nullptr);
    ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
    for (int k = 0; k < 3; ++k) {
      Plane3D plane = scene.PlaneOf(k);
      plane.CentreExtent();
      plane.UpdateOffsets();
      plane.support = 1000;
      image.planes.push_back(plane);
    }
    // Each plane forms a group of its own, which is why three group images are expected after
    // loading.
    image.planeGroup = {0, 1, 2};
    image.groupFrames = image.planes;
    image.vips.resize(1);
    image.descriptors.assign(128, 1);
    ASSERT_TRUE(image.SaveVIPFile(true));
  }
  // Re-centred, the planes read move with the points; only the VIP file
  // read, nothing is labelled.
  for (bool vipOnly : {false, true}) {
    SCOPED_TRACE(vipOnly);
    Image3D image(nullptr);
    ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), vipOnly, true));
    ASSERT_EQ(image.planes.size(), 3u);
    EXPECT_EQ(image.groupImages.size(), 3u);
    int labelled = 0, right = 0, cells = 0;
    for (int i = 0; i < image.depthGrid.height; ++i) {
      for (int j = 0; j < image.depthGrid.width; ++j, ++cells) {
        double X[3], depth;
        const int k = scene.Trace(scene.cameras[0], j, i, X, &depth);
        labelled += image.labelGrid[i][j] > 0;
        // Labels count from 1, so plane k of the scene carries label k + 1.
        right += image.labelGrid[i][j] == k + 1;
      }
    }
    if (vipOnly) {
      EXPECT_EQ(labelled, 0);
    } else {
      // Up to 5 percent of the cells may be labelled differently; an exact match is not asked for.
      EXPECT_GT(right, cells * 95 / 100);
      // A shift of zero would mean that nothing was re-centred and the case above had tested
      // nothing.
      EXPECT_NE(image.origin[2], 0);
    }
  }
}

TEST_F(DepthModelTest, CalibrationFileCases) {
  struct Case {
    const char* text;
    bool ok;
    double fx, cx;
  };
  // The second case spreads the five numbers over two lines and scales them by 2, giving 200 and
  // 100. The third has a word in place of the scale, which then counts as 1. In the last one 1e300
  // times 1e300 overflows.
  const Case cases[] = {{"100 0 50 110 40\n", true, 100, 50},
                        {"100 0 50\r\n110 40 # rest ignored\r\n2\r\n", true, 200, 100},
                        {"100 0 50 110 40\nscale\n", true, 100, 50},
                        {"100 0 50 110\n", false, 0, 0},
                        {"100 0 nan 110 40\n", false, 0, 0},
                        {"1e300 0 50 110 40\n1e300\n", false, 0, 0}};
  for (const Case& c : cases) {
    const std::string path = folder / "calibration.txt";
    ASSERT_TRUE(VipTestScene::WriteText(path, c.text));
    // No case yields -1, so an entry that still holds it was not written.
    double K[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    log.Reset();
    EXPECT_EQ(LoadCalibrationFile(path.c_str(), K), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(K[0], c.fx);
      EXPECT_DOUBLE_EQ(K[2], c.cx);
      EXPECT_DOUBLE_EQ(K[3], 0);
      EXPECT_DOUBLE_EQ(K[8], 1);
    } else {
      EXPECT_DOUBLE_EQ(K[0], -1);
      EXPECT_TRUE(log.Has("ERROR: calibration file " + path)) << log.text();
    }
  }
  double K[9];
  EXPECT_FALSE(LoadCalibrationFile("", K));
  EXPECT_FALSE(LoadCalibrationFile((folder / "missing.txt").c_str(), K));
  log.Reset();
  EXPECT_FALSE(LoadCalibrationFile(folder.path().c_str(), K));
  EXPECT_TRUE(log.Has(" is a folder, not a file")) << log.text();
}

TEST_F(DepthModelTest, ScaledCalibrationGivesTheSameCamera) {
  VipWriteOptions options;
  options.calibrationScale = 2;
  const std::string photo = Write(options);
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
  double K[9];
  image.camera.GetK(K);
  // The scale must cancel out: the file is written for a scale of 2, yet K comes back as the scene
  // has it.
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(K[k], scene.cameras[0].K[k], 1e-9);
  EXPECT_DOUBLE_EQ(image.camera.focal, 128);
}

TEST_F(DepthModelTest, RefusedFilesLeaveTheImageAsItWas) {
  VipWriteOptions options;
  options.step = 2;
  const std::string photo = Write(options);
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
  // Makes sure the starting state differs from the step of 1 that a grid as wide as the photo
  // would set.
  ASSERT_EQ(image.gridStep, 2);
  const float before = image.depthGrid[10][10];
  const ModelCamera camera = image.camera;
  const std::vector<float> cells(80 * 60, 3.0f);
  struct Case {
    std::string name;
    std::string header;  // W H
    size_t floats;
    const char* fault;
  };
  // The first file lacks one float: 19196 bytes where 19200 are needed. The third holds all its
  // data, so its width of 161 against a photo of 160 is the sole reason to refuse it.
  const Case cases[] = {{"short.flt", "80 60", 80 * 60 - 1, "shorter than its 80x60 grid"},
                        {"zero.flt", "0 60", 80 * 60, "grid 0x60 refused"},
                        {"wide.flt", "161 1", 161, "grid 161x1 refused"},
                        {"noheader.flt", "x", 10, "no grid size"}};
  for (const Case& c : cases) {
    const std::string path = folder / c.name;
    std::vector<float> data(c.floats, 3.0f);
    // Binary mode, so that the line feed and the floats reach the disk unchanged.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fprintf(f, "%s\n", c.header.c_str());
    std::fwrite(data.data(), 4, data.size(), f);
    std::fclose(f);
    log.Reset();
    EXPECT_FALSE(image.LoadDepthFile(path.c_str())) << c.name;
    EXPECT_TRUE(log.Has("ERROR: depth file " + path + ": " + c.fault)) << log.text();
    EXPECT_EQ(image.depthGrid.width, 80);
    EXPECT_EQ(image.gridStep, 2);
    EXPECT_EQ(image.depthGrid[10][10], before);
  }
  const std::string cameraPath = folder / "eleven.camera.txt";
  ASSERT_TRUE(VipTestScene::WriteText(cameraPath, "1 0 0 0 0 1 0 0 0 0 1\n"));
  const double K[9] = {100, 0, 50, 0, 100, 50, 0, 0, 1};
  log.Reset();
  EXPECT_FALSE(image.LoadCameraFile(cameraPath.c_str(), K));
  EXPECT_TRUE(log.Has("ERROR: camera file " + cameraPath + ": fewer than twelve numbers"));
  // Compared bit by bit: even a recomputed matrix with slightly different rounding would count as
  // a change.
  EXPECT_EQ(std::memcmp(image.camera.P, camera.P, sizeof camera.P), 0);
  EXPECT_FALSE(image.LoadCameraFile((folder / "none.txt").c_str(), K));
  // Finite numbers whose product with K is not.
  ASSERT_TRUE(VipTestScene::WriteText(cameraPath, "1e308 0 0 0 0 1 0 0 0 0 1 0\n"));
  // K has 100 in its first entry, and 100 times 1e308 exceeds the largest double.
  log.Reset();
  EXPECT_FALSE(image.LoadCameraFile(cameraPath.c_str(), K));
  EXPECT_TRUE(log.Has("ERROR: camera file " + cameraPath + ": the projection matrix is not finite")) << log.text();
  EXPECT_EQ(std::memcmp(image.camera.P, camera.P, sizeof camera.P), 0);
  // A folder in place of each file.
  log.Reset();
  EXPECT_FALSE(image.LoadCameraFile(folder.path().c_str(), K));
  EXPECT_FALSE(image.LoadDepthFile(folder.path().c_str()));
  EXPECT_EQ(log.Count(" is a folder"), 2) << log.text();
  EXPECT_EQ(image.depthGrid[10][10], before);
}

TEST_F(DepthModelTest, DepthFileQuirksAndMissingDepths) {
  const std::string photo = Write();
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
  // 4 x 2 cells over 160 pixels: step 40. NaN and infinity are no depth.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Row 0 is 2, NaN, 0, infinity and row 1 is 4 to 7. The expected maximum of 7 shows that
  // infinity was dropped before the extremes were taken.
  const std::vector<float> cells = {2, nan, 0, inf, 4, 5, 6, 7};
  const std::string path = folder / "quirks.flt";
  ASSERT_TRUE(VipTestScene::WriteDepthFile(path, cells, 4, 2));
  ASSERT_TRUE(image.LoadDepthFile(path.c_str()));
  EXPECT_EQ(image.gridStep, 40);
  EXPECT_EQ(image.depthGrid[0][0], 2);
  for (int j : {1, 2, 3}) {
    EXPECT_EQ(image.depthGrid[0][j], 0);
    EXPECT_EQ(image.pointGrid[0][3 * j], Image3D::kNoPoint);
  }
  EXPECT_EQ(image.maxDepth, 7);
  EXPECT_EQ(image.minDepth, 2);
  // The label and mask grids must take on the new size along with the depth grid.
  EXPECT_EQ(image.labelGrid.width, 4);
  EXPECT_EQ(image.maskGrid.height, 2);
  // A CR before the line feed stays as the first data byte.
  const std::vector<float> ones(8, 1.0f);
  ASSERT_TRUE(VipTestScene::WriteDepthFile(path, ones, 4, 2, "\r\n"));
  ASSERT_TRUE(image.LoadDepthFile(path.c_str()));
  // The bytes as the reader should take them: the CR it put back, the line feed, then the floats,
  // all shifted by two. Eight floats need 32 of these 34 bytes, so the last two stay unread.
  std::vector<uint8_t> stream = {'\r', '\n'};
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(ones.data());
  stream.insert(stream.end(), raw, raw + 4 * ones.size());
  for (int j = 0; j < 4; ++j) {
    float expected;
    // Copied with memcpy, because the bytes need not be aligned for a float.
    std::memcpy(&expected, &stream[4 * j], 4);
    EXPECT_EQ(image.depthGrid[0][j], expected) << j;
  }
}

TEST_F(DepthModelTest, GroundTruthReport) {
  const std::string photo = Write();
  Image3D image(nullptr);
  ASSERT_TRUE(image.LoadDepthModel(photo.c_str(), false, false));
  log.Reset();
  image.ReportGroundTruth();
  // Without a .locx file the report says nothing, not even an error.
  EXPECT_EQ(log.text(), "");
  ASSERT_TRUE(VipTestScene::WriteText(folder / "img.locx", "1 2 3\n"));
  image.ReportGroundTruth();
  EXPECT_TRUE(log.Has("Ground Truth Location [1.000, 2.000, 3.000]\r\n"));
  // The camera stands at zero and the file says (1, 2, 3), so camera minus truth is negative on
  // each axis.
  EXPECT_TRUE(log.Has("Offset from ground truth [-1.000, -2.000, -3.000]\r\n"));
}

}  // namespace
}  // namespace marovane
