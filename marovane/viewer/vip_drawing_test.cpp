// The VIP drawings and animations on an EGL pbuffer, read back pixel by pixel.
#include "marovane/viewer/vip_drawing.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/image/dib_conversion.h"
#include "marovane/features/base/task.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/main_view.h"
#include "marovane/viewer/research_drawing.h"
#include "marovane/vip/model_aligner.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/random.h"

namespace marovane {
namespace {

constexpr int kW = 640, kH = 480;

struct Rgb {
  int r, g, b;
};

bool White(Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; }
bool Red(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }

void FillImage(BasicImage& image, const char* path, int width, int height, const uint8_t* rgb) {
  image.SetPath(path);
  image.BitmapRGBI::Allocate(width, height, 24);
  for (int p = 0; p < width * height; ++p) std::copy(rgb, rgb + 3, image.pixels + 3 * p);
  image.PhotoINFO::SetSize(width, height);
}

// A 640 x 480 pbuffer current for the test, pixel coordinates with y down.
class VipCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(9);
    InstallViewerHooks();
    surface_ = CreateEglPbufferSurface(kW, kH);
    ASSERT_TRUE(surface_) << "no EGL pbuffer context";
    context_.AttachWindow(surface_.get(), 0);
    gl_ = std::make_unique<ScopedGLContext>(&context_);
    ASSERT_TRUE(surface_->IsCurrent());
    Clear();
  }
  void TearDown() override {
    images_.clear();
    gl_.reset();
    context_.Destroy();
  }
  void Clear() {
    glViewport(0, 0, kW, kH);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kW, kH, 0, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  Rgb At(int x, int y) {
    unsigned char p[3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, kH - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
  }
  int NonWhite() {
    std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
    int n = 0;
    for (size_t i = 0; i < frame.size(); i += 3) n += !(frame[i] > 240 && frame[i + 1] > 240 && frame[i + 2] > 240);
    return n;
  }
  Image3D& NewImage3D() {
    images_.push_back(std::make_unique<Image3D>(&context_));
    Image3D& image = static_cast<Image3D&>(*images_.back());
    image.Reset();
    return image;
  }
  BasicImage& NewImage(int width, int height, const uint8_t* rgb) {
    images_.push_back(std::make_unique<BasicImage>(&context_, false, true));
    FillImage(*images_.back(), "/nowhere/patch.ppm", width, height, rgb);
    return *images_.back();
  }

  GLContext context_;
  std::unique_ptr<GLSurface> surface_;
  std::unique_ptr<ScopedGLContext> gl_;
  std::vector<std::unique_ptr<BasicImage>> images_;
};

TEST_F(VipCanvasTest, DepthMapIsBlackNearAndWhiteFar) {
  Image3D& image = NewImage3D();
  const uint8_t grey[3] = {128, 128, 128};
  FillImage(image, "/nowhere/depth.ppm", 8, 2, grey);
  image.modelLoaded = 1;
  ASSERT_TRUE(image.depthGrid.Allocate(4, 1));
  const float depths[4] = {1, 2, 3, 4};
  std::copy(depths, depths + 4, image.depthGrid[0]);
  image.minDepth = 1;
  image.maxDepth = 4;
  glScalef(100, 100, 1);
  DrawDepthMap(image);
  ASSERT_NE(image.depthTexture, 0u);
  EXPECT_EQ(image.depthTextureWidth, 4);
  EXPECT_EQ(image.depthTextureHeight, 1);
  const int expected[4] = {0, 85, 170, 255};
  for (int j = 0; j < 4; ++j) {
    const Rgb c = At(100 * j + 50, 50);
    EXPECT_NEAR(c.r, expected[j], 3) << j;
    EXPECT_NEAR(c.g, expected[j], 3) << j;
    EXPECT_NEAR(c.b, expected[j], 3) << j;
  }
  // The scale and bias do not stay: an ordinary upload after it is unchanged.
  Clear();
  const uint8_t green[3] = {20, 220, 20};
  BasicImage& plain = NewImage(8, 8, green);
  glScalef(10, 10, 1);
  DrawImage(plain);
  EXPECT_NEAR(At(40, 40).g, 220, 3);
  EXPECT_NEAR(At(40, 40).r, 20, 3);
}

// A textured square mesh from (10, 10) to (50, 50), shifted by dx.
void SetSquareMesh(Image3D& image, float dx) {
  image.meshVertices = {{10 + dx, 10, 0}, {50 + dx, 10, 0}, {50 + dx, 50, 0}, {10 + dx, 50, 0}};
  image.meshTexCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  image.meshIndices = {0, 1, 2, 0, 2, 3};
}

TEST_F(VipCanvasTest, DisplayListIsRebuiltOnceAfterGeometryChanged) {
  Image3D& image = NewImage3D();
  const uint8_t red[3] = {230, 10, 10};
  FillImage(image, "/nowhere/photo.ppm", 64, 64, red);
  image.modelLoaded = 1;
  SetSquareMesh(image, 0);
  DrawImage3DModel(image, 0, 0);
  const unsigned list = image.displayList;
  ASSERT_NE(list, 0u);
  EXPECT_TRUE(Red(At(30, 30)));
  // Moved and flagged: drawn from the new mesh once...
  SetSquareMesh(image, 100);
  image.geometryChanged = 1;
  Clear();
  DrawImage3DModel(image, 0, 0);
  EXPECT_EQ(image.geometryChanged, 0);
  EXPECT_EQ(image.displayList, list);
  EXPECT_TRUE(White(At(30, 30)));
  EXPECT_TRUE(Red(At(130, 30)));
  // ...and then from the list, whatever the mesh holds now.
  SetSquareMesh(image, 200);
  Clear();
  DrawImage3DModel(image, 0, 0);
  EXPECT_TRUE(Red(At(130, 30)));
  EXPECT_TRUE(White(At(230, 30)));
  // An image shown only as a camera draws no mesh.
  image.planeGuided = -1;
  image.geometryChanged = 1;
  Clear();
  DrawImage3DModel(image, 1, 0);
  EXPECT_TRUE(White(At(230, 30)));
  EXPECT_TRUE(White(At(130, 30)));
  EXPECT_EQ(image.geometryChanged, 1);
}

TEST_F(VipCanvasTest, VIPsByIndex) {
  Image3D& image = NewImage3D();
  image.PhotoINFO::displayColour[0] = 20;
  image.PhotoINFO::displayColour[1] = 20;
  image.PhotoINFO::displayColour[2] = 200;
  VIPRecord vip = {{300, 200, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 10, {0, 0, 0, 2, 0}, 0};
  image.vips = {vip};
  const float f = FeatureScaleFactor.load();
  const int edge = static_cast<int>(300 + f * 10);
  struct Case {
    int index;
    bool drawn, red;
  } cases[] = {{-1, true, false}, {0, true, true}, {1, false, false}, {5, false, false}, {-2, true, true}};
  for (const Case& c : cases) {
    Clear();
    DrawImage3DVIPs(image, c.index);
    // The square's right edge, one or two pixels wide.
    Rgb at = At(edge - 2, 205);
    for (int x = edge - 2; x <= edge + 2 && White(at); ++x) at = At(x, 205);
    EXPECT_EQ(!White(at), c.drawn) << c.index;
    if (c.drawn) {
      EXPECT_EQ(at.r > 200, c.red) << c.index;
    }
  }
  // Camera glyphs record the scale they were drawn under.
  image.camera.focal = 3000;
  image.PhotoINFO::focalLength = 1500;
  DrawImage3DCamera(image, 0);
  EXPECT_DOUBLE_EQ(image.model_scale[0], 5 * 0.04);
  EXPECT_DOUBLE_EQ(image.model_scale[2], 5 * 0.04 * 2);
}

TEST_F(VipCanvasTest, GridPointsOnlyWithoutAMeshOrOnPlanes) {
  Image3D& image = NewImage3D();
  const uint8_t red[3] = {230, 10, 10};
  FillImage(image, "/nowhere/photo.ppm", 64, 64, red);
  image.modelLoaded = 1;
  ASSERT_TRUE(image.depthGrid.AllocateFilled(4, 4, 1.0f));
  ASSERT_TRUE(image.pointGrid.Allocate(12, 4));
  ASSERT_TRUE(image.maskGrid.AllocateFilled(4, 4, 0));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float* p = image.pointGrid[i] + 3 * j;
      p[0] = 300.0f + 20 * j;
      p[1] = 200.0f + 20 * i;
      p[2] = 0;
    }
  image.maskGrid[1][1] = 1;  // a plane's cell
  struct Case {
    bool mesh, planes;
    bool cell00, cell11;
  } cases[] = {{false, false, true, true}, {true, false, false, false}, {false, true, false, true},
               {true, true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mesh " << c.mesh << ", planes " << c.planes);
    if (c.mesh) {
      SetSquareMesh(image, 0);
    } else {
      image.meshIndices.clear();
    }
    image.planes.assign(c.planes ? 1 : 0, Plane3D());
    image.planeGroup.assign(image.planes.size(), -1);  // no outline drawn
    image.geometryChanged = 1;
    Clear();
    DrawImage3DModel(image, 1, 0);
    EXPECT_EQ(!White(At(300, 200)), c.cell00);
    EXPECT_EQ(!White(At(320, 220)), c.cell11);
  }
}

TEST_F(VipCanvasTest, PlanesShowInModeOneAndForPlaneGuidedImagesInModeZero) {
  Image3D& image = NewImage3D();
  Plane3D plane;
  const double u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, n[3] = {0, 0, 1}, origin[3] = {400, 300, 0};
  std::copy(u, u + 3, plane.u);
  std::copy(v, v + 3, plane.v);
  std::copy(n, n + 3, plane.normal);
  std::copy(origin, origin + 3, plane.origin);
  plane.minU = plane.minV = -50;
  plane.maxU = plane.maxV = 50;
  std::fill(plane.colour, plane.colour + 3, 0.0f);
  image.planes = {plane};
  image.planeGroup = {0};
  struct Case {
    int planeMode, planeGuided;
    bool drawn;
  } cases[] = {{1, 0, true}, {0, 0, false}, {0, 1, true}, {2, 1, false}};
  for (const Case& c : cases) {
    image.planeGuided = c.planeGuided;
    Clear();
    DrawImage3DModel(image, c.planeMode, 0);
    EXPECT_EQ(!White(At(400, 250)), c.drawn) << c.planeMode << " " << c.planeGuided;
  }
}

TEST_F(VipCanvasTest, VirtualCameraStandsBackFromThePlane) {
  // Normal along x, u along y: seen from the side the camera is a point
  // w = 100 left of the origin with lines to a base 40 high at x = 240.
  Plane3D plane;
  const double u[3] = {0, 1, 0}, v[3] = {0, 0, 1}, n[3] = {1, 0, 0}, origin[3] = {300, 240, 0};
  std::copy(u, u + 3, plane.u);
  std::copy(v, v + 3, plane.v);
  std::copy(n, n + 3, plane.normal);
  std::copy(origin, origin + 3, plane.origin);
  plane.minU = plane.minV = -50;
  plane.maxU = plane.maxV = 50;
  glColor3f(1, 0, 0);
  DrawVirtualCamera(plane, 40);
  auto drawnNear = [this](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (!White(At(x + dx, y + dy))) return true;
    return false;
  };
  EXPECT_TRUE(drawnNear(202, 240)) << "the apex";
  EXPECT_TRUE(drawnNear(240, 240)) << "the base";
  EXPECT_TRUE(drawnNear(220, 230)) << "half way to the upper corners";
  EXPECT_FALSE(drawnNear(280, 240));
  EXPECT_FALSE(drawnNear(320, 240));
}

TEST_F(VipCanvasTest, SideBySideDepthMapStandsOnePixelRightOfThePhoto) {
  VIPModel model;
  auto* image = new Image3D(&context_);
  image->Reset();
  const uint8_t grey[3] = {128, 128, 128};
  FillImage(*image, "/nowhere/photo.ppm", 8, 4, grey);
  image->modelLoaded = 1;
  image->gridStep = 2;
  ASSERT_TRUE(image->depthGrid.AllocateFilled(4, 2, 1.0f));  // the nearest: black
  image->minDepth = 1;
  image->maxDepth = 2;
  model.images.push_back(image);
  model.show_depth = true;
  glScalef(10, 10, 1);
  DrawVIPModelTexture(model, false);
  // The photo over x 0..80, the depth map over 90..170 (four cells of 2).
  EXPECT_FALSE(White(At(75, 20)));
  EXPECT_TRUE(White(At(85, 20)));
  EXPECT_FALSE(White(At(95, 20)));
  EXPECT_FALSE(White(At(165, 20)));
  EXPECT_TRUE(White(At(175, 20)));
}

TEST_F(VipCanvasTest, APatchIsCutTurnedByItsKeypointOrientation) {
  // Quadrants of the group image (here the photo): red, green above; blue,
  // black below. A keypoint at its centre turned by a quarter: the patch's
  // vertex (p, q) samples (x + r (p cos - q sin), y + r (p sin + q cos)).
  Image3D& image = NewImage3D();
  const uint8_t white[3] = {255, 255, 255};
  FillImage(image, "/nowhere/photo.ppm", 64, 64, white);
  const uint8_t quadrant[4][3] = {{230, 10, 10}, {10, 230, 10}, {10, 10, 230}, {0, 0, 0}};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint8_t* q = quadrant[(y >= 32) * 2 + (x >= 32)];
      std::copy(q, q + 3, image.pixels + 3 * (64 * y + x));
    }
  image.planeGroup = {0};
  const float f = FeatureScaleFactor.load();
  // Drawn 100 pixels a unit, the patch cut with a radius of 12 pixels.
  const VIPRecord vip = {{320, 240, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                         100 / f,       {32, 32, 0, 12 / f, static_cast<float>(M_PI / 2)}, 0};
  DrawVIPPatch(image, vip);
  // Screen (320 + 80, 240 - 60) is vertex (0.8, -0.6): the photo at
  // (32 + 0.6 r, 32 + 0.8 r), below right: black.
  const Rgb c = At(400, 180);
  EXPECT_LT(c.r + c.g + c.b, 60) << c.r << " " << c.g << " " << c.b;
  const Rgb other = At(240, 300);  // vertex (-0.8, 0.6): above left, red
  EXPECT_TRUE(Red(other)) << other.r << " " << other.g << " " << other.b;
}

// One pair of patches whose photos are the group images (frontal VIPs).
struct PatchPair {
  PatchPair(GLContext* context, const uint8_t* rgbA, const uint8_t* rgbB) : a(context), b(context) {
    FillImage(a, "/nowhere/a.ppm", 64, 64, rgbA);
    FillImage(b, "/nowhere/b.ppm", 64, 32, rgbB);
    vip = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 1, {32, 16, 0, 2, 0.3f}, 0};
    list.Add(0, &a, &a, &vip, &a.camera);
    list.Add(1, &b, &b, &vip, &b.camera);
    list.prepare = 1;
  }
  Image3D a, b;
  VIPRecord vip;
  PatchMatchList list;
};

TEST_F(VipCanvasTest, PatchMatchDrawsFourQuadsAndNothingForAnEmptyList) {
  PatchMatchList empty;
  glTranslatef(320, 240, 0);
  glScalef(10, 10, 1);
  DrawPatchMatch(empty, 3);
  DrawPatchMatchGrid(empty, kW, kH, false);
  EXPECT_EQ(NonWhite(), 0);
  const uint8_t red[3] = {230, 10, 10}, blue[3] = {10, 10, 230};
  PatchPair pair(&context_, red, blue);
  DrawPatchMatch(pair.list, 7);
  EXPECT_EQ(pair.list.prepare, 0);
  // Quads centred at -16.5, -5.5, 5.5 and 16.5 units.
  EXPECT_TRUE(Red(At(320 - 165, 240)));
  EXPECT_TRUE(Red(At(320 - 55, 240)));
  EXPECT_GT(At(320 + 55, 240).b, 200);
  EXPECT_GT(At(320 + 165, 240).b, 200);
  EXPECT_TRUE(White(At(320 - 110, 240)));
  EXPECT_TRUE(White(At(320 + 250, 240)));
}

TEST_F(VipCanvasTest, TextureTablesFollowReusedTextureIds) {
  const uint8_t red[3] = {230, 10, 10}, blue[3] = {10, 10, 230};
  PatchPair pair(&context_, red, blue);
  DrawPairGrid(pair.list, kW, kH, 1);
  PatchMatchList::Side& side = pair.list.sides[0];
  const unsigned id = pair.a.fullTexture;
  ASSERT_NE(id, 0u);
  ASSERT_GE(side.texture_table.size(), 5 * id + 5);
  EXPECT_FLOAT_EQ(side.texture_table[5 * id], 1 / 64.0f);
  // The context goes (its ids with it); the image's pixels change size and
  // the new texture may well get the old id.
  glDeleteTextures(1, &pair.a.fullTexture);
  glDeleteTextures(1, &pair.b.fullTexture);
  pair.a.ResetGLIds();
  pair.b.ResetGLIds();
  FillImage(pair.a, "/nowhere/a.ppm", 128, 16, red);
  pair.list.ResetTextureTables();
  EXPECT_EQ(pair.list.prepare, 1);
  Clear();
  DrawPairGrid(pair.list, kW, kH, 1);
  const unsigned fresh = pair.a.fullTexture;
  ASSERT_NE(fresh, 0u);
  const float* factors = TextureFactors(side, &pair.a);
  ASSERT_NE(factors, nullptr);
  EXPECT_FLOAT_EQ(factors[0], 1 / 128.0f);
  EXPECT_FLOAT_EQ(factors[1], 1 / 16.0f);
  EXPECT_FLOAT_EQ(factors[2], 1.0f);
  EXPECT_FLOAT_EQ(factors[3], 1 / 128.0f);
  EXPECT_GT(NonWhite(), 0);
  // An image with neither pixels nor texture draws untextured.
  pair.b.FreePixels();
  pair.b.ResetGLIds();
  EXPECT_EQ(PatchTextureOf(&pair.b), 0u);
  EXPECT_EQ(PatchTextureOf(nullptr), 0u);
  EXPECT_EQ(TextureFactors(side, &pair.b), nullptr);
  Clear();
  DrawPairGrid(pair.list, kW, kH, 1);
  EXPECT_GT(NonWhite(), 0);
}

TEST_F(VipCanvasTest, TheRegionQuadsShowFourTimesThePatch) {
  // Red within [20, 44) of a blue 64 x 64 image, a keypoint of scale 1 at
  // its centre: the patch (radius f) is red throughout, the regions beside
  // it (radius 4 f) blue at their edges.
  const uint8_t red[3] = {230, 10, 10}, blue[3] = {10, 10, 230};
  PatchPair pair(&context_, blue, blue);
  for (int y = 20; y < 44; ++y)
    for (int x = 20; x < 44; ++x) std::copy(red, red + 3, pair.a.pixels + 3 * (64 * y + x));
  const float f = FeatureScaleFactor.load();
  pair.vip.keypoint[0] = pair.vip.keypoint[1] = 32;
  pair.vip.keypoint[3] = 4 / f;
  pair.vip.keypoint[4] = 0;
  glTranslatef(320, 240, 0);
  glScalef(10, 10, 1);
  DrawPatchMatch(pair.list, 0);
  // A's region over x 105..205, its patch over 215..315.
  EXPECT_GT(At(108, 240).b, 200);
  EXPECT_TRUE(Red(At(155, 240)));
  EXPECT_TRUE(Red(At(218, 240)));
  EXPECT_TRUE(Red(At(312, 240)));
}

TEST_F(VipCanvasTest, PairGridPlacesBesideEachPatchItsKeypointPatch) {
  // One pair: a 9.2 x 2.4 grid at 32 pixels a unit about the centre; side
  // A's patch and keypoint patch at -4.4 and -2.3, side B's 4.3 further on.
  const uint8_t red[3] = {230, 10, 10}, blue[3] = {10, 10, 230};
  PatchPair pair(&context_, red, blue);
  pair.vip.keypoint[4] = 0;
  glTranslatef(320, 240, 0);
  DrawPairGrid(pair.list, kW, kH, 1);
  const int inside[] = {182, 240, 249, 307, 320, 377, 387, 445};  // x of the four squares' edges
  for (int x : inside) EXPECT_FALSE(White(At(x, 240))) << x;
  EXPECT_TRUE(Red(At(211, 240))) << "A's patch, cut from its photo";
  EXPECT_GT(At(416, 240).b, 200);
  for (int x : {176, 245, 313, 382, 452}) EXPECT_TRUE(White(At(x, 240))) << x;
}

TEST_F(VipCanvasTest, SimilarityTransformsTheModelView) {
  Similarity3D similarity;
  similarity.s = 2;
  const double w[3] = {0.1, -0.4, 0.3};
  AxisAngleToRotation(w, similarity.R);
  similarity.t[0] = 5, similarity.t[1] = -3, similarity.t[2] = 1;
  glLoadIdentity();
  ApplySimilarityGL(similarity);
  double m[16];
  glGetDoublev(GL_MODELVIEW_MATRIX, m);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[4 * c + r], 2 * similarity.R[3 * r + c], 1e-6) << r << c;
    EXPECT_NEAR(m[12 + r], similarity.t[r], 1e-6);
    EXPECT_EQ(m[4 * r + 3], 0);
  }
}

TEST_F(VipCanvasTest, MatchLinesEndAtTheScaledAndPlacedBVIP) {
  // M moves B by 300 along x; B is drawn at scale 2. A's VIP at (100, 100),
  // B's at (50, 100): the line ends at (400, 200). Squares 3 sizes wide.
  AlignmentAnimation animation(nullptr, nullptr, nullptr, nullptr);
  animation.scale = 2;
  VIPRecord a = {{100, 100, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 5, {}, 0};
  VIPRecord b = {{50, 100, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 5, {}, 0};
  const VIPPair pair{&a, &b};
  double M[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 300, 0, 0, 1};
  glColor3f(0, 0, 0);
  DrawVIPMatchLines(animation, &pair, M, 1);
  auto drawnNear = [this](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (!White(At(x + dx, y + dy))) return true;
    return false;
  };
  EXPECT_TRUE(drawnNear(390, 195)) << "the line's far end";
  EXPECT_TRUE(drawnNear(115, 110)) << "A's square";
  EXPECT_FALSE(drawnNear(108, 110));
  EXPECT_TRUE(drawnNear(430, 220)) << "B's square, placed and scaled";
}

TEST_F(VipCanvasTest, AlignedModelsUnderTheSmallerScaleAndOneMatchSideBySide) {
  ModelAligner aligner(&context_);
  for (VIPModel& model : aligner.models) {
    auto* image = new Image3D(&context_);
    image->Reset();
    Plane3D plane;
    const double u[3] = {1, 0, 0}, v[3] = {0, 1, 0}, n[3] = {0, 0, 1};
    std::copy(u, u + 3, plane.u);
    std::copy(v, v + 3, plane.v);
    std::copy(n, n + 3, plane.normal);
    plane.minU = plane.minV = -30;
    plane.maxU = plane.maxV = 30;
    image->planes = {plane};
    const float f = FeatureScaleFactor.load();
    image->vips = {{{100, 200, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 10 / f, {}, 0}};
    model.images.push_back(image);
  }
  aligner.models[0].images[0]->planes[0].maxU = 70;  // A's plane 100 wide, B's 60
  aligner.models[0].display_scale = 2;
  aligner.models[1].display_scale = 1;
  auto drawnNear = [this](int x, int y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (!White(At(x + dx, y + dy))) return true;
    return false;
  };
  // Both models, the view scaled by 1: A's VIP square 10 either side.
  DrawAlignedModels(aligner);
  EXPECT_TRUE(drawnNear(110, 205));
  EXPECT_FALSE(drawnNear(220, 405));
  // One final-inlier match: A's patch where it is, B's moved along A's u by
  // the two planes' widths (100 + 60), their untextured squares 20 a side.
  aligner.matches = {{&aligner.models[0].images[0]->vips[0], &aligner.models[1].images[0]->vips[0]}};
  aligner.image_pairs = {{0, 0}};
  aligner.flags = {1};
  aligner.inliers = aligner.matches;
  aligner.match_selection = 0;
  Clear();
  DrawAlignedModels(aligner);
  EXPECT_TRUE(drawnNear(120, 210)) << "A's patch";
  EXPECT_TRUE(drawnNear(280, 210)) << "B's patch";
  EXPECT_FALSE(drawnNear(220, 210));
}

// Counts animation frames and reads each back; a set pause is lifted at once.
struct FrameLog {
  static FrameLog*& Current() {
    static FrameLog* log = nullptr;
    return log;
  }
  static void Sleep(int) {
    FrameLog* log = Current();
    ScopedGLContext gl(log->view);
    std::vector<unsigned char> frame(static_cast<size_t>(kW) * kH * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kW, kH, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
    int n = 0;
    for (size_t i = 0; i < frame.size(); i += 3 * 7) n += !(frame[i] > 240 && frame[i + 1] > 240 && frame[i + 2] > 240);
    log->drawn.push_back(n);
    *log->paused = 0;
  }
  GlPaintWin* view = nullptr;
  std::atomic<int>* paused = nullptr;
  std::vector<int> drawn;
};

// A main view on a pbuffer with an aligner of two models of one scene.
class VipViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(4);
    InstallViewerHooks();
    surface_ = CreateEglPbufferSurface(kW, kH, [this] { view_.OnRedrawMessage(); });
    ASSERT_TRUE(surface_);
    ASSERT_TRUE(view_.AttachPaintSurface(surface_.get()));
    view_.ResizeCentred();
    aligner_ = std::make_unique<ModelAligner>(&view_);
    VipFakeDetector detector(10);
    LogLines log;
    const VipTestScene scene = VipTestScene::TwoWalls(160, 120, 100);
    VipWriteOptions options;
    const std::string photo = scene.Write(folder_.path(), options);
    ASSERT_FALSE(photo.empty());
    for (VIPModel& model : aligner_->models) model.Load(photo.c_str());
    for (VIPModel& model : aligner_->models) {
      ASSERT_EQ(model.images.size(), 1u);
      ASSERT_GT(model.images[0]->vips.size(), 3u);
    }
    // Matches of equal VIPs, every second one a final inlier.
    Image3D& a = *aligner_->models[0].images[0];
    Image3D& b = *aligner_->models[1].images[0];
    for (size_t i = 0; i < a.vips.size() && i < 40; ++i) {
      aligner_->matches.push_back({&a.vips[i], &b.vips[i]});
      aligner_->stages.push_back(i % 2 ? 3 : static_cast<int>(i % 3));
      aligner_->flags.push_back(i % 2);
      aligner_->image_pairs.push_back({0, 0});
      if (i % 2) aligner_->inliers.push_back(aligner_->matches.back());
      aligner_->patch_matches.Add(0, a.groupImages[a.planeGroup[a.vips[i].plane]], &a, &a.vips[i], &a.camera);
      aligner_->patch_matches.Add(1, b.groupImages[b.planeGroup[b.vips[i].plane]], &b, &b.vips[i], &b.camera);
    }
    aligner_->patch_matches.prepare = 1;
    view_.sources.aligner = aligner_.get();
    saved_sleep_ = AnimationSleepMs;
    log_.view = &view_;
    log_.paused = &view_.animation_paused;
    FrameLog::Current() = &log_;
    AnimationSleepMs = &FrameLog::Sleep;
  }
  void TearDown() override {
    AnimationSleepMs = saved_sleep_;
    FrameLog::Current() = nullptr;
    view_.sources.aligner = nullptr;
    aligner_.reset();
    view_.DetachPaintSurface();
  }
  int Paint(int mode) {
    view_.view_mode = mode;
    view_.SetCurrentView(mode, mode == 8 || mode == 11 ? 1 : 0);
    int w = 0, h = 0;
    aligner_->models[0].GetDisplaySize(&w, &h);
    view_.SetContentSize(w, h);
    std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(kW)) * kH);
    view_.paint_view(frame.data());
    int n = 0;
    for (int y = 0; y < kH; y += 3) {
      for (int x = 0; x < kW; x += 3) {
        const unsigned char* p = &frame[y * static_cast<size_t>(DibRowStride(kW)) + x * 3];
        n += !(p[0] > 240 && p[1] > 240 && p[2] > 240);
      }
    }
    return n;
  }

  TempFolder folder_{"mv_vip_draw_"};
  MainView view_;
  std::unique_ptr<GLSurface> surface_;
  std::unique_ptr<ModelAligner> aligner_;
  FrameLog log_;
  void (*saved_sleep_)(int) = nullptr;
};

TEST_F(VipViewTest, EveryViewModeDrawsAFrame) {
  aligner_->models[0].show_depth = true;
  struct Case {
    int mode, selection, vip;
  } cases[] = {{7, -1, -1}, {7, -1, 0}, {8, -1, -1}, {10, -1, -1}, {10, 7, -1}, {11, -1, -1}, {11, 3, -1}};
  for (const Case& c : cases) {
    aligner_->match_selection = c.selection;
    aligner_->vip_selection = c.vip;
    EXPECT_GT(Paint(c.mode), 20) << c.mode << " " << c.selection;
  }
  Image3D& image = *aligner_->models[0].images[0];
  EXPECT_NE(image.depthTexture, 0u);
  EXPECT_NE(image.displayList, 0u);
  // A VIP index past the end draws the model without it.
  aligner_->vip_selection = static_cast<int>(image.vips.size());
  EXPECT_GT(Paint(7), 20);
}

// A pair drawn in the grid is the pair the hit test finds there.
TEST_F(VipViewTest, PatchGridAndHitTestAgree) {
  view_.view_mode = 11;
  view_.SetCurrentView(11, 1);
  view_.SetContentSize(0, 0);
  std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(kW)) * kH);
  view_.paint_view(frame.data());
  auto drawn = [&](int x, int y) {
    const unsigned char* p = &frame[(kH - 1 - y) * static_cast<size_t>(DibRowStride(kW)) + x * 3];
    return !(p[0] > 240 && p[1] > 240 && p[2] > 240);
  };
  const PatchMatchList& list = aligner_->patch_matches;
  const int n = list.count();
  const PatchGridLayout layout = PairGridLayout(n, n, 1, kW, kH);
  ASSERT_GT(layout.shown, 4);
  for (int k : {0, 1, layout.columns, n - 1, n}) {
    // The middle of the A patch of cell k (x right, y up from the centre).
    const double x = (9.0 * (k % layout.columns) + 1.1 - 4.5 * layout.columns) * layout.scale;
    const double y = (2.2 * (k / layout.columns) + 1.1 - 1.1 * layout.rows) * layout.scale;
    const int px = static_cast<int>(kW / 2 + x), py = static_cast<int>(kH / 2 - y);
    EXPECT_EQ(list.HitTest(kW, kH, static_cast<int>(x), static_cast<int>(y)), k < n ? k : -1) << k;
    EXPECT_EQ(drawn(px, py), k < n) << k;
  }
}

TEST_F(VipViewTest, MatchingAnimationRunsItsPhases) {
  struct Case {
    bool faster;
    size_t frames;
  } cases[] = {{true, 14 + 26 + 51 + 51 + 26}, {false, 14 + 26 + 51 + 51 + 26 * 6}};
  for (const Case& c : cases) {
    log_.drawn.clear();
    aligner_->faster_transform = c.faster;
    AnimateModelMatching(*aligner_, &view_, &view_.animation_paused, true);
    ASSERT_NEAR(static_cast<double>(log_.drawn.size()), c.frames, 6) << c.faster;
    for (size_t i = 0; i < log_.drawn.size(); ++i) ASSERT_GT(log_.drawn[i], 20) << i;
  }
  // Matches reset while the lock is free end the animation at its next frame.
  log_.drawn.clear();
  struct Reset {
    static void Sleep(int ms) {
      FrameLog::Sleep(ms);
      ModelAligner* aligner = static_cast<MainView*>(FrameLog::Current()->view)->sources.aligner;
      if (FrameLog::Current()->drawn.size() == 3) aligner->matches.clear();
    }
  };
  AnimationSleepMs = &Reset::Sleep;
  AnimateModelMatching(*aligner_, &view_, &view_.animation_paused, false);
  EXPECT_EQ(log_.drawn.size(), 4u);
}

TEST_F(VipViewTest, APausedAnimationDrawsWithoutGoingOn) {
  // Paused after each of the first five frames: five frames more.
  aligner_->faster_transform = 1;
  AnimateModelMatching(*aligner_, &view_, &view_.animation_paused, false);
  const size_t plain = log_.drawn.size();
  struct Pausing {
    static int& Count() {
      static int n = 0;
      return n;
    }
    static void Sleep(int ms) {
      FrameLog::Sleep(ms);
      if (++Count() <= 5) *FrameLog::Current()->paused = 1;
    }
  };
  Pausing::Count() = 0;
  log_.drawn.clear();
  AnimationSleepMs = &Pausing::Sleep;
  AnimateModelMatching(*aligner_, &view_, &view_.animation_paused, false);
  EXPECT_EQ(log_.drawn.size(), plain + 5);
}

TEST_F(VipViewTest, MatchingWaitsForNoTask) {
  aligner_->matches.clear();
  LogLines log;
  std::thread task([] {
    std::lock_guard<platform::RecursiveTimedMutex> lock(TaskMutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  AnimateModelMatching(*aligner_, &view_, &view_.animation_paused, false);
  task.join();
  EXPECT_TRUE(log_.drawn.empty());
  EXPECT_TRUE(log.Has("WARNING: "));
}

TEST_F(VipViewTest, DetectionAnimations) {
  VIPModel& model = aligner_->models[0];
  Image3D& image = *model.images[0];
  int planeFrames = 0;
  for (int plane = 0; plane < static_cast<int>(image.planes.size()); ++plane) {
    if (IsPlaneAnimated(image, plane)) planeFrames += PlaneDetectionFrames(CountPlaneVIPs(image, plane));
  }
  AnimateVIPDetection(model, &view_, &view_.animation_paused, true);
  ASSERT_EQ(log_.drawn.size(), static_cast<size_t>(30 + planeFrames + 30 + 40));
  for (size_t i = 0; i < log_.drawn.size(); ++i) ASSERT_GT(log_.drawn[i], 20) << i;
  // The patch grid fills up: the first of its frames shows one patch, the
  // last (from i^2 / 900 = 1) all of them.
  const size_t grid = 30 + planeFrames + 30;
  EXPECT_GT(log_.drawn.back(), 2 * log_.drawn[grid]) << log_.drawn[grid];
  // One VIP: 50 + 30 + 31 + 20 + 26 + 26 frames, the pauses lifted at once.
  log_.drawn.clear();
  AnimateVIPImageDetection(model, 1, &view_, &view_.animation_paused, true);
  EXPECT_GE(log_.drawn.size(), 183u);
  EXPECT_LE(log_.drawn.size(), 190u);
  log_.drawn.clear();
  AnimateVIPImageDetection(model, static_cast<int>(image.vips.size()), &view_, &view_.animation_paused, true);
  EXPECT_TRUE(log_.drawn.empty());
}

// The render thread animates while the task side resets the matches and
// frees B's VIPs under the window lock: the animation stops at its next
// frame and never reads the freed VIPs.
TEST_F(VipViewTest, MatchesResetWhileTheRenderThreadAnimates) {
  struct Quick {
    static void Sleep(int) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
  };
  AnimationSleepMs = &Quick::Sleep;
  view_.animation_mode = 10;
  view_.StartRenderThread();
  view_.SignalRedraw();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    ScopedGLMutex lock(&view_);
    aligner_->matches.clear();
    aligner_->inliers.clear();
    aligner_->stages.clear();
    aligner_->flags.clear();
    aligner_->image_pairs.clear();
    aligner_->patch_matches.Clear();
    std::vector<VIPRecord>().swap(aligner_->models[1].images[0]->vips);
  }
  for (int i = 0; i < 500 && view_.animation_mode != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(view_.animation_mode, 0);
  view_.StopRenderThread();
}

}  // namespace
}  // namespace marovane
