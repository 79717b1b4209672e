/*
 * Checks gradients, orientation peaks, bin spreading, quantisation and tiles against values worked
 * out by hand or recomputed per pixel. Comparisons are exact where the test repeats the same float
 * operations or expects a true zero, and use a tolerance where rounding may differ. Tests that
 * read tiles first run Reset, mark a region and call ComputeMarked, and each builds its own pool
 * and arena, so no state passes between tests.
 */
#include "tarnwick/descriptor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tarnwick/test_images.h"

namespace tarnwick {
namespace {

// Brightness is linear and equals 0.5 at the middle pixel. Inner pixels have dx = 0.02 dcol and dy
// = -0.02 drow, since dy is above minus below.
Image Ramp(int rows, int cols, float drow, float dcol) {
  Image image = NewImage(rows, cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) image.At(r, c) = 0.5f + 0.01f * (drow * (r - rows / 2) + dcol * (c - cols / 2));
  }
  return image;
}

TEST(SmoothCircular, AveragesThreeTapsAndWrapsWithTheSmoothedFirstBin) {
  float hist[5] = {3.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  SmoothCircular(hist, 5);
  const float t = 0.33333334f;
  // Adds in the same order and uses the same factor as the function, so the exact comparisons
  // below hold to the last bit.
  const float first = (0.0f + 3.0f + 0.0f) * t;
  EXPECT_EQ(hist[0], first);
  EXPECT_EQ(hist[1], (3.0f + 0.0f + 0.0f) * t);
  EXPECT_EQ(hist[2], 0.0f);
  EXPECT_EQ(hist[3], 0.0f);
  EXPECT_EQ(hist[4], (0.0f + 0.0f + first) * t);  // next is the already smoothed bin 0
}

TEST(ComputeGradient, UsesDoubledOneSidedDifferencesAtTheBorders) {
  Image image = NewImage(3, 3);
  const float v[9] = {0.1f, 0.2f, 0.4f, 0.3f, 0.5f, 0.9f, 0.6f, 0.6f, 0.6f};
  // Fills the image in row order, which relies on its rows lying end to end in memory.
  std::copy(v, v + 9, image.pixels.get());
  float m, o;
  ComputeGradient(image, 1, 1, &m, &o);  // dx = 0.9 - 0.3, dy = 0.2 - 0.6
  EXPECT_NEAR(m, std::hypot(0.6f, -0.4f), 1e-6);
  EXPECT_NEAR(o, std::atan2(-0.4f, 0.6f), 1e-6);
  ComputeGradient(image, 0, 0, &m, &o);  // dx = 2 (0.2 - 0.1), dy = 2 (0.1 - 0.3)
  EXPECT_NEAR(o, std::atan2(-0.4f, 0.2f), 1e-6);
  ComputeGradient(image, 2, 2, &m, &o);  // dx = 2 (0.6 - 0.6), dy = 2 (0.9 - 0.6)
  EXPECT_NEAR(o, std::atan2(0.6f, 0.0f), 1e-6);
  EXPECT_NEAR(m, 0.6f, 1e-6);
}

// The orientation is the double atan2 rounded once to float. atan2f misses
// that by one unit in the last place for about one gradient in six here
// (and differently from one C library to the next); these are such cases.
TEST(ComputeGradient, OrientationIsTheDoubleAtan2RoundedToFloat) {
  // Hexadecimal literals state the floats exactly, with no decimal rounding in between.
  const struct {
    float dy, dx;
  } cases[] = {{-0x1.5f8f84p-1f, -0x1.7b1838p-1f}, {0x1.15deccp-1f, 0x1.14644cp-1f},
               {-0x1.0f484ep-7f, 0x1.4e49e8p-2f}, {-0x1.fedf7p-4f, 0x1.b92634p-1f},
               {0x1.511a18p-1f, -0x1.15895ep-1f}};
  for (const auto& c : cases) {
    // All other pixels are zero, so the central differences reproduce dy and dx without rounding.
    Image image = testing_images::Constant(3, 3, 0.0f);
    image.At(0, 1) = c.dy;  // dy = above - below
    image.At(1, 2) = c.dx;  // dx = right - left
    float m, o;
    ComputeGradient(image, 1, 1, &m, &o);
    const float want = static_cast<float>(std::atan2(static_cast<double>(c.dy), static_cast<double>(c.dx)));
    EXPECT_EQ(o, want) << std::hexfloat << c.dy << " " << c.dx;
  }
}

TEST(AssignOrientations, GivesTheBinCentreOfAUniformGradient) {
  const struct {
    float drow, dcol;
    float angle;  // (bin + 0.5) * 2 pi / 36 - pi
  } cases[] = {
      {0.0f, 1.0f, 18.5f}, {1.0f, 0.0f, 9.5f}, {-1.0f, 0.0f, 27.5f}, {0.0f, -1.0f, 35.5f},  // +pi lands in bin 35
  };
  for (const auto& c : cases) {
    Image image = Ramp(60, 60, c.drow, c.dcol);
    GradientTiles grad;
    grad.Reset(&image);
    grad.MarkAll();
    WorkerPool pool(1);
    FloatArena arena(nullptr);
    grad.ComputeMarked(&pool, &arena);
    std::vector<Keypoint> keys;
    // The window has radius 9 around pixel (30, 30), well away from the borders, so every gradient
    // in it is the same and only one peak can arise. With p = 0.5 the stored row, column and scale
    // are half the values passed.
    AssignOrientations(grad, 0.5f, 2.0f, 30.2f, 29.7f, 0, 1, DescriptorSettings(), &keys);
    ASSERT_EQ(keys.size(), 1u) << c.drow << "," << c.dcol;
    EXPECT_NEAR(keys[0].orientation, c.angle * 0.17453292777777776 - 3.1415927, 1e-5);
    EXPECT_FLOAT_EQ(keys[0].row, 15.1f);
    EXPECT_FLOAT_EQ(keys[0].column, 14.85f);
    EXPECT_FLOAT_EQ(keys[0].scale, 1.0f);
  }
}

TEST(SpreadIntoBins, DistributesTheWholeWeightAndWrapsTheOrientation) {
  float index[4][4][8] = {};
  SpreadIntoBins(index, 2.0f, 6.2f, 1.25f, 2.5f);  // o = 7.89: bins 7 and 0
  double total = 0;
  for (auto& a : index)
    for (auto& b : a)
      for (float v : b) total += v;
  EXPECT_NEAR(total, 2.0, 1e-5);
  EXPECT_GT(index[1][2][0], index[1][2][7]);  // 0.89 of it past the wrap
  EXPECT_GT(index[1][2][7], 0.0f);
  // Row 1 takes 0.75 of the weight and column 2 takes 0.5; the two orientation bins together hold
  // that whole share.
  EXPECT_NEAR(index[1][2][7] + index[1][2][0], 2.0f * 0.75f * 0.5f, 1e-6);
  // Cells outside the grid get nothing.
  float edge[4][4][8] = {};
  // Row -0.5 loses half its weight to row -1 and column 3.5 loses half to column 4, so a quarter
  // remains.
  SpreadIntoBins(edge, 1.0f, 0.1f, -0.5f, 3.5f);
  total = 0;
  for (auto& a : edge)
    for (auto& b : a)
      for (float v : b) total += v;
  EXPECT_NEAR(total, 0.5 * 0.5, 1e-6);
}

TEST(QuantizeDescriptor, ClipsRenormalisesAndCapsTheBytes) {
  float one[kDescriptorLength] = {};
  // The single value becomes 1, is clipped to 0.2 and normalised back to 1; 512 is then capped at
  // 255.
  one[17] = 3.0f;
  uint8_t bytes[kDescriptorLength];
  QuantizeDescriptor(one, bytes);
  for (int i = 0; i < kDescriptorLength; ++i) EXPECT_EQ(bytes[i], i == 17 ? 255 : 0);
  // The zero vector skips the division in NormalizeUnit and must come out as zero bytes.
  float zero[kDescriptorLength] = {};
  QuantizeDescriptor(zero, bytes);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0);
  float flat[kDescriptorLength];
  // Each value becomes about 0.088, below the clip limit, so only one normalisation takes place.
  for (float& v : flat) v = 0.7f;
  QuantizeDescriptor(flat, bytes);
  for (uint8_t b : bytes) EXPECT_EQ(b, 45);  // 512 / sqrt(128)
  float pair[2] = {3.0f, 4.0f};
  NormalizeUnit(pair, 2);
  EXPECT_FLOAT_EQ(pair[0], 0.6f);
  EXPECT_FLOAT_EQ(pair[1], 0.8f);
}

TEST(GradientTiles, ComputeOnlyTheMarkedTilesAndMatchThePixelGradient) {
  const Image image = testing_images::Texture(70, 90, 5, 20);
  GradientTiles grad;
  grad.Reset(&image);
  // Covers tile row 2 and tile columns 4 and 5. The last of these is cut off at column 89, so
  // partial tiles and the one-sided border difference are tested too.
  grad.Mark(40, 45, 70, 89);
  WorkerPool pool(3);
  FloatArena arena(nullptr);
  grad.ComputeMarked(&pool, &arena);
  // Stays inside the marked window, because tiles that were not computed have no memory to read.
  for (int r = 40; r <= 45; ++r) {
    for (int c = 70; c < 90; ++c) {
      float m, o;
      ComputeGradient(image, r, c, &m, &o);
      EXPECT_EQ(grad.Magnitude(r, c), m);
      EXPECT_EQ(grad.Orientation(r, c), o);
    }
  }
}

}  // namespace
}  // namespace tarnwick
