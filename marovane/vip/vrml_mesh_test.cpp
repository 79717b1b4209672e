#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/testing/vip_test_scene.h"

namespace marovane {
namespace {

std::string SmallVrml(const char* ccwLine) {
  return std::string("#VRML V2.0 utf8\n") + ccwLine +
         "\n coord Coordinate {\n  point [\n0 0 1,\n1 0 1,\n0 1 1,\n1 1 1\n  ]\n }\n coordIndex [\n"
         "0,1,2,-1,\n1, 3, 2, -1,\n ]\n texCoord TextureCoordinate {\n  point [\n0.25 1\n0.5 0.75\n0 0\n1 1\n ]\n";
}

TEST(VrmlTest, ReadsTheFirstFaceSetAndReversesUnderCcwTrue) {
  struct Case {
    const char* ccwLine;
    std::vector<int32_t> indices;
  };
  const Case cases[] = {{"  ccw FALSE", {0, 1, 2, 1, 3, 2}},
                        {"  ccw TRUE", {2, 1, 0, 2, 3, 1}},
                        {"  solid FALSE ccw\n TRUE", {0, 1, 2, 1, 3, 2}}};
  for (const Case& c : cases) {
    Image3D image(nullptr);
    std::istringstream stream(SmallVrml(c.ccwLine));
    ASSERT_TRUE(image.ReadVrml(stream, ".", false)) << c.ccwLine;
    EXPECT_EQ(image.meshIndices, c.indices) << c.ccwLine;
    ASSERT_EQ(image.meshVertices.size(), 4u);
    EXPECT_FLOAT_EQ(image.meshVertices[3][1], 1);
    ASSERT_EQ(image.meshTexCoords.size(), 4u);
    EXPECT_FLOAT_EQ(image.meshTexCoords[0][0], 0.25f);
    EXPECT_FLOAT_EQ(image.meshTexCoords[0][1], 0);
    EXPECT_FLOAT_EQ(image.meshTexCoords[1][1], 0.25f);
    EXPECT_EQ(image.modelLoaded, 1);
  }
}

TEST(VrmlTest, LongLinesAreReadWhole) {
  std::string text = SmallVrml("ccw FALSE");
  const size_t at = text.find("1 0 1,") + 6;
  text.insert(at, std::string(3000, ' ') + "0 0 0,");  // one line, past any fixed buffer
  Image3D image(nullptr);
  std::istringstream stream(text);
  ASSERT_TRUE(image.ReadVrml(stream, ".", false));
  EXPECT_EQ(image.meshVertices.size(), 4u);
  EXPECT_EQ(image.meshIndices.size(), 6u);
}

TEST(VrmlTest, ATruncatedFileKeepsTheMeshItHad) {
  LogLines log;
  Image3D image(nullptr);
  std::istringstream good(SmallVrml("ccw FALSE"));
  ASSERT_TRUE(image.ReadVrml(good, ".", false));
  std::string text = SmallVrml("ccw FALSE");
  text.resize(text.find("texCoord"));
  std::istringstream truncated(text);
  EXPECT_FALSE(image.ReadVrml(truncated, ".", false, "cut.wrl"));
  EXPECT_TRUE(log.Has("ERROR: VRML file cut.wrl: no TextureCoordinate"));
  EXPECT_EQ(image.meshIndices.size(), 6u);
  EXPECT_EQ(image.meshTexCoords.size(), 4u);
  // A texture named in the file must load.
  std::istringstream noTexture(SmallVrml("ccw FALSE"));
  EXPECT_FALSE(image.ReadVrml(noTexture, ".", true, "plain.wrl"));
  EXPECT_TRUE(log.Has("ERROR: VRML file plain.wrl: no ImageTexture"));
}

TEST(VrmlTest, TextureBorderFromTheFirstNonZeroCoordinate) {
  struct Case {
    float u;
    int step;
    float border, offset;
  };
  const int W = 640;
  const Case cases[] = {{37.0f / W, 1, 0, 0.5f},        // a multiple of 1/W
                        {37.0f / (W - 4), 4, 2, 2},     // fits W - 4 only
                        {37.0f / (W - 2), 2, 1, 1},     // W - 2
                        {0.123456f, 1, 0, 0.5f},        // nothing fits
                        {0, 1, 0, 0.5f}};               // no telling coordinate
  for (const Case& c : cases) {
    Image3D image(nullptr);
    image.PhotoINFO::SetSize(W, 480);
    image.gridStep = 7;
    image.meshTexCoords = {{0, 0.5f}, {c.u, 0.25f}, {0.9f, 0.1f}};
    image.DetectTextureBorder();
    EXPECT_EQ(image.gridStep, c.step) << c.u;
    EXPECT_FLOAT_EQ(image.texBorder, c.border) << c.u;
    EXPECT_FLOAT_EQ(image.texOffset, c.offset) << c.u;
  }
}

TEST(VrmlTest, RasterisedMeshGivesTheDepthsOfTheScene) {
  TempFolder folder("mv_vip_");
  const VipTestScene scene = VipTestScene::TwoWalls();
  VipWriteOptions options;
  options.vrml = true;
  options.depth = false;
  options.meshCells = 3;
  for (bool ccwTrue : {false, true}) {
    options.ccwTrue = ccwTrue;
    const std::string photo = scene.Write(folder.path(), options);
    Image3D image(nullptr);
    ASSERT_TRUE(image.LoadVrmlFile((folder / "img.wrl").c_str(), true, folder.path()));
    EXPECT_EQ(image.texturePath, photo);
    EXPECT_EQ(image.gridStep, 1);
    image.gridStep = 2;
    const double Rt[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    image.camera.SetFromKRt(scene.cameras[0].K, Rt);
    image.RasterizeMeshDepth();
    ASSERT_EQ(image.depthGrid.width, 80);
    ASSERT_EQ(image.depthGrid.height, 60);
    int covered = 0, wrong = 0;
    for (int i = 0; i < 60; ++i) {
      for (int j = 0; j < 80; ++j) {
        double X[3], depth = 0;
        const bool hit = scene.Trace(scene.cameras[0], (j + 0.5) * 2, (i + 0.5) * 2, X, &depth) >= 0;
        const float d = image.depthGrid[i][j];
        if (d != 0) {
          ++covered;
          EXPECT_EQ(image.maskGrid[i][j], 2);
          wrong += !hit || std::fabs(d - depth) > 1e-4 || std::fabs(image.pointGrid[i][3 * j] - X[0]) > 1e-4;
        } else {
          wrong += hit;  // every cell whose centre sees a wall is covered
          EXPECT_EQ(image.pointGrid[i][3 * j], Image3D::kNoPoint);
        }
      }
    }
    EXPECT_EQ(wrong, 0) << ccwTrue;
    EXPECT_GT(covered, 1000);
    EXPECT_NEAR(image.maxDepth, 5, 1e-3);
    EXPECT_GT(image.minDepth, 3.4);
  }
}

TEST(VrmlTest, BadTrianglesAreSkippedAndRangesClipped) {
  Image3D image(nullptr);
  image.PhotoINFO::SetSize(40, 30);
  const double K[9] = {40, 0, 20, 0, 40, 15, 0, 0, 1}, Rt[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  image.camera.SetFromKRt(K, Rt);
  image.meshVertices = {{-10, -10, 2}, {10, -10, 2}, {-10, 10, 2}, {0, 0, 2}};
  // A triangle far larger than the photo, one indexing past the texture
  // coordinates, one past the vertices, one degenerate.
  image.meshTexCoords = {{-5, -5}, {12, -5}, {-5, 12}};
  image.meshIndices = {0, 1, 2, 0, 1, 3, 0, 1, 9, 1, 1, 2, -1, 0, 1};
  image.RasterizeMeshDepth();
  ASSERT_EQ(image.depthGrid.width, 40);
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 40; ++j) ASSERT_NEAR(image.depthGrid[i][j], 2, 1e-5) << i << "," << j;
  image.maskGrid.AllocateFilled(40, 30, 0);
  image.meshIndices = {0, 1, 3};
  image.RasterizeMeshMask();
  EXPECT_EQ(image.maskGrid[0][0], 0);
}

TEST(VrmlTest, CellsOnATrianglesEdgeAreInside) {
  // A right triangle whose texture positions lie on cell centres: a
  // coordinate at a fraction of exactly 0.5 stays in its cell, so the
  // cells along its two straight edges are covered too. Texture pixels
  // are texOffset + (W - 2 texBorder) u.
  struct Case {
    int width;
    float border;
    double legs;  // in pixels, from (0.5, 0.5)
    int covered;  // cells (i, j) with i + j <= legs
  };
  const Case cases[] = {{16, 0, 4, 15}, {18, 1, 8, 45}};  // spans of 16: exact in float
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Image3D image(nullptr);
    image.PhotoINFO::SetSize(c.width, c.width);
    image.gridStep = 1;
    image.texOffset = c.border;
    image.texBorder = c.border;
    image.meshVertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const double span = c.width - 2.0 * c.border;
    const float lo = static_cast<float>((0.5 - c.border) / span);
    const float hi = static_cast<float>((0.5 + c.legs - c.border) / span);
    image.meshTexCoords = {{lo, lo}, {hi, lo}, {lo, hi}};
    image.meshIndices = {0, 1, 2};
    image.maskGrid.AllocateFilled(c.width, c.width, 0);
    image.RasterizeMeshMask();
    int covered = 0;
    for (int i = 0; i < c.width; ++i)
      for (int j = 0; j < c.width; ++j) {
        covered += image.maskGrid[i][j] == 2;
        EXPECT_EQ(image.maskGrid[i][j] == 2, i + j <= c.legs) << i << "," << j;
      }
    EXPECT_EQ(covered, c.covered);
  }
}

TEST(VrmlTest, CalibrationFromTheMeshRecoversTheCamera) {
  LogLines log;
  VipTestScene scene = VipTestScene::TwoWalls();
  const double C[3] = {0.3, -0.2, -0.5}, target[3] = {0.2, 0.1, 5};
  scene.cameras[0] = VipTestScene::LookAt(C, target, 160, 120, 110);
  std::istringstream stream(scene.VrmlText(scene.cameras[0], "img.ppm", 4, false));
  Image3D image(nullptr);
  ASSERT_TRUE(image.ReadVrml(stream, ".", false));
  image.PhotoINFO::SetSize(160, 120);
  image.CalibrateFromMesh();
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(image.camera.C[k], C[k], 1e-4);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(image.camera.R[k], scene.cameras[0].Rt[4 * (k / 3) + k % 3], 1e-6);
  EXPECT_NEAR(image.camera.focal, 110, 1e-3);
  EXPECT_TRUE(log.Has("C = (0.300, -0.200, -0.500)\r\n"));
  // Fewer than six pairs give no camera.
  image.meshTexCoords.resize(5);
  const ModelCamera before = image.camera;
  image.CalibrateFromMesh();
  EXPECT_EQ(image.camera.C[0], before.C[0]);
  EXPECT_TRUE(log.Has("WARNING: 5 mesh points are too few for a camera"));
}

}  // namespace
}  // namespace marovane
