/*
 * Tests planes and photographs with a point grid through small scenes whose results can be worked
 * out by hand. Two helpers build the shared input: one fills a grid with one empty cell, the other
 * writes feature rows whose descriptor bytes tell which feature they came from. The tests then
 * move, recentre, measure or query an image and compare single cells, offsets or list entries.
 * Deletions and GL releases are counted in statics, so the test that uses them sets or restores
 * that state itself.
 */
#include "marovane/vip/image_3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "marovane/features/testing/null_gl_surface.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/testing/vip_test_scene.h"

namespace marovane {
namespace {

struct CountedImage : BasicImage {
  // The count lives in a function-local static shared by every instance, so a test has to zero it
  // before it starts counting.
  static int& Deleted() {
    static int n = 0;
    return n;
  }
  CountedImage() : BasicImage(nullptr, false, false) {}
  ~CountedImage() override { ++Deleted(); }
};

// A 3 x 2 grid at step 10 over a 35 x 20 photo: cell (0, 1) has no depth.
void FillSmallGrid(Image3D& image) {
  // At step 10 a width of 35 gives three whole cells and leaves a strip of 5 pixels that belongs
  // to no cell; the height of 20 gives exactly two rows.
  image.PhotoINFO::SetSize(35, 20);
  image.gridStep = 10;
  image.depthGrid.AllocateFilled(3, 2, 1.0f);
  image.depthGrid[0][1] = 0;
  // Each cell takes three consecutive floats, so three cells need a row of nine and cell j starts
  // at 3 * j.
  image.pointGrid.Allocate(9, 2);
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 3; ++j) {
      float* p = image.pointGrid[i] + 3 * j;
      if (image.depthGrid[i][j] == 0) {
        p[0] = p[1] = p[2] = Image3D::kNoPoint;
      } else {
        p[0] = static_cast<float>(j);
        p[1] = static_cast<float>(i);
        p[2] = 1;
      }
    }
  }
}

// Feature f (from 0) gets a descriptor filled with f + 1, which lets a test name the features that
// survived a filter. The byte would wrap from 255 features on. A failed ASSERT leaves only this
// helper, not the test that called it.
void SetFeatures(FeatureData& features, const std::vector<std::array<float, 2>>& xy, int columns) {
  ASSERT_TRUE(features.Resize(static_cast<int>(xy.size()), columns, 128));
  for (size_t f = 0; f < xy.size(); ++f) {
    float* row = (*features.locations)[static_cast<int>(f)];
    std::fill(row, row + columns, 0.0f);
    row[0] = xy[f][0];
    row[1] = xy[f][1];
    uint8_t* d = (*features.descriptors)[static_cast<int>(f)];
    std::fill(d, d + 128, static_cast<uint8_t>(f + 1));
  }
}

TEST(Plane3DTest, ContainsTheBorderAndCentresItsExtent) {
  Plane3D plane;
  for (float c : plane.colour) {
    EXPECT_GE(c, 56 / 256.0f);
    EXPECT_LT(c, 256 / 256.0f);
  }
  // With u along x, v along z and the normal along y, plane coordinates are simply (x, z). The 7
  // in onBorder is height above the plane and must not affect containment.
  const double u[3] = {1, 0, 0}, v[3] = {0, 0, 1}, n[3] = {0, 1, 0};
  std::memcpy(plane.u, u, sizeof u);
  std::memcpy(plane.v, v, sizeof v);
  std::memcpy(plane.normal, n, sizeof n);
  plane.minU = 1;
  plane.maxU = 3;
  plane.minV = -1;
  plane.maxV = 5;
  const float onBorder[3] = {3, 7, 5}, inside[3] = {2, 0, 0}, outside[3] = {3.01f, 0, 0};
  EXPECT_TRUE(plane.Contains(onBorder, 0));
  EXPECT_FALSE(plane.Contains(onBorder, 0.5f));
  EXPECT_TRUE(plane.Contains(inside, 0.5f));
  EXPECT_FALSE(plane.Contains(outside, 0));
  // The middle of u is (1 + 3) / 2 = 2 and of v (-1 + 5) / 2 = 2. The origin moves there and the
  // extents become [-1, 1] and [-3, 3].
  plane.CentreExtent();
  EXPECT_DOUBLE_EQ(plane.origin[0], 2);
  EXPECT_DOUBLE_EQ(plane.origin[2], 2);
  EXPECT_DOUBLE_EQ(plane.minU, -1);
  EXPECT_DOUBLE_EQ(plane.maxV, 3);
  // An offset is minus the axis times the origin, here -(1 * 2) = -2. The border point then gets u
  // = 3 - 2 = 1, the new upper limit, so it is still contained.
  plane.UpdateOffsets();
  EXPECT_DOUBLE_EQ(plane.offsetU, -2);
  EXPECT_DOUBLE_EQ(plane.offsetN, 0);
  EXPECT_TRUE(plane.Contains(onBorder, 0));
  float X[3] = {3, 7, 5};
  double uv[2];
  plane.ToPlaneCoords(X, uv);
  EXPECT_DOUBLE_EQ(uv[0], 1);
  EXPECT_DOUBLE_EQ(uv[1], 3);
  // The input point is passed as a mutable array, so this checks that the conversion leaves it
  // alone.
  EXPECT_FLOAT_EQ(X[1], 7);
}

TEST(Image3DTest, OwnsGroupImagesFromTheSecondAndHandsGLIdsToTheHook) {
  // Static, so that the lambda can count without a capture.
  static int released = 0;
  ReleaseImage3DHook = [](Image3D*) { ++released; };
  NullGLSurface surface;
  GLContext window;
  window.AttachWindow(&surface, 0);
  CountedImage::Deleted() = 0;
  {
    Image3D image(&window);
    EXPECT_EQ(image.keepPixels, 1);
    EXPECT_EQ(image.fullFeatureMode, 1);
    EXPECT_DOUBLE_EQ(image.camera.P[0], 1500);
    EXPECT_DOUBLE_EQ(image.camera.P[10], 1);
    EXPECT_TRUE(image.groupImages.empty());
    // Entry 0 is the image itself, which lives on the stack and must not be deleted by its own
    // list. Reset has to delete the two others, step over the null entry and leave entry 0.
    image.groupImages = {&image, new CountedImage, nullptr, new CountedImage};
    image.Reset();
    EXPECT_EQ(CountedImage::Deleted(), 2);
    EXPECT_EQ(image.groupImages, std::vector<BasicImage*>(1, &image));
    auto* rectified = new CountedImage;
    rectified->fullTexture = 5;
    rectified->featureList = 6;
    image.groupImages.push_back(rectified);
    image.fullTexture = image.thumbnailTexture = 7;
    image.depthTexture = 8;
    image.displayList = 9;
    image.ResetGLIds();
    // The ids were 5, 6, 7 and 7, so the sum shows in one check that each was cleared.
    EXPECT_EQ(rectified->fullTexture + rectified->featureList + image.fullTexture + image.thumbnailTexture, 0u);
    EXPECT_EQ(image.depthTexture + image.displayList, 0u);
    // Leaves one id set for the destructor. The hook count of 1 below covers Reset, ResetGLIds and
    // destruction together.
    image.displayList = 3;
  }
  EXPECT_EQ(CountedImage::Deleted(), 3);
  EXPECT_EQ(released, 1);
  {
    Image3D image(nullptr);  // no window, no GL ids: nothing to release
  }
  EXPECT_EQ(released, 1);
  // The hook is global; clearing it keeps this lambda from running in later tests.
  ReleaseImage3DHook = nullptr;
  window.AttachWindow(nullptr, 0);
}

TEST(Image3DTest, TheTextureBringsTheFeaturesBesideIt) {
  TempFolder folder("mv_image3d_");
  const VipTestScene scene = VipTestScene::FrontalWall(160, 120, 100, 5);
  VipWriteOptions options;
  options.depth = false;
  options.features = {{5, 5}, {10, 10}, {20, 20}};
  const std::string photo = scene.Write(folder.path(), options);
  ASSERT_FALSE(photo.empty());
  VipFakeDetector detector;  // a grid of keypoints should the file not be found
  Image3D image(nullptr);
  // The path is spelled with "./" in it, yet texturePath must equal the path that Write returned.
  image.OpenTexture((folder.path() + "./img.ppm").c_str());
  ASSERT_TRUE(image.IsPhotoLoaded());
  EXPECT_EQ(image.count, 3) << "img.sift";
  EXPECT_EQ(image.texturePath, photo) << "the photo's full path";
  EXPECT_FLOAT_EQ((*image.locations)[2][0], 20);
}

TEST(Image3DTest, TranslateKeepsCellsWithoutDepthAndMovesEverythingElse) {
  Image3D image(nullptr);
  FillSmallGrid(image);
  image.meshVertices = {{1, 2, 3}};
  Plane3D plane;
  plane.normal[2] = 1;
  // The origin is still zero here, so offsetN starts at 0 and the value checked after the move
  // comes from Translate alone.
  plane.UpdateOffsets();
  image.planes = {plane};
  image.vips.resize(1);
  image.vips[0].position[0] = 4;
  image.geometryChanged = 0;
  // A cell without depth may hold an old point (a mesh leaves them): it stays.
  image.depthGrid[1][2] = 0;
  std::fill(image.pointGrid[1] + 6, image.pointGrid[1] + 9, 7.0f);
  const float v[3] = {1, -2, 0.5f};
  image.Translate(v);
  // Cell (1, 1) had y = 1 and moves by -2; cell (0, 2) had x = 2 and moves by 1.
  EXPECT_FLOAT_EQ(image.pointGrid[1][3 * 1 + 1], -1);
  EXPECT_FLOAT_EQ(image.pointGrid[0][3 * 2], 3);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(image.pointGrid[0][3 + k], Image3D::kNoPoint);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(image.pointGrid[1][6 + k], 7.0f);
  EXPECT_FLOAT_EQ(image.meshVertices[0][1], 0);
  EXPECT_FLOAT_EQ(image.vips[0].position[0], 5);
  EXPECT_FLOAT_EQ(image.origin[2], 0.5f);
  EXPECT_DOUBLE_EQ(image.planes[0].origin[1], -2);
  // The plane origin went to z = 0.5, and the offset along the normal has to follow it: -(1 *
  // 0.5).
  EXPECT_DOUBLE_EQ(image.planes[0].offsetN, -0.5);
  EXPECT_EQ(image.geometryChanged, 1);
}

TEST(Image3DTest, RecentreWithoutMeshOrGridPutsTheCameraAtTheOrigin) {
  Image3D image(nullptr);
  const double K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
  // With no rotation the camera centre is -t = (3, -1, -2). Recentring shifts the scene by the
  // opposite, (-3, 1, 2), and records that in origin.
  const double Rt[12] = {1, 0, 0, -3, 0, 1, 0, 1, 0, 0, 1, 2};
  image.camera.SetFromKRt(K, Rt);
  const double X[3] = {1, 2, 9};
  double before[2], after[2];
  image.camera.Project(X, before);
  image.Recentre();
  for (double c : image.camera.C) EXPECT_NEAR(c, 0, 1e-12);
  EXPECT_FLOAT_EQ(image.origin[0], -3);
  EXPECT_FLOAT_EQ(image.origin[1], 1);
  EXPECT_FLOAT_EQ(image.origin[2], 2);
  // A point moved with the scene projects where it did.
  const double moved[3] = {X[0] - 3, X[1] + 1, X[2] + 2};
  // Both projections see the camera-space point (-2, 3, 11), so both give x = 320 - 1000 / 11,
  // about 229.09.
  image.camera.Project(moved, after);
  EXPECT_NEAR(after[0], before[0], 1e-9);
  EXPECT_NEAR(after[1], before[1], 1e-9);
}

TEST(Image3DTest, BoundingBoxAndVertexRange) {
  Image3D image(nullptr);
  FillSmallGrid(image);
  // The box holds minimum and maximum in turn for x, y and z. It starts inside out, so the first
  // point sets both ends.
  float box[6] = {1e30f, -1e30f, 1e30f, -1e30f, 1e30f, -1e30f};
  image.ExtendBoundingBox(box);
  EXPECT_FLOAT_EQ(box[0], 0);
  EXPECT_FLOAT_EQ(box[1], 2);
  EXPECT_FLOAT_EQ(box[3], 1);
  image.meshVertices = {{-1, 0, 0}, {0, 0, 4}};
  image.ExtendBoundingBox(box);
  EXPECT_FLOAT_EQ(box[0], -1);
  EXPECT_FLOAT_EQ(box[5], 4);
  const double direction[3] = {0, 0, 1};
  // The mesh vertices project onto z at 0 and 4, so the given range [1, 2] has to widen at both
  // ends.
  float range[2] = {1, 2};
  image.ExtendVertexRange(direction, range);
  EXPECT_FLOAT_EQ(range[0], 0);
  EXPECT_FLOAT_EQ(range[1], 4);
}

TEST(Image3DTest, TextureCalibrationScalesTheCameraOnlyWhenBothAreUndistorted) {
  struct Case {
    const char* image;
    const char* photo;
    bool scaled;
  };
  const Case cases[] = {{"/a/undistorted00000001.jpg", "/b/undistorted00000001.jpg", true},
                        {"/a/undistorted00000001.jpg", "/b/photo.jpg", false},
                        {"/a/img.jpg", "/b/undistorted00000001.jpg", false}};
  for (const Case& c : cases) {
    Image3D image(nullptr);
    image.SetPath(c.image);
    image.PhotoINFO::SetSize(400, 300);
    const double K[9] = {500, 2, 210, 0, 480, 140, 0, 0, 1};
    // A quarter turn about z, so a result that mixed the rotation into the calibration would show.
    const double Rt[12] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0};
    image.camera.SetFromKRt(K, Rt);
    BasicImage photo(nullptr, false, false);
    photo.SetPath(c.photo);
    photo.PhotoINFO::SetSize(800, 600);
    photo.focalLength = 900;
    double out[9];
    image.GetTextureCalibration(photo, out);
    // The photo is 800 / 400 = 2 times as large, so focal lengths and centre double while the skew
    // of 2 is dropped. Otherwise the photo's focal length of 900 is used with its middle, (400,
    // 300).
    const double scaled[9] = {1000, 0, 420, 0, 960, 280, 0, 0, 1};
    const double plain[9] = {900, 0, 400, 0, 900, 300, 0, 0, 1};
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], c.scaled ? scaled[k] : plain[k], 1e-9) << c.image << " " << k;
  }
}

TEST(Image3DTest, FeaturesOutsideTheGridOrWithoutDepthLeaveTheListsAligned) {
  LogLines log;
  Image3D image(nullptr);
  image.SetPath("/nowhere/photo.jpg");
  FillSmallGrid(image);
  // Kept: (5, 5) and (25, 15); no depth: (15, 5); past the last whole cell
  // column: (31, 5); below the grid: (5, 20).
  SetFeatures(image, {{5, 5}, {15, 5}, {31, 5}, {25, 15}, {5, 20}}, 5);
  std::vector<double> points;
  // Starts with stale bytes: the call must replace the content, since appending would give 259
  // bytes instead of 2 * 128.
  std::vector<uint8_t> descriptors = {1, 2, 3};
  image.GetSiftFeatures3D(points, descriptors);
  ASSERT_EQ(points.size(), 6u);
  ASSERT_EQ(descriptors.size(), 256u);
  EXPECT_DOUBLE_EQ(points[0], 0);
  // (25, 15) falls in column 2, row 1, whose point is (2, 1, 1). It was the fourth feature, hence
  // descriptor byte 4 at offset 128.
  EXPECT_DOUBLE_EQ(points[3], 2);
  EXPECT_DOUBLE_EQ(points[4], 1);
  EXPECT_EQ(descriptors[0], 1);
  EXPECT_EQ(descriptors[128], 4);
  EXPECT_TRUE(log.Has("#SIFT3D:\t2\r\n"));

  // Without region features the SIFT features stay and the lists are empty.
  image.GetMserFeatures3D(points, descriptors);
  EXPECT_TRUE(points.empty());
  EXPECT_TRUE(descriptors.empty());
  EXPECT_EQ(image.count, 5);
  EXPECT_EQ(image.locations->width, 5);

  // Region rows count from the bottom: y = 0 is below the grid, y = 15 is row 0.
  SetFeatures(image, {{5, 0}, {25, 15}, {15, 15}}, 6);
  image.GetMserFeatures3D(points, descriptors);
  ASSERT_EQ(points.size(), 3u);
  // Row (20 - 15) / 10 is 0 when cut to a whole number, so (25, 15) reads cell (0, 2), while y = 0
  // gives row 2, outside the grid. The third feature hits the cell without depth.
  EXPECT_DOUBLE_EQ(points[0], 2);
  EXPECT_DOUBLE_EQ(points[1], 0);
  EXPECT_EQ(descriptors.size(), 128u);
  EXPECT_EQ(descriptors[0], 2);
}

}  // namespace
}  // namespace marovane
