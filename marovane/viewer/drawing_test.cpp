// Image, keypoint and model drawing on an EGL pbuffer, read back pixel by
// pixel (no multisampling: MAROVANE_GL_SAMPLES=0 or a plain pbuffer).
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/image/dib_conversion.h"
#include "marovane/sfm/testing/sfm_test_scene.h"
#include "marovane/egl/egl_hidden_surface.h"
#include "marovane/viewer/feature_drawing.h"
#include "marovane/viewer/gcp_drawing.h"
#include "marovane/viewer/image_drawing.h"
#include "marovane/viewer/main_view.h"
#include "marovane/viewer/model_drawing.h"
#include "marovane/viewer/pair_drawing.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/model_aligner.h"
#include "platform/random.h"

namespace marovane {
namespace {

// Draws images, keypoints, models, image pairs and control points into an offscreen GL frame and
// checks chosen pixels, next to plain tests of the arithmetic behind them. CanvasTest makes the
// context current and sets pixel coordinates; ModelCanvasTest replaces the projection and adds a
// synthetic scene with a model built from it. The last two tests go through a whole MainView and
// read the frame it paints instead. Display style, scale factor, palette generation and print hook
// are globals shared by the tests, so a test sets the value it relies on or puts the old one back.
constexpr int kW = 640, kH = 480;

struct Rgb {
  int r, g, b;
};

// A 640 x 480 pbuffer current for the test, pixel coordinates with y down.
class CanvasTest : public ::testing::Test {
 protected:
  // Builds the context in the order it depends on: surface, attached context, then the scope that
  // makes it current, before the first GL call. glOrtho gets kH as bottom and 0 as top, which
  // turns y downwards with one unit to a pixel. Whole coordinates are therefore pixel edges, and
  // the tests add 0.5 to hit pixel centres.
  void SetUp() override {
    InstallViewerHooks();
    surface_ = CreateEglPbufferSurface(kW, kH);
    ASSERT_TRUE(surface_) << "no EGL pbuffer context";
    context_.AttachWindow(surface_.get(), 0);
    gl_ = std::make_unique<ScopedGLContext>(&context_);
    ASSERT_TRUE(surface_->IsCurrent());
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
  // The images go first, while the context that holds their textures is still current; then the
  // scope ends and the context is destroyed. This also runs after a failed SetUp, where gl_ may
  // still be null.
  void TearDown() override {
    images_.clear();
    gl_.reset();
    context_.Destroy();
  }
  // Pixel (x, y from the top) of the frame.
  Rgb At(int x, int y) {
    unsigned char p[3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // glReadPixels counts rows from the bottom, so y = 0 from the top is row 479.
    glReadPixels(x, kH - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
  }
  // The margin below 255 lets a slightly tinted background still count as untouched.
  static bool White(Rgb c) { return c.r > 240 && c.g > 240 && c.b > 240; }
  // Makes a mid-grey image owned by the fixture, so the reference holds until TearDown. The size
  // is set twice because the bitmap and the PhotoINFO part keep their own. With bits = 0 the fill
  // covers no bytes.
  BasicImage& NewImage(int width, int height, int bits) {
    images_.push_back(std::make_unique<BasicImage>(&context_, false, false));
    BasicImage& image = *images_.back();
    image.SetPath("/nowhere/picture.jpg");
    image.keepPixels = 0;  // pixels from memory here, dropped as from a file
    image.BitmapRGBI::Allocate(width, height, bits);
    std::fill(image.pixels.get(), image.pixels.get() + static_cast<size_t>(width) * height * bits / 8, 128);
    image.PhotoINFO::SetSize(width, height);
    return image;
  }

  GLContext context_;
  std::unique_ptr<GLSurface> surface_;
  std::unique_ptr<ScopedGLContext> gl_;
  std::vector<std::unique_ptr<BasicImage>> images_;
};

// An exact power stays as it is, and 0 gives 1, so a texture side is never 0.
TEST(TextureSizes, NextPowerOfTwo) {
  const int cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {1025, 2048}, {2048, 2048}};
  for (const auto& c : cases) EXPECT_EQ(NextPowerOfTwo(c[0]), c[1]) << c[0];
}

// The rectangle is left, top, right, bottom. 400 x 200 shrinks by 4 to 100 x 50, which leaves 25
// above and below; the upright image gets the same margins at its sides.
TEST(TextureSizes, LetterboxInACell) {
  struct Case {
    int w, h, rect[4];
  } cases[] = {{400, 200, {0, 25, 100, 75}}, {200, 400, {25, 0, 75, 100}}, {100, 100, {0, 0, 100, 100}}};
  for (const Case& c : cases) {
    int r[4];
    ThumbnailRect(c.w, c.h, 100, 100, r);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(r[k], c.rect[k]) << c.w << "x" << c.h << " " << k;
  }
}

TEST(TextureSizes, AreaAverageScalesGreyAsLuminanceAndAveragesBlocks) {
  // A grey block of exactly its own size: read as RGB it would run past it.
  std::vector<uint8_t> grey(6 * 4, 90), rgb(3 * 3 * 2);
  ScaleImageArea(grey.data(), 6, 4, 1, rgb.data(), 3, 2, 3);
  for (uint8_t v : rgb) EXPECT_EQ(v, 90);
  // Black, red, green and blue pixels: a channel is 255 in one of four, and 255 / 4 = 63.75 rounds
  // to 64.
  const uint8_t quad[4 * 3] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  uint8_t one[3];
  ScaleImageArea(quad, 2, 2, 3, one, 1, 1, 3);
  EXPECT_EQ(one[0], 64);
  EXPECT_EQ(one[1], 64);
  EXPECT_EQ(one[2], 64);
  // 3 -> 2 weighs the middle pixel half to each side.
  const uint8_t row[3] = {0, 100, 200};
  uint8_t two[2];
  ScaleImageArea(row, 3, 1, 1, two, 2, 1, 1);
  EXPECT_EQ(two[0], 33);
  EXPECT_EQ(two[1], 167);
}

// Every ratio, down and up, whole blocks and cut pixels, grey and RGB: each
// output pixel is the rounded mean of the source area it covers, weighted by
// the covered part of each pixel.
TEST(TextureSizes, AreaAverageIsTheCoveredMeanAtAnyRatio) {
  const int w = 37, h = 23;
  std::vector<uint8_t> source(w * h * 3);
  // The fixed seed gives the same noise on every run, so a mismatch can be repeated.
  platform::SeedRand15(3);
  for (uint8_t& v : source) v = static_cast<uint8_t>(platform::Rand15() % 256);
  const int sizes[][2] = {{10, 7}, {5, 3}, {37, 23}, {74, 46}, {1, 1}, {36, 1}, {3, 22}};
  for (int channels : {1, 3}) {
    for (const auto& size : sizes) {
      const int ow = size[0], oh = size[1];
      std::vector<uint8_t> out(ow * oh * 3);
      ScaleImageArea(source.data(), w, h, channels, out.data(), ow, oh, channels);
      int off = 0;
      for (int oy = 0; oy < oh; ++oy) {
        for (int ox = 0; ox < ow; ++ox) {
          for (int c = 0; c < channels; ++c) {
            // The edges of the output pixel in source coordinates: for 37 to 10 columns, pixel 1
            // covers 3.7 to 7.4, that is 0.3 of pixel 3, pixels 4 to 6 whole and 0.4 of pixel 7.
            const double x0 = ox * double(w) / ow, x1 = (ox + 1) * double(w) / ow;
            const double y0 = oy * double(h) / oh, y1 = (oy + 1) * double(h) / oh;
            double sum = 0, area = 0;
            for (int y = 0; y < h; ++y) {
              const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
              for (int x = 0; x < w && wy > 0; ++x) {
                const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
                if (wx <= 0) continue;
                sum += wx * wy * source[(y * w + x) * channels + c];
                area += wx * wy;
              }
            }
            const int expected = static_cast<int>(sum / area + 0.5);
            const int got = out[(oy * ow + ox) * channels + c];
            // A difference of one is counted and reported once per size, so rounding errors show
            // up as a total; a larger one stops the test at its pixel.
            if (got != expected) ++off;
            ASSERT_LE(std::abs(got - expected), 1) << ow << "x" << oh << " at " << ox << "," << oy;
          }
        }
      }
      EXPECT_EQ(off, 0) << ow << "x" << oh << " channels " << channels;
    }
  }
}

// The recorded size is the next power of two of the image, 3000 x 2000 to 4096 x 2048, while the
// stored texture may be smaller: here it is halved to 2048 x 1024. Code that needs the real size
// has to ask GL, as this test does. The upload also leaves pixelsChanged at 0.
TEST_F(CanvasTest, FullTextureSizesRecordedAndStored) {
  struct Case {
    int w, h, recordedW, recordedH, storedW, storedH;
  } cases[] = {{3000, 2000, 4096, 2048, 2048, 1024}, {640, 480, 1024, 512, 1024, 512}};
  for (const Case& c : cases) {
    BasicImage& image = NewImage(c.w, c.h, 24);
    image.keepPixels = 1;
    ASSERT_NE(GetFullTexture(image), 0u);
    EXPECT_EQ(image.textureWidth, c.recordedW);
    EXPECT_EQ(image.textureHeight, c.recordedH);
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, image.fullTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(w, c.storedW) << c.w;
    EXPECT_EQ(h, c.storedH) << c.w;
    EXPECT_EQ(image.BitmapRGBI::pixelsChanged, 0);
  }
}

// The two scales lie on either side of the switch: 4000 pixels come out 416 wide at 0.104, drawn
// from the thumbnail, and 424 wide at 0.106, drawn from the full texture. The 0.1045 below merely
// tells the two cases apart.
TEST_F(CanvasTest, SmallOnScreenImagesUseTheirThumbnail) {
  for (float scale : {0.104f, 0.106f}) {
    BasicImage& image = NewImage(4000, 3000, 24);
    // Without the reset the second scale would multiply the first.
    glLoadIdentity();
    glScalef(scale, scale, 1);
    DrawImage(image);
    const bool thumbnail = scale < 0.1045f;
    if (thumbnail) {
      EXPECT_NE(image.thumbnailTexture, 0u);
    }
    EXPECT_EQ(image.fullTexture != 0, !thumbnail) << scale;
    EXPECT_EQ(image.shown, thumbnail ? 0 : 1) << scale;
    // Either way the grey picture covers its place.
    Rgb c = At(100, 100);
    EXPECT_NEAR(c.r, 128, 2);
  }
}

TEST_F(CanvasTest, GreyImageThumbnailIsItsLuminance) {
  BasicImage& image = NewImage(300, 200, 8);
  // One byte to a pixel here, so the fill is width x height and the value must come back in red,
  // green and blue alike.
  std::fill(image.pixels.get(), image.pixels.get() + 300 * 200, 200);
  ASSERT_EQ(EnsureThumbnail(image, 0), 1);
  glLoadIdentity();
  ASSERT_EQ(DrawThumbnail(image), 1);
  Rgb c = At(150, 100);
  EXPECT_NEAR(c.r, 200, 1);
  EXPECT_NEAR(c.g, 200, 1);
  EXPECT_NEAR(c.b, 200, 1);
}

TEST_F(CanvasTest, FrameOfACellWithoutThumbnailIsDarkOnly) {
  BasicImage& image = NewImage(400, 200, 0);
  image.BitmapRGBI::bits = 0;  // header only: no thumbnail without force
  // The half pixel puts the frame lines on pixel centres. In a 100 x 100 cell the 2:1 image is
  // letterboxed to y 25 to 75, so the frame's top edge lies at row 35 and its left edge at column
  // 10.
  glTranslatef(10.5f, 10.5f, 0);
  DrawThumbnailInRect(image, 100, 100, 0);
  EXPECT_LT(At(60, 35).r, 60);
  EXPECT_LT(At(10, 60).r, 60);
  BasicImage& shown = NewImage(400, 200, 24);
  ASSERT_EQ(EnsureThumbnail(shown, 0), 1);
  glLoadIdentity();
  // The same cell moved to x = 200: row 20 is above the picture and stays white, and row 35, where
  // the frame was dark before, now shows the picture.
  glTranslatef(200.5f, 10.5f, 0);
  DrawThumbnailInRect(shown, 100, 100, 0);
  EXPECT_TRUE(White(At(200, 20))) << "above the letterboxed picture";
  EXPECT_NEAR(At(250, 60).r, 128, 2);
  EXPECT_GT(At(250, 35).r, 100) << "no frame around a thumbnail";
}

TEST_F(CanvasTest, OneKeypointAsArrowPointAndBox) {
  LocationMatrix locations;
  ASSERT_TRUE(locations.Allocate(5, 1));
  float* row = locations.rows[0];
  row[0] = 100.5f, row[1] = 100.5f, row[2] = 0, row[3] = 10, row[4] = 0;  // 60 pixels at the factor 6
  // Scale 10 times this factor gives a reach of 60 pixels from (100, 100): 130 lies on the arrow,
  // 40 on the left side of the box and 170 beyond both. The factor is a global, so it is set here
  // and not assumed.
  FeatureScaleFactor = 6;
  struct Case {
    int style;
    bool along, boxSide;
  } cases[] = {{0, true, false}, {1, false, false}, {2, true, true}};
  for (const Case& c : cases) {
    glClear(GL_COLOR_BUFFER_BIT);
    FeatureDisplayStyle = c.style;
    DrawLocations(locations, 1);
    EXPECT_FALSE(White(At(100, 100))) << c.style;
    EXPECT_EQ(!White(At(130, 100)), c.along) << c.style;
    EXPECT_EQ(!White(At(40, 100)), c.boxSide) << c.style;
    EXPECT_TRUE(White(At(170, 100))) << c.style;
  }
  // Mode 2 forces boxes whatever the style.
  glClear(GL_COLOR_BUFFER_BIT);
  FeatureDisplayStyle = 1;
  DrawLocations(locations, 2);
  EXPECT_FALSE(White(At(40, 100)));
  FeatureDisplayStyle = 0;
  // Turned by 90 degrees the arrow points down (y grows downwards here).
  glClear(GL_COLOR_BUFFER_BIT);
  row[4] = 1.5707964f;
  DrawLocations(locations, 1);
  EXPECT_FALSE(White(At(100, 130)));
  EXPECT_TRUE(White(At(130, 100)));
}

TEST(FeatureColours, ScaleIndexAndPaletteToggle) {
  EXPECT_EQ(FeatureScaleIndex(0.1f), 0);
  EXPECT_EQ(FeatureScaleIndex(1.0f), 6);
  EXPECT_EQ(FeatureScaleIndex(0.25f), 2);  // n = 4
  EXPECT_EQ(FeatureScaleIndex(1e20f), 31);  // limited before it becomes an int
}

TEST_F(CanvasTest, ScaleColourUsesThePaletteOnOddGenerations) {
  SetFeatureColourByScale(1);  // makes the palette on first use
  // A call with 0 moves the generation on by one. Other tests may have left it odd or even, so it
  // is brought to odd here before the palette is checked.
  if (FeaturePaletteGeneration() % 2 == 0) SetFeatureColourByScale(0);
  ASSERT_EQ(FeaturePaletteGeneration() % 2, 1);
  float colour[4];
  SetFeatureColourByScale(1);
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_FLOAT_EQ(colour[0], FeaturePaletteEntry(6)[0]);
  EXPECT_FLOAT_EQ(colour[2], FeaturePaletteEntry(6)[2]);
  SetFeatureColourByScale(0.1f);
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_FLOAT_EQ(colour[1], FeaturePaletteEntry(0)[1]);
  SetFeatureColourByScale(0);  // even: plain red
  SetFeatureColourByScale(1);
  glGetFloatv(GL_CURRENT_COLOR, colour);
  EXPECT_FLOAT_EQ(colour[0], 1);
  EXPECT_FLOAT_EQ(colour[1], 0.1f);
  // Back to an odd generation, as the test found it after its own set-up.
  SetFeatureColourByScale(0);
  EXPECT_EQ(FeaturePaletteGeneration() % 2, 1);
}

TEST(Undistortion, FactorOfBothModelsAndTheCentreNode) {
  const double k[2] = {1e-7, 1e-13};
  // The first model is k1 r^2 + k2 r^4: at r = 100 that is 1e-7 x 1e4 = 1e-3 plus 1e-13 x 1e8 =
  // 1e-5.
  EXPECT_DOUBLE_EQ(UndistortionFactor(100, k, false, 500), 1e-3 + 1e-5);
  EXPECT_EQ(UndistortionFactor(0, k, true, 500), 0);  // not 0 / 0
  const double k1[2] = {0.1, 0};
  const double m = UndistortionFactor(250, k1, true, 500);
  // r' (1 + k r'^2) = r / f for r' = (1 + m) r / f.
  const double rp = (1 + m) * 0.5;
  EXPECT_NEAR(rp * (1 + 0.1 * rp * rp), 0.5, 1e-9);
}

// With 1 as second argument, 2 and 3 come back unchanged, while 12 is halved to 6.
TEST(CameraGlyph, DepthFactor) {
  EXPECT_DOUBLE_EQ(CameraDepthFactor(12, 1), 6);
  EXPECT_DOUBLE_EQ(CameraDepthFactor(2, 1), 2);
  EXPECT_DOUBLE_EQ(CameraDepthFactor(3, 1), 3);
}

// A model of the shared scene in a 3-D frame: orthographic, the scene's
// unit cube scaled to the window.
class ModelCanvasTest : public CanvasTest {
 protected:
  // The base class comes first, as the GL calls need its context. The new projection shows 16 x 12
  // units on 640 x 480 pixels, 40 pixels to a unit. The turn about x maps scene z to screen
  // height, so cameras on a circle around y do not hide one another. All twenty tracks are seen by
  // cameras 0, 1 and 3.
  void SetUp() override {
    CanvasTest::SetUp();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-8, 8, -6, 6, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(90, 1, 0, 0);  // look down onto the camera circle
    scene_ = std::make_unique<SfmTestScene>(6, 20);
    for (BasicImage* image : scene_->images) image->SetPath("/nowhere/camera.jpg");
    model_ = scene_->NewModel();
    scene_->AddCameras(*model_, {0, 1, 2, 3, 4, 5});
    for (int j = 0; j < 20; ++j) scene_->AddTrack(*model_, j, {0, 1, 3});
  }
  // Reads the colour where scene point X lands. It projects with the matrices current at the call,
  // so they must be the ones used for drawing. Window y counts from the bottom and is turned over
  // for At.
  Rgb AtWindow(const double X[3]) {
    double m[16], p[16], w[3];
    int v[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetIntegerv(GL_VIEWPORT, v);
    ProjectPoint(X, m, p, v, w);
    return At(static_cast<int>(w[0]), kH - 1 - static_cast<int>(w[1]));
  }
  std::unique_ptr<SfmTestScene> scene_;
  std::unique_ptr<SfmModel> model_;
};

TEST_F(ModelCanvasTest, FrustumApexesAtTheirProjectionsAndTheSelectedCameraRed) {
  ModelDisplayState state;
  state.selected = 2;
  // Track 0 of the scene sits in point slot 1 of the model, which is why the colour set here is
  // looked up at scene point 0 below.
  model_->points[1].r = 0, model_->points[1].g = 0, model_->points[1].b = 255;
  DrawModel(*model_, state, 0, false, 0, nullptr);
  for (int i = 0; i < 6; ++i) {
    Rgb c = AtWindow(scene_->truth[i].C);
    EXPECT_FALSE(White(c)) << "camera " << i;
    if (i == 2) {
      EXPECT_GT(c.r, 200);
      EXPECT_LT(c.g, 60);
    }
  }
  Rgb p = AtWindow(scene_->points[0].data());
  EXPECT_GT(p.b, 200);
  EXPECT_LT(p.r, 60);
}

TEST_F(ModelCanvasTest, PointSizeDoublesUpToTenThousandSlots) {
  // The two counts straddle the limit: with 10000 slots a point covers 2 x 2 pixels, with 10001 a
  // single one.
  for (int slots : {10000, 10001}) {
    glClear(GL_COLOR_BUFFER_BIT);
    auto model = scene_->NewModel();
    scene_->AddCameras(*model, {0, 1}, slots + 1);
    scene_->AddTrack(*model, 0, {0, 1});
    model->pointSlots = slots;
    model->cameraList.clear();  // points only
    glPushMatrix();
    // The view is straightened for this draw, and the point is projected under the same matrix.
    // The pop brings the turned view back for the next round.
    glLoadIdentity();
    double m[16], p[16], w[3];
    int v[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    glGetDoublev(GL_PROJECTION_MATRIX, p);
    glGetIntegerv(GL_VIEWPORT, v);
    ProjectPoint(scene_->points[0].data(), m, p, v, w);
    DrawModel(*model, ModelDisplayState{}, 0, false, 0, nullptr);
    glPopMatrix();
    int cx = static_cast<int>(w[0]), cy = kH - 1 - static_cast<int>(w[1]), covered = 0;
    // Counting over 7 x 7 pixels makes the result independent of which way the point's position is
    // rounded.
    for (int y = cy - 3; y <= cy + 3; ++y) {
      for (int x = cx - 3; x <= cx + 3; ++x) covered += White(At(x, y)) ? 0 : 1;
    }
    EXPECT_EQ(covered, slots == 10000 ? 4 : 1) << slots;
  }
}

TEST_F(ModelCanvasTest, DisplayTypeFourShowsTheGrowthUpToTheSelectedCamera) {
  ModelDisplayState state;
  state.selected = 3;
  // With camera 3 selected, cameras 4 and 5 have not joined yet and their places stay white.
  DrawModel(*model_, state, 0, false, 4, nullptr);
  EXPECT_TRUE(White(AtWindow(scene_->truth[4].C)));
  EXPECT_TRUE(White(AtWindow(scene_->truth[5].C)));
  EXPECT_FALSE(White(AtWindow(scene_->truth[3].C)));
}

TEST_F(ModelCanvasTest, ProjectionPickFindsTheBestAndSecondCamera) {
  for (int j = 0; j < 5; ++j) scene_->AddTrack(*model_, j, {4, 5, 2});
  for (int j = 0; j < 2; ++j) scene_->AddTrack(*model_, j, {5, 1, 2});
  PickCamerasByProjection(*model_, false);
  // Cameras 0, 1, 3: 20 each (1 has 22); 5: 7; 2: 7.
  EXPECT_EQ(model_->pickedCameras[0], 1);
  // Cameras 0 and 3 tie at 20, and the earlier one is taken.
  EXPECT_EQ(model_->pickedCameras[1], 0);
  // Outside the view nothing counts.
  glLoadIdentity();
  // The view is 16 units wide, so a shift of 1000 puts the whole model outside it; -1 then means
  // no camera found.
  glTranslatef(1000, 0, 0);
  PickCamerasByProjection(*model_, false);
  EXPECT_EQ(model_->pickedCameras[0], -1);
  EXPECT_EQ(model_->pickedCameras[1], -1);
}

TEST_F(ModelCanvasTest, HoverPreviewVanishesAPlacedMarkerStaysAndAClickOnItDeletesIt) {
  double m[16], p[16], w[3];
  int v[4];
  glGetDoublev(GL_MODELVIEW_MATRIX, m);
  glGetDoublev(GL_PROJECTION_MATRIX, p);
  glGetIntegerv(GL_VIEWPORT, v);
  ProjectPoint(scene_->points[4].data(), m, p, v, w);
  // The cursor is in GL window coordinates, y from the bottom, as ProjectPoint returns them. It is
  // less than half a pixel off the point, near enough to pick it; 40 pixels away is not.
  const double cursor[2] = {w[0] + 0.3, w[1] - 0.2}, away[2] = {w[0] + 40, w[1]};
  // Mode 1 is hovering: the point gets a marker in markedPoints for as long as the cursor is near,
  // but no pair is stored and the result is false.
  int mode = 1;
  EXPECT_FALSE(DrawGcpMarkers(*model_, &mode, false, false, true, cursor, false, 1));
  EXPECT_TRUE(model_->geo.pairs.empty());
  ASSERT_FALSE(model_->markedPoints.empty());
  EXPECT_FALSE(White(At(static_cast<int>(w[0]), kH - 1 - static_cast<int>(w[1]))));
  EXPECT_FALSE(DrawGcpMarkers(*model_, &mode, false, false, true, away, false, 1));
  EXPECT_TRUE(model_->markedPoints.empty());
  // Mode 2 is a click. It stores a pair, returns true and sets the mode back to 1, so one click
  // acts once.
  mode = 2;
  EXPECT_TRUE(DrawGcpMarkers(*model_, &mode, false, false, true, cursor, false, 1));
  EXPECT_EQ(mode, 1);
  ASSERT_EQ(model_->geo.pairs.size(), 1u);
  // The same click on a placed marker takes the pair away again and returns false.
  mode = 2;
  EXPECT_FALSE(DrawGcpMarkers(*model_, &mode, false, false, true, cursor, false, 1));
  EXPECT_TRUE(model_->geo.pairs.empty());
  mode = -1;
  DrawGcpMarkers(*model_, &mode, false, false, true, away, false, 1);  // nothing to remove
  EXPECT_EQ(mode, 1);
}

// Capture is a free function without state of its own, so the text goes to a global. It appends,
// because a message may be printed in several pieces.
std::string CapturedText;
int Capture(const char* text) {
  CapturedText += text;
  return 0;
}

TEST_F(ModelCanvasTest, DenseSelectionByCtrlShiftAndPlain) {
  DensePointList& dense = model_->dense;
  // Two points lie inside the view of 8 units to either side; the one at x = 500 is outside. It
  // starts out selected, which shows what a selection does to points it cannot see.
  dense.positions = {{{0, 0, 0}}, {{1, 0, 0}}, {{500, 0, 0}}};
  dense.colours.assign(3, {{0, 0, 0}});
  dense.selection = {0, 0, 1};
  auto saved = ConsolePrintHook;
  ConsolePrintHook = Capture;
  struct Case {
    bool ctrl, shift;
    std::vector<uint8_t> after;
    // Ctrl adds the points in view, shift takes them out, and neither touches the one outside; a
    // plain selection replaces everything. The printed number leaves out the point outside: the
    // first case reports 2 with three marks set.
    const char* log;
  } cases[] = {{true, false, {1, 1, 1}, "# of selected points: 2\r\n"},
               {false, true, {0, 0, 1}, "# of selected points: 0\r\n"},
               {false, false, {1, 1, 0}, "# of selected points: 2\r\n"}};
  for (const Case& c : cases) {
    CapturedText.clear();
    SelectDensePoints(*model_, c.ctrl, c.shift);
    EXPECT_EQ(dense.selection, c.after) << c.ctrl << c.shift;
    EXPECT_EQ(CapturedText, c.log);
    // The cases build on one another, so the next one starts from the expected state even if this
    // one failed.
    dense.selection = {c.after};
  }
  // The hook is global; left in place it would swallow the output of later tests.
  ConsolePrintHook = saved;
}

TEST(PairDrawing, LayoutOfTheSecondImage) {
  // The images are 2 pixels apart. Scaled, the second is doubled to 1000 x 800: 800 + 2 + 800 =
  // 1602 stacked, 1000 + 2 + 1000 = 2002 side by side. Unscaled the sums are 800 + 2 + 400 and
  // 1000 + 2 + 500.
  struct Case {
    bool scale, side;
    int width, height;
  } cases[] = {{true, false, 1000, 1602}, {true, true, 2002, 800}, {false, false, 1000, 1202}, {false, true, 1502, 800}};
  for (const Case& c : cases) {
    PairLayout l = MakePairLayout(1000, 800, 500, 400, c.scale, c.side);
    EXPECT_EQ(l.width, c.width) << c.scale << c.side;
    EXPECT_EQ(l.height, c.height) << c.scale << c.side;
  }
  PairLayout l = MakePairLayout(1000, 800, 500, 400, true, false);
  EXPECT_FLOAT_EQ(l.y, 802);
  EXPECT_FLOAT_EQ(l.scale, 2);
}

TEST(PairDrawing, MatchMatrixCellScoresAndLevels) {
  PairGeometry g;
  // With a threshold T = 20, 50 is below 3 T = 60, so the score is nh - hInliers: 22 - 5 = 17,
  // then 40 - 5 = 35. Once hInliers is 30 the count of 50 comes back whole.
  g.fInliers = 50;
  g.hInliers = 5;
  g.nh = 22;
  EXPECT_EQ(MatchCellScore(g, 20), 17);  // below T: not drawn
  g.nh = 40;
  EXPECT_EQ(MatchCellScore(g, 20), 35);
  g.hInliers = 30;
  EXPECT_EQ(MatchCellScore(g, 20), 50);
  g.fInliers = 60;
  g.hInliers = 5;
  EXPECT_EQ(MatchCellScore(g, 20), 60);  // 3T and more keep their count
  // The colour follows the F count: ln 50 - ln 20 over ln 200 - ln 20.
  EXPECT_NEAR(MatchCellLevel(50, 200, 20), std::log(2.5) / std::log(10.0), 1e-12);
  EXPECT_DOUBLE_EQ(MatchCellLevel(5000, 5000, 20), 1);
  EXPECT_DOUBLE_EQ(MatchCellLevel(50, 20, 20), 1);  // no span: full colour, no division by zero
  // A threshold of 0 has no logarithm, so the level is set to 1 without computing one.
  EXPECT_DOUBLE_EQ(MatchCellLevel(50, 200, 0), 1);
}

TEST_F(CanvasTest, RandomInlierDrawsOneLineWithItsCrosses) {
  BasicImage first(nullptr, false, false), second(nullptr, false, false);
  for (BasicImage* image : {&first, &second}) {
    image->PhotoINFO::SetSize(200, 100);
    ASSERT_TRUE(image->Resize(3, 5, 128));
    for (int f = 0; f < 3; ++f) {
      float* row = image->locations->rows[f];
      // Keypoints at x = 20, 100 and 180 on row 20. The second image lies below the first, 100 + 2
      // rows down, so its keypoints are on row 122.
      row[0] = 20.5f + 80 * f, row[1] = 20.5f, row[2] = row[3] = row[4] = 0;
    }
  }
  ImagePair pair(&first, &second);
  pair.geometry.fInliers = 3;
  ASSERT_TRUE(pair.inliers.Allocate(3, 2));
  // Keypoint k matches keypoint k, which makes the lines vertical and lets row 70 show whether a
  // line is there.
  for (int k = 0; k < 3; ++k) pair.inliers.rows[0][k] = pair.inliers.rows[1][k] = k;
  platform::SeedRand15(7);
  for (int run = 0; run < 2; ++run) {
    glClear(GL_COLOR_BUFFER_BIT);
    DrawInlierMatches(pair, 0, true, true, false);
    int lines = 0;
    for (int f = 0; f < 3; ++f) {
      const int x = 20 + 80 * f;
      Rgb middle = At(x, 70);
      // A white middle means this match was not the one chosen; the crosses are checked at the
      // chosen line.
      if (White(middle)) continue;
      ++lines;
      EXPECT_GT(middle.g, 200);
      Rgb red = At(x - 5, 20), blue = At(x - 5, 122);
      EXPECT_GT(red.r, 200);
      EXPECT_LT(red.g, 60);
      EXPECT_GT(blue.b, 200);
      EXPECT_LT(blue.r, 60);
    }
    EXPECT_EQ(lines, 1);
  }
  // All of them without the random choice, and no crosses.
  glClear(GL_COLOR_BUFFER_BIT);
  DrawInlierMatches(pair, 0, false, true, false);
  for (int f = 0; f < 3; ++f) EXPECT_FALSE(White(At(20 + 80 * f, 70)));
  EXPECT_TRUE(White(At(15, 20)));
  // An inlier index equal to the keypoint count is skipped, not read.
  ASSERT_TRUE(first.ResizeLocations(2, 5));
  for (int f = 0; f < 2; ++f) {
    float* row = first.locations->rows[f];
    row[0] = 20.5f + 80 * f, row[1] = 20.5f, row[2] = row[3] = row[4] = 0;
  }
  glClear(GL_COLOR_BUFFER_BIT);
  DrawInlierMatches(pair, 0, false, true, false);
  EXPECT_TRUE(White(At(180, 70)));
  EXPECT_FALSE(White(At(100, 70)));
}

// These values fit a hundredth of the longer side, cut to a whole number and not below 5: 4000
// gives 40, 599 gives 5, and 320 is raised from 3 to 5.
TEST(GroundControl, MarkerHalfSize) {
  EXPECT_EQ(GcpMarkerHalfSize(800, 600), 8);
  EXPECT_EQ(GcpMarkerHalfSize(320, 240), 5);
  EXPECT_EQ(GcpMarkerHalfSize(599, 400), 5);
  EXPECT_EQ(GcpMarkerHalfSize(600, 4000), 40);
}

TEST_F(CanvasTest, GroundControlMarkersPlacedMovedAndRemoved) {
  SfmWorkspace workspace;
  // This size gives markers a half size of 8, on which the distances below depend.
  workspace.images[0]->PhotoINFO::SetSize(800, 600);
  int mode = -1;
  const float cursor[2] = {100.5f, 100.5f};
  EXPECT_FALSE(DrawImageGcps(workspace, &mode, cursor));  // nothing to remove
  EXPECT_EQ(mode, 1);
  EXPECT_TRUE(workspace.gcps.empty());
  mode = 2;
  EXPECT_TRUE(DrawImageGcps(workspace, &mode, cursor));
  EXPECT_EQ(mode, 1);
  ASSERT_EQ(workspace.gcps.size(), 1u);
  const float other[2] = {300.5f, 200.5f};
  mode = 2;
  EXPECT_TRUE(DrawImageGcps(workspace, &mode, other));
  ASSERT_EQ(workspace.gcps.size(), 2u);
  // A click on the first marker moves it: it becomes the last one.
  const float near[2] = {104.5f, 97.5f};
  mode = 2;
  EXPECT_TRUE(DrawImageGcps(workspace, &mode, near));
  ASSERT_EQ(workspace.gcps.size(), 2u);
  EXPECT_DOUBLE_EQ(workspace.gcps[0].x, 300.5);
  EXPECT_DOUBLE_EQ(workspace.gcps[1].x, 104.5);
  // Drawn as blue crosses of half size 8; hovering marks the marker.
  glClear(GL_COLOR_BUFFER_BIT);
  mode = 1;
  EXPECT_FALSE(DrawImageGcps(workspace, &mode, other));
  EXPECT_EQ(workspace.pickedControlPoint, 0);
  // The hover square's edge is blue; the cursor's green cross covers the arms.
  Rgb edge = At(308, 195), arm = At(306, 200), beyond = At(312, 200);
  EXPECT_GT(edge.b, 200);
  EXPECT_LT(edge.g, 60);
  EXPECT_GT(arm.g, 200);
  EXPECT_TRUE(White(beyond));
  // Off the markers: no square, plain blue crosses.
  glClear(GL_COLOR_BUFFER_BIT);
  mode = 0;
  DrawImageGcps(workspace, &mode, cursor);
  EXPECT_EQ(workspace.pickedControlPoint, -1);
  EXPECT_GT(At(306, 200).b, 200);
  EXPECT_TRUE(White(At(308, 195)));
  // The cursor is 4 and 3 pixels from the moved marker, so the removal leaves one of the two.
  mode = -1;
  DrawImageGcps(workspace, &mode, cursor);
  EXPECT_EQ(workspace.gcps.size(), 1u);
}

TEST_F(CanvasTest, EditedMarkersSharingTheirTargetWithAModelCameraAreRed) {
  SfmWorkspace workspace;
  workspace.images[0]->PhotoINFO::SetSize(800, 600);
  ASSERT_TRUE(workspace.images[0]->Resize(4, 5, 128));
  SfmModel& model = *workspace.CurrentModel();
  model.AddNewTrack(workspace.ImageCount(), 8);
  model.AddCamera(0, false);
  GroundControlPoint a, b, c;
  a.image = b.image = c.image = 0;
  a.x = 100.5, a.y = 100.5, b.x = 300.5, b.y = 100.5, c.x = 500.5, c.y = 100.5;
  // The first two markers share the target (1, 2, 3); the third has one of its own and must stay
  // blue while editing. Their image, 0, is a camera of the current model.
  a.X = b.X = 1, a.Y = b.Y = 2, a.Z = b.Z = 3;
  c.X = 7;
  workspace.gcps = {a, b, c};
  const float away[2] = {600.5f, 400.5f};
  // Not editing: the marks stay as they are.
  int mode = 0;
  DrawImageGcps(workspace, &mode, away);
  for (int x : {106, 306, 506}) EXPECT_GT(At(x, 100).b, 200) << x;
  glClear(GL_COLOR_BUFFER_BIT);
  mode = 1;
  DrawImageGcps(workspace, &mode, away);
  for (int x : {106, 306}) {
    EXPECT_GT(At(x, 100).r, 200) << x;
    EXPECT_LT(At(x, 100).b, 60) << x;
  }
  EXPECT_GT(At(506, 100).b, 200);
  EXPECT_LT(At(506, 100).r, 60);
}

// Mode 0 of the main view with a workspace image of coloured blocks.
TEST(SingleImageMode, ShowsTheImagesOwnPixelsFromTheContentOrigin) {
  InstallViewerHooks();
  MainView view;
  auto surface = CreateEglPbufferSurface(kW, kH, [&view] { view.OnRedrawMessage(); });
  ASSERT_TRUE(surface);
  ASSERT_TRUE(view.AttachPaintSurface(surface.get()));
  view.ResizeCentred();
  {
    // The workspace lives in an inner block so that it is gone before the surface is detached from
    // the view.
    SfmWorkspace workspace;
    workspace.AttachWindow(&view);
    view.sources.workspace = &workspace;
    BasicImage& image = *workspace.images[0];
    image.SetPath("/nowhere/blocks.jpg");
    image.BitmapRGBI::Allocate(kW, kH, 24);
    // 80 x 80 blocks: red grows with the column, blue with the row.
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        uint8_t* p = image.pixels + (static_cast<size_t>(y) * kW + x) * 3;
        p[0] = static_cast<uint8_t>(30 * (x / 80));
        p[1] = 200;
        p[2] = static_cast<uint8_t>(40 * (y / 80));
      }
    }
    image.PhotoINFO::SetSize(kW, kH);
    workspace.currentImage = 0;
    view.view_mode = 0;
    view.SetCurrentView(0, 1);
    view.SetContentSize(kW, kH);
    // The painted frame is laid out as a DIB: rows from the bottom up, padded to a fixed stride,
    // with blue before red.
    std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(kW)) * kH);
    view.paint_view(frame.data());
    int wrong = 0;
    // A step of 7 does not divide the block size of 80, so the samples fall at changing places
    // inside the blocks.
    for (int y = 0; y < kH; y += 7) {
      for (int x = 0; x < kW; x += 7) {
        // Row 0 of the image is the last row of the frame, and p[2] is compared with q[0] because
        // the two store red at opposite ends.
        const unsigned char* p = &frame[(kH - 1 - y) * static_cast<size_t>(DibRowStride(kW)) + x * 3];
        const uint8_t* q = image.pixels + (static_cast<size_t>(y) * kW + x) * 3;
        if (std::abs(p[2] - q[0]) > 2 || std::abs(p[1] - q[1]) > 2 || std::abs(p[0] - q[2]) > 2) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(workspace.textureCache, std::vector<int32_t>{0});
    // The view must let go of the workspace before it is destroyed, and its textures are released
    // with the view's context current.
    view.sources.workspace = nullptr;
    ScopedGLContext gl(&view);
    workspace.Clear();
  }
  view.DetachPaintSurface();
}

// Mode 9: the rectified images of the current VIP item in rows from the
// content origin, the item's own photograph (group 0) left out.
TEST(FacadeMode, RectifiedImagesOfTheCurrentItemInRows) {
  InstallViewerHooks();
  MainView view;
  auto surface = CreateEglPbufferSurface(kW, kH, [&view] { view.OnRedrawMessage(); });
  ASSERT_TRUE(surface);
  ASSERT_TRUE(view.AttachPaintSurface(surface.get()));
  view.ResizeCentred();
  {
    ModelAligner aligner(&view);
    Image3D item(&view, false, false);
    item.Reset();
    item.PhotoINFO::SetSize(kW, kH);
    BasicImage wide(&view, false, false), narrow(&view, false, false);
    const uint8_t colours[2][3] = {{250, 20, 20}, {20, 20, 250}};
    BasicImage* facades[2] = {&wide, &narrow};
    for (int k = 0; k < 2; ++k) {
      BasicImage& image = *facades[k];
      const int w = k == 0 ? 400 : 200, h = 100;
      image.SetPath(k == 0 ? "/nowhere/wide.jpg" : "/nowhere/narrow.jpg");
      image.BitmapRGBI::Allocate(w, h, 24);
      for (int p = 0; p < w * h; ++p) std::copy(colours[k], colours[k] + 3, image.pixels + 3 * p);
      image.PhotoINFO::SetSize(w, h);
    }
    // The narrow image comes before the wide one and a null lies between them, so the test also
    // covers the sorting by width and the skipping of an empty entry.
    item.groupImages = {&item, &narrow, nullptr, &wide};
    // Makes this item the one the view finds through the aligner.
    aligner.models[0].images = {&item};
    view.sources.aligner = &aligner;
    view.view_mode = 9;
    view.SetCurrentView(9, 1);
    view.SetContentSize(kW, kH);
    std::vector<unsigned char> frame(static_cast<size_t>(DibRowStride(kW)) * kH);
    view.paint_view(frame.data());
    auto at = [&](int x, int y) {
      const unsigned char* p = &frame[(kH - 1 - y) * static_cast<size_t>(DibRowStride(kW)) + x * 3];
      return Rgb{p[2], p[1], p[0]};
    };
    // The wide one opens row 0; the narrow one opens row 1 (f = 600 is above
    // both the width and 3 e = 300), 10 below the first.
    EXPECT_GT(at(5, 5).r, 200);
    EXPECT_GT(at(395, 95).r, 200);
    // Row 1 starts at 100 + 10 = 110, so 115 and 205 are just inside the narrow image.
    EXPECT_GT(at(5, 115).b, 200);
    EXPECT_LT(at(5, 115).r, 60);
    EXPECT_GT(at(195, 205).b, 200);
    // Four places that must show neither colour: the gap between the rows, right of the wide
    // image, right of the narrow one and below row 1.
    for (auto xy : {std::array<int, 2>{5, 105}, {415, 50}, {205, 150}, {5, 215}}) {
      const Rgb c = at(xy[0], xy[1]);
      EXPECT_FALSE((c.r > 200 && c.b < 60) || (c.b > 200 && c.r < 60)) << xy[0] << "," << xy[1];
    }
    // The group list points to images on the stack, so it is emptied, and the view's pointer to
    // the aligner dropped, before the block ends.
    item.groupImages.clear();
    view.sources.aligner = nullptr;
  }
  view.DetachPaintSurface();
}

}  // namespace
}  // namespace marovane
