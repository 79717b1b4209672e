/*
 * Runs the real DevIL library on a hand-built BMP, on unreadable files and from several threads.
 * The BMP stores its rows bottom-up in blue-green-red order, so a correct result proves both the
 * origin setting and the conversion to RGB.
 */
#include "marovane/features/image/devil_loader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

// A 2 x 2 24-bit BMP: rows bottom-up, blue-green-red, padded to 4 bytes.
std::string TinyBmp() {
  // BMP numbers are little-endian, so the low byte goes first.
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string rows;
  // Two pixels take 6 bytes, padded to 8, so the two rows make the 16 bytes named in the header.
  rows += std::string("\x00\x00\xff\x00\xff\x00", 6) + std::string(2, '\0');  // bottom: red, green
  rows += std::string("\xff\x00\x00\xff\xff\xff", 6) + std::string(2, '\0');  // top: blue, white
  std::string info = u32(40) + u32(2) + u32(2) + u16(1) + u16(24) + u32(0) + u32(16) + u32(2835) + u32(2835) + u32(0) + u32(0);
  // The file is 14 + 40 + 16 = 70 bytes long, and the pixels start at 54, behind both headers.
  return "BM" + u32(14 + 40 + 16) + u32(0) + u32(54) + info + rows;
}

TEST(DevIL, ReadsOtherImageTypesTopDown) {
  TempFolder t;
  WriteFileBytes(t / "tiny.bmp", TinyBmp());
  BitmapRGBI b;
  ASSERT_EQ(LoadImageWithDevIL(&b, (t / "tiny.bmp").c_str()), 1);
  ASSERT_EQ(b.width, 2);
  ASSERT_EQ(b.height, 2);
  EXPECT_EQ(b.bits, 24);
  // Blue and white come first although they are stored last in the file.
  const std::vector<int> expected = {0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0};
  EXPECT_EQ(std::vector<int>(b.pixels.get(), b.pixels + 12), expected);

  WriteFileBytes(t / "broken.png", "not an image");
  // The bitmap still holds the earlier image, so only the return value tells of the failure.
  EXPECT_EQ(LoadImageWithDevIL(&b, (t / "broken.png").c_str()), 0);
  EXPECT_EQ(LoadImageWithDevIL(&b, (t / "missing.tif").c_str()), 0);
}

TEST(DevIL, ServesAsThePlugInReader) {
  TempFolder t;
  WriteFileBytes(t / "tiny.bmp", TinyBmp());
  ImageLoaderFunction saved = ImageLoaderHook;
  ImageLoaderHook = &LoadImageWithDevIL;
  BitmapRGBI b;
  EXPECT_EQ(b.LoadImageFile((t / "tiny.bmp").c_str(), 24), 1);
  EXPECT_EQ(b.width, 2);
  // The hook is global and would otherwise stay in place for later tests.
  ImageLoaderHook = saved;
}

// Each thread has its own bitmap and writes only its own element of widths, so the loader's lock
// is the only one needed.
TEST(DevIL, ConcurrentLoadsAreSerialised) {
  std::string png = std::string(MAROVANE_TESTDATA) + "/opencv/graf1.png";
  if (!FileExists(png)) GTEST_SKIP() << "no test photographs";
  std::vector<std::thread> threads;
  std::vector<int> widths(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      BitmapRGBI b;
      if (LoadImageWithDevIL(&b, png.c_str())) widths[i] = b.width;
    });
  }
  // All threads must have ended before widths is read.
  for (auto& t : threads) t.join();
  for (int w : widths) EXPECT_EQ(w, 800);
}

}  // namespace
