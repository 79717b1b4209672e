/*
 * Checks LoadJpeg, SaveJpeg and ReadExifFocalAndGps on small pictures made on the spot and on two
 * photographs, whose tests are skipped when they are absent. ExifBuilder lays out an EXIF block in
 * either byte order, MakeJpeg saves a grey picture and splices such blocks into it, and LoadInfo
 * reads the header back and returns the derived numbers. The malformed blocks bypass the JPEG and
 * go straight to the reader.
 */
#include "marovane/features/image/jpeg_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/image/exif_reader.h"
#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

// Builds the contents of an APP1 EXIF segment in either byte order: an IFD0
// pointing at an EXIF and a GPS directory.
class ExifBuilder {
 public:
  // One directory entry before layout. The value bytes are already in the target byte order, and
  // count is the number of items, not bytes: three rationals have count 3 and 24 bytes.
  struct Entry {
    uint16_t tag;
    uint16_t format;
    uint32_t count;
    std::vector<uint8_t> value;
  };

  explicit ExifBuilder(bool bigEndian) : big_(bigEndian) {}

  // Keeps the low 16 bits of v. 0x1234 becomes 12 34 in big-endian order and 34 12 in
  // little-endian order.
  std::vector<uint8_t> U16(uint32_t v) const {
    return big_ ? std::vector<uint8_t>{uint8_t(v >> 8), uint8_t(v)} : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8)};
  }
  // The halves swap as well as the bytes within them: 0x11223344 gives 44 33 22 11 in
  // little-endian order, because lo (44 33) goes first.
  std::vector<uint8_t> U32(uint32_t v) const {
    std::vector<uint8_t> hi = U16(v >> 16), lo = U16(v & 0xFFFF);
    std::vector<uint8_t> out = big_ ? hi : lo;
    const std::vector<uint8_t>& second = big_ ? lo : hi;
    out.insert(out.end(), second.begin(), second.end());
    return out;
  }
  Entry Short(uint16_t tag, uint32_t v) const { return {tag, 3, 1, U16(v)}; }
  Entry Long(uint16_t tag, uint32_t v) const { return {tag, 4, 1, U32(v)}; }
  Entry Byte(uint16_t tag, uint8_t v) const { return {tag, 1, 1, {v}}; }
  // The count of 2 includes the terminating zero, which TIFF counts as part of the text.
  Entry Ascii(uint16_t tag, char c) const { return {tag, 2, 2, {uint8_t(c), 0}}; }
  // Each pair takes 8 bytes, numerator first, so rationals exceed the 4-byte inline limit and
  // AppendDirectory stores them behind an offset.
  Entry Rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> values) const {
    Entry e{tag, 5, static_cast<uint32_t>(values.size()), {}};
    for (auto& v : values) {
      for (auto& part : {U32(v.first), U32(v.second)}) e.value.insert(e.value.end(), part.begin(), part.end());
    }
    return e;
  }

  // "Exif\0\0" + TIFF header + directories.
  std::vector<uint8_t> Build(const std::vector<Entry>& exif, const std::vector<Entry>& gps) const {
    // TIFF offsets count from the byte order mark, so this part is built on its own and the six
    // signature bytes go in front afterwards. Appending to the segment directly would shift the
    // offsets by 6.
    std::vector<uint8_t> tiff = big_ ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    Append(tiff, U16(42));
    Append(tiff, U32(0));  // patched below
    std::vector<Entry> ifd0;
    // Sub-directories are written before IFD0 because their start offsets are the values of its
    // entries. With a single LONG in exif and no gps, the EXIF directory starts at 8 and takes 2 +
    // 12 + 4 = 18 bytes, so IFD0 starts at 26.
    if (!exif.empty()) ifd0.push_back(Long(34665, AppendDirectory(tiff, exif)));
    if (!gps.empty()) ifd0.push_back(Long(34853, AppendDirectory(tiff, gps)));
    uint32_t first = AppendDirectory(tiff, ifd0);
    std::vector<uint8_t> offset = U32(first);
    std::copy(offset.begin(), offset.end(), tiff.begin() + 4);
    std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
    Append(segment, tiff);
    return segment;
  }

 private:
  static void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
    out.insert(out.end(), more.begin(), more.end());
  }

  // Writes one directory at the end of tiff and returns its offset: a 2-byte count, 12 bytes per
  // entry, a 4-byte link to the next directory, then the values too long for their entry.
  uint32_t AppendDirectory(std::vector<uint8_t>& tiff, const std::vector<Entry>& entries) const {
    uint32_t start = static_cast<uint32_t>(tiff.size());
    // Start of the value area, needed before that area exists. Two entries at start 8 give 8 + 2 +
    // 24 + 4 = 38; if the first value has 8 bytes, the second lies at 46.
    uint32_t data = start + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint8_t> blobs;
    Append(tiff, U16(static_cast<uint32_t>(entries.size())));
    for (const Entry& e : entries) {
      Append(tiff, U16(e.tag));
      Append(tiff, U16(e.format));
      Append(tiff, U32(e.count));
      if (e.value.size() <= 4) {
        // Short values are left-aligned in the 4-byte field in both byte orders, so the padding
        // goes behind them: a big-endian SHORT 2 becomes 00 02 00 00.
        std::vector<uint8_t> inline_value = e.value;
        inline_value.resize(4, 0);
        Append(tiff, inline_value);
      } else {
        Append(tiff, U32(data + static_cast<uint32_t>(blobs.size())));
        Append(blobs, e.value);
      }
    }
    Append(tiff, U32(0));
    Append(tiff, blobs);
    return start;
  }

  bool big_;
};

// A grey JPEG of the given size with the APP1 segments inserted after SOI.
std::string MakeJpeg(const TempFolder& folder, int width, int height, const std::vector<std::vector<uint8_t>>& app1) {
  BitmapRGBI bitmap;
  bitmap.Allocate(width, height, 8);
  for (int i = 0; i < width * height; ++i) bitmap.pixels[i] = static_cast<uint8_t>(i * 7);
  // The name is fixed, so a second call with the same folder replaces the file. Load one picture
  // before making the next.
  std::string path = folder / "photo.jpg";
  EXPECT_EQ(bitmap.SaveJpeg(path.c_str(), 100), 1);
  std::string bytes = ReadFileBytes(path);
  std::string segments;
  for (const auto& s : app1) {
    // A JPEG segment length counts its own two bytes and is big-endian whatever the EXIF order. A
    // block of 300 bytes gives 302, stored as 01 2E. The sum must fit 16 bits, so a block can have
    // at most 65533 bytes.
    size_t length = s.size() + 2;
    segments += std::string("\xff\xe1", 2) + char(length >> 8) + char(length & 0xFF);
    segments.append(s.begin(), s.end());
  }
  bytes.insert(2, segments);
  WriteFileBytes(path, bytes);
  return path;
}

// info holds the focal length in pixels, then latitude, longitude and altitude.
struct PhotoResult {
  int ok;
  double info[4];
};

PhotoResult LoadInfo(const std::string& path) {
  BitmapRGBI bitmap;
  // The fill of -1 shows whether LoadJpeg wrote a number, so a 0 is its answer for an unknown
  // value and not a leftover.
  PhotoResult r{0, {-1, -1, -1, -1}};
  r.ok = bitmap.LoadJpeg(path.c_str(), 0, r.info);
  return r;
}

// The parameter is the bigEndian flag of ExifBuilder.
class ExifFocal : public ::testing::TestWithParam<bool> {};

// Width is stored as LONG and height as SHORT, as EXIF allows either. For the second picture the
// factor is 150 / 3000, which turns 850.394 px into 42.520 px.
TEST_P(ExifFocal, FocalPlaneResolutionFollowsDecodedSize) {
  ExifBuilder x(GetParam());
  auto exif = x.Build({x.Rationals(37386, {{54, 10}}), x.Long(40962, 3000), x.Short(40963, 2000),
                       x.Rationals(41486, {{4000, 1}}), x.Rationals(41487, {{4000, 1}}), x.Short(41488, 2)},
                      {});
  TempFolder folder;
  PhotoResult full = LoadInfo(MakeJpeg(folder, 300, 200, {exif}));
  ASSERT_EQ(full.ok, 1);
  EXPECT_NEAR(full.info[0], 85.039, 1e-3);  // 4000 x 5.4 / 25.4 at a tenth of the EXIF size
  PhotoResult half = LoadInfo(MakeJpeg(folder, 150, 100, {exif}));
  EXPECT_NEAR(half.info[0], 42.520, 1e-3);
  EXPECT_EQ(full.info[1], 0);  // no GPS directory: no position
}

// An equivalent focal length refers to a frame 36 mm wide: 28 x 400 / 36 = 311.111 px. Resolution
// unit 1 means no absolute unit, so 4000 cannot become pixels per millimetre and the focal length
// is reported as 0.
TEST_P(ExifFocal, ThirtyFiveMillimetreEquivalentAndUnusableUnit) {
  ExifBuilder x(GetParam());
  TempFolder folder;
  auto equivalent = x.Build({x.Short(41989, 28), x.Long(40962, 4000), x.Long(40963, 3000)}, {});
  EXPECT_NEAR(LoadInfo(MakeJpeg(folder, 400, 300, {equivalent})).info[0], 311.111, 1e-3);
  auto noUnit = x.Build({x.Rationals(37386, {{54, 10}}), x.Long(40962, 3000), x.Long(40963, 2000),
                         x.Rationals(41486, {{4000, 1}}), x.Rationals(41487, {{4000, 1}}), x.Short(41488, 1)},
                        {});
  EXPECT_EQ(LoadInfo(MakeJpeg(folder, 300, 200, {noUnit})).info[0], 0);
  // Focal length and sensor width give the equivalent when the tag is absent:
  // 3000 px at 4000 px per 25.4 mm is 19.05 mm wide, so 5.4 mm -> 10 mm.
  auto derived = x.Build({x.Rationals(37386, {{54, 10}}), x.Long(40962, 3000), x.Long(40963, 2000),
                          x.Rationals(41486, {{4000, 1}}), x.Short(41488, 2)},
                         {});
  // Unrounded, the equivalent is 5.4 x 36 / 19.05 = 10.205 mm, or 85.04 px. The expected 83.33 px
  // needs it cut to whole millimetres.
  EXPECT_NEAR(LoadInfo(MakeJpeg(folder, 300, 200, {derived})).info[0], 10.0 * 300 / 36, 1e-3);
}

// Positions are degrees, minutes and seconds: 10 + 15 / 60 + 36 / 3600 = 10.26. S and W negate
// them, and altitude reference 1 means below sea level. An unknown latitude letter gives 0 rather
// than a guessed sign.
TEST_P(ExifFocal, GpsHemispheresAndAltitudeReference) {
  ExifBuilder x(GetParam());
  TempFolder folder;
  auto gps = [&](char lat, char lon, uint8_t altRef) {
    return x.Build({}, {x.Ascii(1, lat), x.Rationals(2, {{0, 1}, {30, 1}, {0, 1}}), x.Ascii(3, lon),
                        x.Rationals(4, {{10, 1}, {15, 1}, {36, 1}}), x.Byte(5, altRef), x.Rationals(6, {{120, 1}})});
  };
  PhotoResult north = LoadInfo(MakeJpeg(folder, 16, 16, {gps('N', 'E', 0)}));
  EXPECT_NEAR(north.info[1], 0.5, 1e-12);
  EXPECT_NEAR(north.info[2], 10.26, 1e-12);
  EXPECT_EQ(north.info[3], 120);
  PhotoResult south = LoadInfo(MakeJpeg(folder, 16, 16, {gps('S', 'W', 1)}));
  EXPECT_NEAR(south.info[1], -0.5, 1e-12);
  EXPECT_NEAR(south.info[2], -10.26, 1e-12);
  EXPECT_EQ(south.info[3], -120);
  PhotoResult unknown = LoadInfo(MakeJpeg(folder, 16, 16, {gps('?', 'E', 0)}));
  EXPECT_EQ(unknown.info[1], 0);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ExifFocal, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "MM" : "II"; });

TEST(ExifSegments, XmpChangesNothingAndASecondBlockOverwritesTheSize) {
  ExifBuilder x(false);
  TempFolder folder;
  std::string xmp = "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>";
  std::vector<uint8_t> xmpSegment(xmp.begin(), xmp.end());
  EXPECT_EQ(LoadInfo(MakeJpeg(folder, 30, 20, {xmpSegment})).info[0], 0);

  auto focal = x.Build({x.Rationals(37386, {{54, 10}}), x.Long(40962, 3000), x.Long(40963, 2000),
                        x.Rationals(41486, {{4000, 1}}), x.Rationals(41487, {{4000, 1}}), x.Short(41488, 2)},
                       {});
  // This block has to come second to replace the size: 850.394 x 300 / 1500 = 170.079 px, whereas
  // the first block's width of 3000 would give 85.039 px.
  auto sizeOnly = x.Build({x.Long(40962, 1500), x.Long(40963, 1000)}, {});
  // The focal values (850.39 px at 3000 x 2000) stay; the size becomes 1500 x 1000.
  EXPECT_NEAR(LoadInfo(MakeJpeg(folder, 300, 200, {focal, sizeOnly, xmpSegment})).info[0], 170.079, 1e-3);
}

TEST(ExifSegments, CraftedBlocksStayInsideTheSegment) {
  ExifBuilder x(false);
  // The reader writes through pointers to these, and -1 marks what it left alone.
  double fx = -1, fy = -1;
  int w = -1, h = -1;
  ExifGpsRecord gps;
  // Too short, wrong signature, wrong magic number: nothing changes.
  const std::vector<std::vector<uint8_t>> refused = {
      {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'},
      {'E', 'x', 'i', 'f', 1, 0, 'I', 'I', 42, 0, 8, 0, 0, 0},
      {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 43, 0, 8, 0, 0, 0},
      {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0},
  };
  for (const auto& block : refused) {
    ReadExifFocalAndGps(block.data(), static_cast<int64_t>(block.size()), &fx, &fy, &w, &h, &gps);
    EXPECT_EQ(w, -1);
  }
  // A directory whose next pointer is itself, and entries pointing far away.
  std::vector<uint8_t> loop = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
  auto add = [&](const std::vector<uint8_t>& bytes) { loop.insert(loop.end(), bytes.begin(), bytes.end()); };
  add(x.U16(40962)), add(x.U16(4)), add(x.U32(1)), add(x.U32(640));
  // As a signed 32-bit number this offset is -16, which a plain comparison with the end of the
  // data would let through.
  add(x.U16(37386)), add(x.U16(5)), add(x.U32(1)), add(x.U32(0xFFFFFFF0));  // value far outside
  add(x.U16(34665)), add(x.U16(4)), add(x.U32(1)), add(x.U32(8));           // itself as sub-directory
  add(x.U32(8));                                                             // next: itself again
  // That the call returns is part of the check, since following either self-link without a limit
  // would not end.
  ReadExifFocalAndGps(loop.data(), static_cast<int64_t>(loop.size()), &fx, &fy, &w, &h, &gps);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(fx, -1);
  // A value-less double as the last entry, the data ending right after it.
  std::vector<uint8_t> empty = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
  for (const auto& bytes : {x.U16(37386), x.U16(12), x.U32(0), x.U32(0)}) empty.insert(empty.end(), bytes.begin(), bytes.end());
  // Reset to tell acceptance from refusal: an accepted block without a size entry sets the width
  // to 0, while fx keeps its -1.
  w = -1;
  const std::vector<uint8_t> exact(empty);  // no spare capacity, so ASan sees an overread
  ReadExifFocalAndGps(exact.data(), static_cast<int64_t>(exact.size()), &fx, &fy, &w, &h, &gps);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(fx, -1);
  // Every truncation of a good block is read without leaving it.
  auto good = x.Build({x.Rationals(37386, {{54, 10}}), x.Long(40962, 3000)},
                      {x.Ascii(1, 'N'), x.Rationals(2, {{1, 1}, {2, 1}, {3, 1}}), x.Ascii(3, 'E')});
  // At n = 0 the vector is empty and its data() may be null. The last round passes the whole
  // block, hence the width of 3000 afterwards.
  for (size_t n = 0; n <= good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + n);  // exact size, so ASan sees overreads
    ReadExifFocalAndGps(cut.data(), static_cast<int64_t>(n), &fx, &fy, &w, &h, &gps);
  }
  EXPECT_EQ(w, 3000);
}

// Depth 8 gives one byte per pixel, 24 gives three, and 0 stops after the header without
// allocating pixels. The info pointer may be null.
TEST(LoadJpeg, DepthsHeaderOnlyAndFailures) {
  TempFolder folder;
  std::string path = MakeJpeg(folder, 8, 4, {});
  BitmapRGBI grey;
  ASSERT_EQ(grey.LoadJpeg(path.c_str(), 8, nullptr), 1);
  BitmapRGBI colour;
  ASSERT_EQ(colour.LoadJpeg(path.c_str(), 24, nullptr), 1);
  // The loop reads 8 x 4 = 32 pixels, so a wrong size has to end the test first.
  ASSERT_EQ(colour.width, 8);
  ASSERT_EQ(colour.height, 4);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(colour.pixels[3 * i], grey.pixels[i]);
    EXPECT_EQ(colour.pixels[3 * i + 2], grey.pixels[i]);
  }
  BitmapRGBI header;
  ASSERT_EQ(header.LoadJpeg(path.c_str(), 0, nullptr), 1);
  EXPECT_EQ(header.width, 8);
  EXPECT_EQ(header.bits, 0);
  EXPECT_EQ(header.pixels, nullptr);

  EXPECT_EQ(header.LoadJpeg((folder / "missing.jpg").c_str(), 24, nullptr), 0);
  WriteFileBytes(folder / "empty.jpg", "");
  EXPECT_EQ(header.LoadJpeg((folder / "empty.jpg").c_str(), 24, nullptr), 0);
  WriteFileBytes(folder / "text.jpg", "not a photograph at all");
  EXPECT_EQ(header.LoadJpeg((folder / "text.jpg").c_str(), 24, nullptr), 0);
}

// Half the file still contains the header, so the size is right. libjpeg reports a premature end
// as a warning and fills in the rest, so the load counts as a success.
TEST(LoadJpeg, TruncatedFileDecodesToItsEndWithAWarning) {
  TempFolder folder;
  BitmapRGBI source;
  source.Allocate(64, 64, 24);
  for (int i = 0; i < 64 * 64 * 3; ++i) source.pixels[i] = static_cast<uint8_t>(i * 13);
  std::string path = folder / "cut.jpg";
  ASSERT_EQ(source.SaveJpeg(path.c_str(), 100), 1);
  std::string bytes = ReadFileBytes(path);
  WriteFileBytes(path, bytes.substr(0, bytes.size() / 2));
  BitmapRGBI b;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(b.LoadJpeg(path.c_str(), 24, nullptr), 1);
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("WARNING: "), std::string::npos);
  EXPECT_EQ(b.width, 64);
  EXPECT_EQ(b.height, 64);
}

TEST(LoadJpeg, CmykIsRefused) {
  TempFolder folder;
  std::string path = folder / "cmyk.jpg";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  // The error manager must be in place before jpeg_create_compress, which can already report
  // through it.
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = 4;
  cinfo.image_height = 2;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  // jpeg_set_defaults derives the file's colour space from in_color_space, so that field is set
  // first and the file stays CMYK.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(16, 100);
  JSAMPROW rows[1] = {row.data()};
  while (cinfo.next_scanline < cinfo.image_height) jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // Closing flushes the stream; before that LoadJpeg could find an incomplete file.
  std::fclose(file);
  BitmapRGBI b;
  EXPECT_EQ(b.LoadJpeg(path.c_str(), 24, nullptr), 0);
}

// One flat colour survives quantisation and chroma subsampling almost unchanged, so a tolerance of
// 3 is enough. The sampled pixel 50 is row 3, column 2.
TEST(SaveJpeg, RoundTripsCloselyAndRefusesWithoutPixels) {
  TempFolder folder;
  BitmapRGBI source;
  source.Allocate(16, 8, 24);
  for (int i = 0; i < 16 * 8; ++i) {
    source.pixels[3 * i] = 200;
    source.pixels[3 * i + 1] = 40;
    source.pixels[3 * i + 2] = 90;
  }
  std::string path = folder / "out.jpg";
  ASSERT_EQ(source.SaveJpeg(path.c_str(), 100), 1);
  BitmapRGBI back;
  ASSERT_EQ(back.LoadJpeg(path.c_str(), 24, nullptr), 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back.pixels[3 * 50 + k], source.pixels[3 * 50 + k], 3);
  BitmapRGBI empty;
  EXPECT_EQ(empty.SaveJpeg((folder / "none.jpg").c_str(), 100), 0);
  EXPECT_EQ(source.SaveJpeg("/nonexistent/x.jpg", 100), 0);
}

TEST(LoadJpeg, RealPhotographWithExif) {
  std::string path = std::string(MAROVANE_TESTDATA) + "/opencv/leuvenA.jpg";
  if (!FileExists(path)) GTEST_SKIP() << "no test photographs at " << path;
  BitmapRGBI b;
  double info[4] = {0, 0, 0, 0};
  ASSERT_EQ(b.LoadJpeg(path.c_str(), 24, info), 1);
  EXPECT_EQ(b.width, 751);
  EXPECT_EQ(b.height, 563);
  // 4.2 mm lens, 29 mm equivalent: about 600 px at this size.
  EXPECT_GT(info[0], 400);
  EXPECT_LT(info[0], 900);
  EXPECT_NE(info[1], 0);
  EXPECT_NE(info[2], 0);
}

}  // namespace

namespace {

TEST(LoadJpeg, ThreadsReadAtOnceWithTheirOwnBuffers) {
  std::string path = std::string(MAROVANE_TESTDATA) + "/opencv/leuvenA.jpg";
  if (!FileExists(path)) GTEST_SKIP() << "no test photographs";
  BitmapRGBI reference;
  double referenceInfo[4];
  ASSERT_EQ(reference.LoadJpeg(path.c_str(), 8, referenceInfo), 1);
  std::vector<std::thread> threads;
  // These are ints because vector<bool> packs flags together, and threads writing neighbouring
  // flags would race.
  std::vector<int> same(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      BitmapRGBI b;
      double info[4];
      // The order of the && terms matters: the pixels are compared only after a successful load.
      // At depth 8 the picture has 751 x 563 bytes.
      same[i] = b.LoadJpeg(path.c_str(), 8, info) && info[0] == referenceInfo[0] && info[1] == referenceInfo[1] &&
                std::memcmp(b.pixels, reference.pixels, 751 * 563) == 0;
    });
  }
  // The threads use reference and same by address, so they have to end before same is read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(same, std::vector<int>(4, 1));
}

TEST(LoadJpeg, PhonePhotographHeaderGivesFocalAndPosition) {
  std::string path = std::string(MAROVANE_TESTDATA) + "/forensics/pic1/IMG_20200827_231612.jpg";
  if (!FileExists(path)) GTEST_SKIP() << "no test photographs";
  BitmapRGBI b;
  double info[4] = {0, 0, 0, 0};
  ASSERT_EQ(b.LoadJpeg(path.c_str(), 0, info), 1);
  EXPECT_EQ(b.pixels, nullptr);
  EXPECT_EQ(b.width, 4000);
  // The camera stores a 35 mm equivalent of 0 and no focal-plane resolution,
  // so the focal length stays unknown.
  EXPECT_EQ(info[0], 0);
  EXPECT_NEAR(info[1], -15.8356, 1e-4);  // south
  EXPECT_NEAR(info[2], -48.0158, 1e-4);  // west
  EXPECT_NEAR(info[3], 1133.4, 0.1);
}

}  // namespace
