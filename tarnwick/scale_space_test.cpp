/*
 * Checks kernel building, blurring, 2x enlargement, halving and buffer reuse on small images. The
 * blur is held to exact bits: a slow reference written here is run on the same input and kernel,
 * and BlurImage must match it for several pool sizes. LazyBlur is then compared with BlurImage
 * itself, pixel by pixel. The resampling and buffer tests use values and sizes small enough to
 * work out by hand.
 */
#include "tarnwick/scale_space.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tarnwick/test_images.h"

namespace tarnwick {
namespace {

// The blur as the line-buffer method states it: each row, then each column,
// copied into a buffer padded with h copies of its end pixels, convolved in
// place and copied back.
Image ReferenceBlur(const Image& in, const std::vector<float>& kernel) {
  Image out = CloneImage(in);
  const int length = static_cast<int>(kernel.size());
  const int h = length / 2;
  // Writing in place works because output i lands in buffer[i], and later outputs start reading at
  // i + 1. An odd kernel reads up to index count - 1 + 2h, the last padded entry.
  auto convolve = [&](std::vector<float>& buffer, int count) {
    for (int i = 0; i < count; ++i) {
      float sum = 0.0f;
      for (int k = 0; k < length; ++k) sum += kernel[k] * buffer[i + k];
      buffer[i] = sum;
    }
  };
  std::vector<float> buffer;
  for (int r = 0; r < out.rows; ++r) {
    // With h = 1 a row a, b, c becomes a, a, b, c, c, so the kernel's middle weight meets pixel i
    // at buffer[i + h].
    buffer.assign(h, out.At(r, 0));
    for (int c = 0; c < out.cols; ++c) buffer.push_back(out.At(r, c));
    buffer.insert(buffer.end(), h, out.At(r, out.cols - 1));
    convolve(buffer, out.cols);
    for (int c = 0; c < out.cols; ++c) out.At(r, c) = buffer[c];
  }
  // The columns read what the row pass left in out, not the input; swapping the passes could round
  // differently and break the bit comparison.
  for (int c = 0; c < out.cols; ++c) {
    buffer.assign(h, out.At(0, c));
    for (int r = 0; r < out.rows; ++r) buffer.push_back(out.At(r, c));
    buffer.insert(buffer.end(), h, out.At(out.rows - 1, c));
    convolve(buffer, out.rows);
    for (int r = 0; r < out.rows; ++r) out.At(r, c) = buffer[r];
  }
  return out;
}

// Stricter than comparing floats: 0.0 and -0.0 count as different. The sizes are compared first,
// so memcmp never runs past the smaller image.
bool SameBits(const Image& a, const Image& b) {
  return a.rows == b.rows && a.cols == b.cols &&
         std::memcmp(a.pixels.get(), b.pixels.get(), a.Size() * sizeof(float)) == 0;
}

TEST(GaussianKernel, LengthIsOddAtLeastThreeAndSumsToOne) {
  const struct {
    float sigma;
    size_t length;
  } cases[] = {{0.1f, 3}, {0.3f, 3}, {1.0f, 9}, {1.2490996f, 11}, {1.226f, 11}, {3.08f, 25}, {0.5f, 5}};
  for (const auto& c : cases) {
    std::vector<float> k = GaussianKernel(c.sigma);
    EXPECT_EQ(k.size(), c.length) << c.sigma;
    // Summing in double keeps the test's own rounding well below the 1e-6 tolerance.
    double sum = 0;
    for (float v : k) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_EQ(k.front(), k.back());
  }
}

TEST(BlurImage, IsBitIdenticalToTheLineBufferBlurForAnyThreadCount) {
  const Image in = testing_images::Texture(41, 67, 7, 25);
  for (float sigma : {0.6f, 1.2490996f, 3.08f, 9.0f}) {  // 9.0: kernel longer than the image
    const std::vector<float> kernel = GaussianKernel(sigma);
    const Image expected = ReferenceBlur(in, kernel);
    // One thread takes the pool's inline path; 3 and 8 divide neither the 41 rows nor the 67
    // columns evenly.
    for (int threads : {1, 3, 8}) {
      WorkerPool pool(threads);
      Image out;
      BlurImage(in, kernel, &out, &pool);
      EXPECT_TRUE(SameBits(out, expected)) << "sigma " << sigma << " threads " << threads;
    }
  }
}

TEST(BlurImage, LazyPixelsEqualTheBlurredImage) {
  const Image in = testing_images::Texture(23, 30, 3, 12);
  const std::vector<float> kernel = GaussianKernel(3.08f);
  WorkerPool pool(2);
  Image out;
  BlurImage(in, kernel, &out, &pool);
  LazyBlur lazy(&in, kernel);
  for (int r = 0; r < in.rows; ++r) {
    for (int c = 0; c < in.cols; ++c) {
      const float v = lazy.At(r, c);
      // DogLevel may take its lower image from either form, so a single differing bit could change
      // a tie in the extremum test.
      ASSERT_EQ(std::memcmp(&v, &out.At(r, c), sizeof v), 0) << r << "," << c;
    }
  }
}

TEST(BlurImage, LinesOfOnePixelKeepTheirValue) {
  WorkerPool pool(2);
  for (auto size : {std::pair<int, int>{1, 9}, {9, 1}, {1, 1}}) {
    Image in = testing_images::Constant(size.first, size.second, 0.25f);
    Image out;
    BlurImage(in, GaussianKernel(2.0f), &out, &pool);
    for (size_t i = 0; i < out.Size(); ++i) EXPECT_FLOAT_EQ(out.pixels[i], 0.25f);
  }
}

TEST(UpsampleImage2x, InterpolatesBetweenPixelsAndDropsTheLastLine) {
  WorkerPool pool(1);
  Image in = NewImage(2, 3);
  const float v[] = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  std::copy(v, v + 6, in.pixels.get());
  Image out = UpsampleImage2x(in, &pool);
  ASSERT_EQ(out.rows, 2);
  ASSERT_EQ(out.cols, 4);
  EXPECT_FLOAT_EQ(out.At(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(out.At(0, 1), 0.1f);
  EXPECT_FLOAT_EQ(out.At(0, 2), 0.2f);
  EXPECT_FLOAT_EQ(out.At(1, 0), 0.3f);
  EXPECT_FLOAT_EQ(out.At(1, 1), 0.4f);
  EXPECT_FLOAT_EQ(out.At(1, 3), 0.6f);
  // The output has 2 * (rows - 1) by 2 * (cols - 1) pixels, so a single row or column leaves
  // nothing.
  EXPECT_TRUE(UpsampleImage2x(NewImage(1, 40), &pool).Empty());
  EXPECT_TRUE(UpsampleImage2x(NewImage(40, 1), &pool).Empty());
}

TEST(DecimateImage, TakesEverySecondPixelOfEverySecondRow) {
  Image in = NewImage(5, 7);
  for (int i = 0; i < 35; ++i) in.pixels[i] = static_cast<float>(i);
  Image out = DecimateImage(in);
  ASSERT_EQ(out.rows, 2);
  ASSERT_EQ(out.cols, 3);
  // Pixels hold their own index, so this is 2 * 7 + 4 = 18. Row 4 and column 6 of the input have
  // no partner and are dropped.
  EXPECT_EQ(out.At(1, 2), in.At(2, 4));
  EXPECT_EQ(out.At(0, 1), in.At(0, 2));
}

TEST(ImageStore, ReusesTheSmallestBufferThatFits) {
  ImageStore store;
  Image big = store.Take(100, 100);
  Image small = store.Take(10, 10);
  const float* big_pixels = big.pixels.get();
  const float* small_pixels = small.pixels.get();
  store.Give(&big);
  store.Give(&small);
  EXPECT_TRUE(big.Empty());
  // 99 pixels fit both returned buffers; the one of 100 must win over the one of 10000.
  Image a = store.Take(9, 11);
  EXPECT_EQ(a.pixels.get(), small_pixels);
  Image b = store.Take(50, 50);
  EXPECT_EQ(b.pixels.get(), big_pixels);
  EXPECT_EQ(b.rows, 50);
}

}  // namespace
}  // namespace tarnwick
