/*
 * Checks the DIB conversions, the white-border search and crop, and the loading of files on tiny
 * images whose bytes are worked out by hand. A change in padding, row order or channel order
 * therefore shows as a wrong byte at a fixed offset.
 */
#include "marovane/features/image/dib_conversion.h"

#include <gtest/gtest.h>

#include <vector>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

TEST(Dib, RoundTripsThroughPaddedBottomUpRows) {
  BitmapRGBI b;
  b.Allocate(3, 2, 24);
  for (int i = 0; i < 18; ++i) b.pixels[i] = static_cast<uint8_t>(i + 1);
  std::vector<uint8_t> dib = MakeDibFromBitmap(b);
  // Three pixels take 9 bytes, padded to 12 per row.
  ASSERT_EQ(dib.size(), 40u + 12 * 2);
  EXPECT_EQ(dib[0], 40);
  EXPECT_EQ(dib[4], 3);
  EXPECT_EQ(dib[8], 2);
  EXPECT_EQ(dib[12], 1);
  EXPECT_EQ(dib[14], 24);
  // The DIB's first row is the bitmap's bottom row, blue first.
  EXPECT_EQ(dib[40], 12);
  EXPECT_EQ(dib[42], 10);
  // The bottom row's 9 colour bytes fill offsets 40 to 48, so 49 is the first padding byte.
  EXPECT_EQ(dib[49], 0);  // padding
  BitmapRGBI back;
  BitmapFromDib(back, dib.data() + 40, 3, 2);
  ASSERT_EQ(back.bits, 24);
  EXPECT_EQ(std::vector<uint8_t>(back.pixels.get(), back.pixels + 18), std::vector<uint8_t>(b.pixels.get(), b.pixels + 18));

  BitmapRGBI grey;
  grey.Allocate(2, 2, 8);
  EXPECT_TRUE(MakeDibFromBitmap(grey).empty());
}

TEST(Dib, NonWhiteRectangleAndCrop) {
  const int w = 50, h = 60;
  std::vector<uint8_t> image(static_cast<size_t>(w) * h * 3, 255);
  int x, y, rw, rh;
  FindNonWhiteRect(w, h, image.data(), &x, &y, &rw, &rh, 0);
  EXPECT_EQ(rw, 0);
  EXPECT_EQ(rh, 0);
  // Only the first channel changes, so one component below 255 must be enough to make a pixel
  // non-white.
  auto paint = [&](int c, int r, uint8_t v) { image[3 * (static_cast<size_t>(r) * w + c)] = v; };
  paint(10, 20, 0);
  paint(30, 40, 0);
  paint(0, 0, 0);  // the outermost border is never examined
  FindNonWhiteRect(w, h, image.data(), &x, &y, &rw, &rh, 0);
  EXPECT_EQ(x, 9);
  EXPECT_EQ(y, 19);
  // Columns 10 to 30 are 21 wide; the margin on both sides makes 23.
  EXPECT_EQ(rw, 23);
  EXPECT_EQ(rh, 23);
  CropImageInPlace(w, image.data(), x, y, rw, rh, 0);
  EXPECT_EQ(image[3 * (1 * rw + 1)], 0);    // (10, 20) is now (1, 1)
  EXPECT_EQ(image[3 * (21 * rw + 21)], 0);  // (30, 40) is now (21, 21)
  EXPECT_EQ(image[0], 255);
}

TEST(Dib, FeatureFileNameLoadsItsPhotograph) {
  TempFolder folder;
  BitmapRGBI b;
  b.Allocate(5, 3, 24);
  for (int i = 0; i < 45; ++i) b.pixels[i] = 128;
  ASSERT_EQ(b.SaveJpeg((folder / "photo.jpg").c_str(), 100), 1);
  // The quotes must be stripped and the absent .sift file replaced by photo.jpg.
  std::string quoted = "\"" + (folder / "photo.sift") + "\"";
  std::vector<uint8_t> dib = LoadImageFileAsDib(quoted.c_str());
  ASSERT_EQ(dib.size(), 40u + 16 * 3);
  // JPEG is lossy, hence the tolerance.
  EXPECT_NEAR(dib[40], 128, 2);
  EXPECT_TRUE(LoadImageFileAsDib((folder / "none.jpg").c_str()).empty());
}

}  // namespace
