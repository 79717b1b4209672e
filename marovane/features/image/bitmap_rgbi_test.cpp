/*
 * Checks the bitmap's memory handling, its sampling and its PGM and PPM files through real files
 * in a temporary folder. A table of small files with known bytes drives the reader, and the writer
 * is compared byte for byte. Expected grey values follow from the truncating GreyFromRGB, so they
 * often lie one below the rounded result. Tests that replace the global ImageLoaderHook must put
 * the old one back, since it is shared by the whole process.
 */
#include "marovane/features/image/bitmap_rgbi.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

// Gives an empty list when no block is held, so a header-only bitmap compares equal to {}.
std::vector<int> PixelsOf(const BitmapRGBI& b) {
  size_t n = static_cast<size_t>(b.width) * b.height * (b.bits / 8);
  return b.pixels ? std::vector<int>(b.pixels.get(), b.pixels + n) : std::vector<int>{};
}

// For a refused file only result is compared, which is why those rows carry zero sizes and no
// pixels.
struct PnmCase {
  const char* name;
  std::string contents;
  int bits;
  int result;
  int width, height;
  std::vector<int> pixels;
};

// Contents with zero bytes need the explicit length, or the string would end at the first one. In
// TruncatedTextRefused the characters left are enough for six samples, so the early size check
// passes and the missing sixth number is what fails. Red 255 gives 0.28965 x 255 = 73.86, stored
// as 73.
const PnmCase kPnmCases[] = {
    {"P5GreyInto24", std::string("P5 2 1 255 \x00\xff", 13), 24, 1, 2, 1, {0, 0, 0, 255, 255, 255}},
    {"P5Into8", std::string("P5\n2 1\n255\n\x07\x09", 13), 8, 1, 2, 1, {7, 9}},
    // The float weights sum to just below 1: grey 200 -> 199, white -> 254.
    {"P6Into8Weights", std::string("P6 3 1 255\n\xc8\xc8\xc8\xff\xff\xff\xff\x00\x00", 20), 8, 1, 3, 1, {199, 254, 73}},
    {"P6Into24", std::string("P6 1 1 255\n\x01\x02\x03", 14), 24, 1, 1, 1, {1, 2, 3}},
    {"P2Text", "P2\n2 2\n255\n0 10\n20 30\n", 8, 1, 2, 2, {0, 10, 20, 30}},
    {"P2TextInto24", "P2 1 1 255 40", 24, 1, 1, 1, {40, 40, 40}},
    {"P3TextInto8", "P3 1 1 255 255 0 0", 8, 1, 1, 1, {73}},
    {"MaxValueOneIsNotScaled", std::string("P5 2 1 1\n\x00\x01", 11), 8, 1, 2, 1, {0, 1}},
    {"HeaderOnly", "P6 4 3 255\n", 0, 1, 4, 3, {}},
    {"CommentRefused", std::string("P5\n# made by hand\n2 1 255\n\x00\x01", 28), 8, 0, 0, 0, {}},
    {"MaxValue65535Refused", std::string("P5 1 1 65535\n\x00\x01", 15), 8, 0, 0, 0, {}},
    {"LongMagicRefused", std::string("P5P5P5P5P5 2 1 255\n\x00\x01", 21), 8, 0, 0, 0, {}},
    {"UnknownMagicRefused", std::string("P7 1 1 255\n\x00", 12), 8, 0, 0, 0, {}},
    {"ZeroWidthRefused", "P5 0 1 255\n", 8, 0, 0, 0, {}},
    {"TruncatedBinaryRefused", std::string("P5 2 2 255\n\x01\x02\x03", 14), 8, 0, 0, 0, {}},
    {"TruncatedTextRefused", "P3 2 1 255 1 2 3 4 5", 24, 0, 0, 0, {}},
    {"HugeSizeRefusedWithoutAllocating", std::string("P6 100000 100000 255\n\x01", 22), 24, 0, 0, 0, {}},
    {"OverflowingNumberRefused", "P5 99999999999999999999 1 255\n", 8, 0, 0, 0, {}},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of PnmCase; failures
// then show the case name.
void PrintTo(const PnmCase& c, std::ostream* os) { *os << c.name; }

class PnmRead : public ::testing::TestWithParam<PnmCase> {};

// Colour files go through ReadPGM as well, under a .pgm name, because the reader follows the magic
// alone.
TEST_P(PnmRead, ReadsOrRefuses) {
  const PnmCase& c = GetParam();
  TempFolder folder;
  std::string path = folder / "image.pgm";
  WriteFileBytes(path, c.contents);
  BitmapRGBI bitmap;
  // A wrong result ends the test here, before pixels that may not exist are compared.
  ASSERT_EQ(bitmap.ReadPGM(path.c_str(), c.bits), c.result);
  if (c.result == 1) {
    EXPECT_EQ(bitmap.width, c.width);
    EXPECT_EQ(bitmap.height, c.height);
    EXPECT_EQ(bitmap.bits, c.bits);
    EXPECT_EQ(PixelsOf(bitmap), c.pixels);
  }
}

// The names become parts of test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, PnmRead, ::testing::ValuesIn(kPnmCases),
                         [](const ::testing::TestParamInfo<PnmCase>& info) { return info.param.name; });

// The first three files are turned away by their headers and must stay silent; the last promises 4
// samples, holds 1 and must be reported with its path.
TEST(PnmRead, OnlyATruncatedFileIsLogged) {
  TempFolder folder;
  const std::pair<std::string, std::string> cases[] = {
      {"P5\n# comment\n1 1 255\n", ""},
      {"P7 1 1 255\n\x01", ""},
      {"P5 1 1 65535\n\x01", ""},
      {"P5 2 2 255\n\x01", "ERROR: " + (folder / "image.pgm") + " is truncated\r\n"},
  };
  for (const auto& [contents, log] : cases) {
    WriteFileBytes(folder / "image.pgm", contents);
    BitmapRGBI bitmap;
    ::testing::internal::CaptureStdout();
    // Runs between the start and end of the capture, so the text compared next belongs to this one
    // read.
    EXPECT_EQ(bitmap.ReadPGM((folder / "image.pgm").c_str(), 8), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), log) << contents;
  }
}

TEST(PnmRead, MissingFileFails) {
  BitmapRGBI bitmap;
  EXPECT_EQ(bitmap.ReadPPM("/nonexistent/a.ppm", 24), 0);
}

// Goes from colour to a grey file, back into an 8-bit bitmap and out again as colour, so both
// conversions of the writer are covered.
TEST(PnmWrite, WritesHeaderAndConvertsDepth) {
  TempFolder folder;
  BitmapRGBI colour;
  const uint8_t rgb[] = {200, 200, 200, 255, 0, 0};
  colour.CopyPixels(2, 1, 24, rgb);
  std::string pgm = folder / "a.pgm";
  ASSERT_EQ(colour.WritePGM(pgm.c_str()), 1);
  // 200 becomes 199 (c7) and pure red becomes 73 (49). The length is 13 header bytes plus 2
  // samples.
  EXPECT_EQ(ReadFileBytes(pgm), std::string("P5\r\n2 1\r\n255\n\xc7\x49", 15));
  BitmapRGBI grey;
  ASSERT_EQ(grey.ReadPGM(pgm.c_str(), 8), 1);
  // The stored grey values come back unchanged, as reading grey applies no weighting.
  EXPECT_EQ(PixelsOf(grey), (std::vector<int>{199, 73}));

  std::string ppm = folder / "b.ppm";
  ASSERT_EQ(grey.WritePPM(ppm.c_str()), 1);
  // Each grey byte is written three times, giving 13 + 6 = 19 bytes.
  EXPECT_EQ(ReadFileBytes(ppm), std::string("P6\r\n2 1\r\n255\n\xc7\xc7\xc7\x49\x49\x49", 19));

  BitmapRGBI empty;
  // No pixels are held, so the writer gives up before it opens a file.
  EXPECT_EQ(empty.WritePGM((folder / "c.pgm").c_str()), 0);
  EXPECT_EQ(colour.WritePPM("/nonexistent/d.ppm"), 0);
}

TEST(BitmapRGBI, AllocateKeepsBlockAndRefusesOversizedOnes) {
  BitmapRGBI b;
  ASSERT_TRUE(b.Allocate(4, 3, 24));
  uint8_t* block = b.pixels;
  // Cleared by hand, so that the second Allocate is seen to raise it again although the block is
  // reused.
  b.pixelsChanged = 0;
  ASSERT_TRUE(b.Allocate(4, 3, 24));
  EXPECT_EQ(b.pixels, block);
  EXPECT_EQ(b.pixelsChanged, 1);
  // 70000 x 70000 x 3 bytes exceed the int limit; the old block is gone as well.
  EXPECT_FALSE(b.Allocate(70000, 70000, 24));
  EXPECT_EQ(b.pixels, nullptr);
  // Depth 0 yields no block, yet the size is stored.
  EXPECT_FALSE(b.Allocate(5, 5, 0));
  EXPECT_EQ(b.width, 5);
  EXPECT_EQ(b.bits, 0);

  BitmapRGBI other;
  // The size moves over even though there are no pixels to move.
  other.TakeFrom(b);
  EXPECT_EQ(other.width, 5);
  uint8_t* adopted = new uint8_t[6]();
  // The bitmap now owns this array and deletes it, so the test must not.
  b.AdoptBuffer(2, 1, 24, adopted);
  EXPECT_EQ(b.pixels, adopted);
}

TEST(BitmapRGBI, SampleBilinearInterpolatesAndClamps) {
  BitmapRGBI b;
  const uint8_t rgb[] = {0, 10, 20, 100, 110, 120, 200, 210, 220, 40, 50, 60};  // 2 x 2
  b.CopyPixels(2, 2, 24, rgb);
  uint8_t out[3];
  // (0.5, 0.5) is the centre of the first pixel, so its colour comes back unmixed and still counts
  // as inside.
  EXPECT_EQ(b.SampleBilinear(out, 0.5f, 0.5f), 1);
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0, 10, 20}));
  EXPECT_EQ(b.SampleBilinear(out, 1.0f, 0.5f), 1);  // halfway along the top row
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{50, 60, 70}));
  EXPECT_EQ(b.SampleBilinear(out, 1.5f, 1.5f), 1);  // the last pixel itself
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{40, 50, 60}));
  // x is raised to 0.5 and y lowered to 1.5, the centre of column 0 in row 1.
  EXPECT_EQ(b.SampleBilinear(out, -3.0f, 10.0f), 0);  // clamped to the bottom-left pixel
  EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{200, 210, 220}));
  EXPECT_EQ(b.SampleBilinear(out, 1.0f, 1.0f), 1);
  // All four reds weigh a quarter: (0 + 100 + 200 + 40) / 4 = 85.
  EXPECT_EQ(out[0], 85);
}

TEST(BitmapRGBI, GetPixelAveragedUsesWindowAwayFromBorders) {
  BitmapRGBI b;
  std::vector<uint8_t> grey(36);
  // Pixel (x, y) holds 6y + x, so the window around (2, 2) adds up to 126, and 126 / 9 = 14.
  for (int i = 0; i < 36; ++i) grey[i] = static_cast<uint8_t>(i);
  b.CopyPixels(6, 6, 8, grey.data());
  uint8_t out[3];
  b.GetPixelAveraged(out, 2, 2, 3);  // mean of rows 1..3, columns 1..3
  EXPECT_EQ(out[0], 14);
  EXPECT_EQ(out[2], 14);
  b.GetPixelAveraged(out, 2, 1, 3);  // the top two rows are always border
  EXPECT_EQ(out[0], 8);
  // Column 5 is the last one and has no right neighbour, so the pixel's own 6 x 3 + 5 = 23 is
  // returned.
  b.GetPixelAveraged(out, 5, 3, 3);
  EXPECT_EQ(out[0], 23);
  // Column 9 lies outside the 6 columns and gives black.
  b.GetPixelAveraged(out, 9, 3, 3);
  EXPECT_EQ(out[0], 0);
  b.GetPixelAveraged(out, 3, 3, 9);  // wider than the image: the pixel itself
  EXPECT_EQ(out[0], 21);
}

// The count lives outside the function because the loader is handed only a bitmap and a path.
int recordedHookCalls = 0;
int RecordingLoader(BitmapRGBI* bitmap, const char*) {
  ++recordedHookCalls;
  bitmap->Allocate(1, 1, 24);
  return 1;
}

// The upper-case names show that case is ignored. After the JPEG only size and depth are compared,
// since its compression may alter pixel values.
TEST(LoadImageFile, ChoosesReaderByExtension) {
  TempFolder folder;
  BitmapRGBI source;
  const uint8_t grey[] = {10, 20, 30, 40};
  source.CopyPixels(2, 2, 8, grey);
  std::string jpg = folder / "photo.JPG";
  ASSERT_EQ(source.SaveJpeg(jpg.c_str(), 100), 1);
  std::string pgm = folder / "photo.PGM";
  ASSERT_EQ(source.WritePGM(pgm.c_str()), 1);

  BitmapRGBI b;
  EXPECT_EQ(b.LoadImageFile(jpg.c_str(), 24), 1);
  EXPECT_EQ(b.width, 2);
  EXPECT_EQ(b.bits, 24);
  EXPECT_EQ(b.LoadImageFile(pgm.c_str(), 8), 1);
  EXPECT_EQ(PixelsOf(b), (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(b.LoadImageFile((folder / "noextension").c_str(), 24), 0);

  // Saved so that later tests find the hook as it was.
  ImageLoaderFunction saved = ImageLoaderHook;
  ImageLoaderHook = nullptr;
  // No such file exists and none is needed: "jpeg" matches no built-in type, and without a hook
  // the load returns 0.
  EXPECT_EQ(b.LoadImageFile((folder / "photo.jpeg").c_str(), 24), 0);
  ImageLoaderHook = RecordingLoader;
  recordedHookCalls = 0;
  EXPECT_EQ(b.LoadImageFile((folder / "photo.jpeg").c_str(), 24), 1);
  EXPECT_EQ(recordedHookCalls, 1);
  ImageLoaderHook = saved;
}

}  // namespace

namespace {

// Cuts a 25-byte file, 13 of header and 12 of samples, at every shorter length. A cut inside "255"
// still leaves a valid smaller number, but then no samples follow and the size check refuses it.
TEST(PnmRead, EveryTruncationIsRefused) {
  TempFolder folder;
  BitmapRGBI source;
  const uint8_t rgb[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  source.CopyPixels(2, 2, 24, rgb);
  std::string full = folder / "full.ppm";
  ASSERT_EQ(source.WritePPM(full.c_str()), 1);
  std::string bytes = ReadFileBytes(full);
  std::string cut = folder / "cut.ppm";
  ::testing::internal::CaptureStdout();
  for (size_t n = 0; n < bytes.size(); ++n) {
    WriteFileBytes(cut, bytes.substr(0, n));
    BitmapRGBI b;
    EXPECT_EQ(b.ReadPPM(cut.c_str(), 24), 0) << n;
  }
  ::testing::internal::GetCapturedStdout();
  BitmapRGBI b;
  // The whole file must read, or the refusals above would prove nothing.
  EXPECT_EQ(b.ReadPPM(full.c_str(), 24), 1);
}

}  // namespace
