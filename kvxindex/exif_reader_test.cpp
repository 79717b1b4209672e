/*
 * Checks the Exif reader end to end: small JPEGs are built in memory from Ifd descriptions,
 * written to a temporary folder and read, and ImageInfo and the captured error stream are compared
 * with the expected values. The reader keeps its record, the Exif section and the silencing switch
 * for the whole process, so expectations refer to the latest read, and tests that flip the switch
 * set it back. Damage is tested at two levels: files that are refused and must leave a zero
 * record, and bad tags or directories, after which the read still succeeds. The last test covers
 * parseExifDateTime alone.
 */
#include "kvxindex/exif_reader.h"

#include "kvxindex/exif_date_time.h"

#include "kvxindex/test_jpeg.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace testjpeg;

// Fixture for the tests that read a file. gtest makes a new one per test, so each has its own
// temporary folder, deleted at the end; ImageInfo is not part of it and carries over from one test
// to the next.
class ExifReader : public ::testing::Test {
 protected:
  // Writes the bytes to a file, reads it, and keeps the error stream.
  bool read(const std::string& bytes, const std::string& name = "a.jpg") {
    // Kept for the checks, because messages quote the path and ImageInfo.fileName must equal it.
    path_ = dir_.filePath(QString::fromStdString(name)).toStdString();
    writeFile(path_, bytes);
    return readPath(path_);
  }
  bool readPath(const std::string& path) {
    // The capture covers the call alone, and each read replaces the text of the one before, so
    // errors_ has to be checked before reading again.
    testing::internal::CaptureStderr();
    const bool ok = readExifFile(path.c_str());
    errors_ = testing::internal::GetCapturedStderr();
    return ok;
  }
  static bool recordIsZero() {
    // memcmp sees padding as well as fields. A static object starts with both zero, so one byte
    // left behind anywhere in ImageInfo makes this false.
    static const ImageInfoRecord zero{};
    return std::memcmp(&ImageInfo, &zero, sizeof zero) == 0;
  }

  QTemporaryDir dir_;
  std::string path_;
  std::string errors_;
};

// A camera's directory tree, shared by several tests. The make has to stay first in the root,
// because CorruptedBytesAnywhereAreSurvived replaces entries[0] by another make. The exposure tags
// sit behind the Exif link 0x8769, so reading them also proves that the link is followed.
Ifd cameraIfd() {
  auto exif = std::make_shared<Ifd>();
  exif->entries = {shorts(0x8827, {2}),           // ISO 2: an old camera's 100 / 200 scale
                   text(0x9003, "2010:01:02 03:04:05"),
                   rationals(0x920A, {42, 10}),   // 4.2 mm
                   rationals(0x829A, {1, 125}),
                   shorts(0x9207, {5}),
                   shorts(0x9209, {1})};
  Ifd root;
  root.entries = {text(0x010F, "Maker"), text(0x0110, "Model X"), shorts(0x0112, {6}), link(0x8769, exif)};
  return root;
}

// The same tree is written in Intel and in Motorola order, so a value taken in the wrong byte
// order fails in one of the two passes.
TEST_F(ExifReader, ReadsTheSameFieldsInBothByteOrders) {
  for (bool motorola : {false, true}) {
    ASSERT_TRUE(read(jpegWithExif(cameraIfd(), motorola, 751, 563))) << errors_;
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(ImageInfo.width, 751u);
    EXPECT_EQ(ImageInfo.height, 563u);
    EXPECT_EQ(ImageInfo.isColor, 1);
    EXPECT_EQ(ImageInfo.process, 0xC0);
    EXPECT_STREQ(ImageInfo.cameraMake, "Maker");
    EXPECT_STREQ(ImageInfo.cameraModel, "Model X");
    EXPECT_STREQ(ImageInfo.dateTime, "2010:01:02 03:04:05");
    EXPECT_EQ(ImageInfo.orientation, 6);
    EXPECT_FLOAT_EQ(ImageInfo.focalLength, 4.2f);
    EXPECT_FLOAT_EQ(ImageInfo.exposureTime, 0.008f);
    // The stored 2 counts in steps of 200 here: 2 * 200 = 400.
    EXPECT_EQ(ImageInfo.isoEquivalent, 400);
    EXPECT_EQ(ImageInfo.meteringMode, 5);
    EXPECT_EQ(ImageInfo.flashUsed, 1);
    // cameraIfd has no white balance tag; -1 tells an absent tag from a stored 0.
    EXPECT_EQ(ImageInfo.whiteBalance, -1);
    EXPECT_EQ(ImageInfo.numDateTimeTags, 1);
    EXPECT_EQ(ImageInfo.gpsInfoPresent, 0);
    EXPECT_EQ(std::string(ImageInfo.fileName), path_);
    EXPECT_GT(ImageInfo.fileSize, 0u);
  }
}

// Without an Exif section the size still comes from the frame header. Flash, metering and white
// balance must be -1 and not 0, since 0 is a value these tags can hold.
TEST_F(ExifReader, JpegWithoutExifKeepsFrameAndFileFields) {
  ASSERT_TRUE(read(jpeg("", 320, 240)));
  EXPECT_EQ(ImageInfo.width, 320u);
  EXPECT_EQ(ImageInfo.height, 240u);
  EXPECT_EQ(ImageInfo.flashUsed, -1);
  EXPECT_EQ(ImageInfo.meteringMode, -1);
  EXPECT_EQ(ImageInfo.whiteBalance, -1);
  EXPECT_EQ(ImageInfo.gpsInfoPresent, 0);
  EXPECT_NE(ImageInfo.fileDateTime, 0);
}

TEST_F(ExifReader, FilesThatCannotBeReadLeaveAZeroRecordAndTheProcessGoesOn) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"text", "just some text", "Not JPEG: "},
      {"end before scan", soi() + segment(0xE0, "JFIF") + segment(0xD9, ""), "No image in jpeg!\n"},
      {"padding", soi() + std::string(17, char(0xFF)) + "\xE0", "too many padding bytes\n"},
      {"truncated section", soi() + segment(0xE0, "JFIF0123456789").substr(0, 10), "\nError : Premature end of file?\n"},
      {"no start of scan", soi() + frameSegment(10, 10), "\nError : invalid marker\n"},
      {"length below 2", soi() + std::string("\xFF\xE0\x00\x01", 4), "\nError : invalid marker\n"},
  };
  // The case without a start of scan has a 10 x 10 frame header ahead of the fault, so the zero
  // check also covers values met before the failure.
  for (const Case& c : cases) {
    EXPECT_FALSE(read(c.bytes)) << c.name;
    EXPECT_NE(errors_.find(c.message), std::string::npos) << c.name << ": " << errors_;
    EXPECT_TRUE(recordIsZero()) << c.name;
  }
}

TEST_F(ExifReader, MissingFileAndOverlongPathAreRefusedWithTheirMessages) {
  const std::string missing = dir_.filePath("none.jpg").toStdString();
  EXPECT_FALSE(readPath(missing));
  // The whole text is compared, including the line with the file name that follows a fatal
  // message.
  EXPECT_EQ(errors_, "\nError : No such file\nin file '" + missing + "'\n");
  EXPECT_TRUE(recordIsZero());

  const std::string longest = "/" + std::string(257, 'a');  // 258 characters: accepted, then not found
  EXPECT_FALSE(readPath(longest));
  EXPECT_NE(errors_.find("No such file"), std::string::npos);
  EXPECT_FALSE(readPath(longest + "a"));
  EXPECT_NE(errors_.find("filename too long"), std::string::npos);
  EXPECT_TRUE(recordIsZero());
}

// Seconds take their decimals from the denominator: 1525/100 gives 15.25, while 0/1 gives a plain
// 0. Numbers are padded to two places, hence the double blanks in the longitude. Altitude
// reference 1 means below sea level, so 1234/10 becomes -123.40m.
TEST_F(ExifReader, GpsTextsFollowTheDenominators) {
  auto gps = std::make_shared<Ifd>();
  gps->entries = {text(1, "N"), rationals(2, {45, 1, 30, 1, 1525, 100}), text(3, "W"),
                  rationals(4, {7, 1, 5, 1, 0, 1}), raw(5, std::string(1, '\1')), rationals(6, {1234, 10})};
  Ifd root;
  root.entries = {link(0x8825, gps)};
  for (bool motorola : {false, true}) {
    ASSERT_TRUE(read(jpegWithExif(root, motorola)));
    EXPECT_EQ(ImageInfo.gpsInfoPresent, 1);
    EXPECT_STREQ(ImageInfo.gpsLat, "N 45d 30m 15.25s");
    EXPECT_STREQ(ImageInfo.gpsLong, "W  7d  5m  0s");
    EXPECT_STREQ(ImageInfo.gpsAlt, "-123.40m");
  }

  // root holds the same Ifd through a shared pointer, so changing gps changes the next file built
  // from root. A reference without its numbers gives the letter and a question mark.
  gps->entries = {text(1, "S"), text(3, "W")};
  ASSERT_TRUE(read(jpegWithExif(root, false)));
  EXPECT_STREQ(ImageInfo.gpsLat, "S ?");
  EXPECT_STREQ(ImageInfo.gpsLong, "W ?");

  // An empty GPS directory still counts as present, because the link to it exists. Latitude and
  // longitude then show placeholders; the altitude stays empty.
  gps->entries.clear();
  ASSERT_TRUE(read(jpegWithExif(root, false)));
  EXPECT_EQ(ImageInfo.gpsInfoPresent, 1);
  EXPECT_STREQ(ImageInfo.gpsLat, "? ?");
  EXPECT_STREQ(ImageInfo.gpsAlt, "");

  // Huge values and a single component stay inside the fields.
  gps->entries = {text(1, "N"), rationals(2, {2147483647, 1, 2147483647, 1, 2147483647, 1000000}),
                  {4, Rational, {9, 1}, {}, {}, false, -1, -1}};
  ASSERT_TRUE(read(jpegWithExif(root, true)));
  // Written out in full, N 2147483647d 2147483647m 2147.483647s takes 38 characters, more than the
  // 31 bytes of the field.
  EXPECT_LT(std::strlen(ImageInfo.gpsLat), sizeof ImageInfo.gpsLat);
  EXPECT_EQ(std::string(ImageInfo.gpsLong).substr(0, 5), "?  9d");
}

TEST_F(ExifReader, NestedDirectoriesAreReadFiveDeep) {
  // A chain of Exif sub-directories: level 4 is read, level 5 refused.
  auto chain = [](int depth) {
    // Only the leaf holds a focal length, so that field tells whether the deepest directory was
    // reached.
    auto leaf = std::make_shared<Ifd>();
    leaf->entries = {rationals(0x920A, {50, 1})};
    std::shared_ptr<Ifd> top = leaf;
    // depth counts the leaf: chain(5) wraps it four times and puts it at level 4, chain(6) puts it
    // at level 5.
    for (int i = 1; i < depth; ++i) {
      auto parent = std::make_shared<Ifd>();
      parent->entries = {link(0x8769, top)};
      top = parent;
    }
    return top;
  };
  ASSERT_TRUE(read(jpegWithExif(*chain(5), false)));
  EXPECT_FLOAT_EQ(ImageInfo.focalLength, 50);
  EXPECT_EQ(errors_, "");
  ASSERT_TRUE(read(jpegWithExif(*chain(6), false)));
  EXPECT_EQ(ImageInfo.focalLength, 0);
  EXPECT_NE(errors_.find("Nonfatal Error : '" + path_ + "' Maximum directory nesting exceeded (corrupt exif header)"),
            std::string::npos);
}

// The thumbnail tags stand in the second directory, reached through the next link of the first.
// The stated length of 100000 is far more than the block holds after offset 60.
TEST_F(ExifReader, LinkedDirectoryCarriesTheThumbnail) {
  Ifd root;
  root.entries = {text(0x010F, "Maker")};
  root.next = std::make_shared<Ifd>();
  root.next->entries = {longs(0x0201, {60}), longs(0x0202, {100000})};
  ASSERT_TRUE(read(jpegWithExif(root, true)));
  EXPECT_EQ(ImageInfo.thumbnailOffset, 60u);
  // Cut to the block's end.
  EXPECT_LT(ImageInfo.thumbnailSize, 100u);
  EXPECT_GT(ImageInfo.thumbnailSize, 0u);
  // removeExifThumbnail needs this offset to find the length value. 0 cannot be a real place, as
  // the TIFF header sits there.
  EXPECT_NE(ImageInfo.thumbnailSizeOffset, 0);
}

// The last two fields of an Entry override the component count and the value pointer, and -1
// leaves them alone. In the wrapping case 0xFFFFFFF0 + 64 is 48 in 32 bits, which would look like
// a place inside the block.
TEST_F(ExifReader, CraftedOffsetsAndCountsAreReportedNeverFollowed) {
  struct Case {
    const char* name;
    Entry entry;
    const char* message;
  } cases[] = {
      {"value pointer past the block", {0x010F, Ascii, {}, "abcdefgh", {}, false, -1, 4000}, "Illegal value pointer for tag 010f"},
      {"value pointer that wraps in 32 bits", {0x010F, Ascii, {}, "abcdefgh", {}, false, 64, 0xFFFFFFF0}, "Illegal value pointer for tag 010f"},
      {"too many components", {0x010F, Ascii, {}, "ab", {}, false, 70000, -1}, "Illegal number of components 70000 for tag 010f"},
      {"format 13", {0x010F, 13, {}, "ab", {}, false, -1, -1}, "Illegal number format 13 for tag 010f"},
      {"exif link past the block", {0x8769, Long, {5000}, {}, {}, false, -1, -1}, "Illegal exif or interop ofset directory link"},
      {"gps link past the block", {0x8825, Long, {5000}, {}, {}, false, -1, -1}, "Illegal GPS directory link"},
      {"orientation 9", shorts(0x0112, {9}), "Undefined rotation value 9"},
      {"orientation as text", text(0x0112, "6"), "Illegal format code 2"},
  };
  for (const Case& c : cases) {
    Ifd root;
    // The bad entry is the only one, so make and orientation stay empty unless the reader took its
    // value.
    root.entries = {c.entry};
    ASSERT_TRUE(read(jpegWithExif(root, false))) << c.name;
    EXPECT_NE(errors_.find(c.message), std::string::npos) << c.name << ": " << errors_;
    EXPECT_STREQ(ImageInfo.cameraMake, "") << c.name;
    EXPECT_EQ(ImageInfo.orientation, 0) << c.name;
  }
}

TEST_F(ExifReader, DirectoryCountsAndLinksOutsideTheBlock) {
  Ifd root;
  root.entries = {text(0x010F, "M")};
  // 65535 entries of 12 bytes would need 786420 bytes, far more than the block has.
  root.countOverride = 0xFFFF;
  ASSERT_TRUE(read(jpegWithExif(root, false)));
  EXPECT_NE(errors_.find("Illegally sized exif subdirectory (65535 entries)"), std::string::npos);

  Ifd near;
  near.entries = {text(0x010F, "M")};
  // Header 8, count 2, one entry 12 and link 4 make 26, the block's end, since the text M fits
  // inside its entry. The link thus points to 45.
  near.nextOverride = 8 + 2 + 12 + 4 + 19;  // 19 bytes past the block's end: silent
  ASSERT_TRUE(read(jpegWithExif(near, false)));
  EXPECT_EQ(errors_, "");
  EXPECT_STREQ(ImageInfo.cameraMake, "M");
  near.nextOverride = 100000;
  ASSERT_TRUE(read(jpegWithExif(near, false)));
  EXPECT_NE(errors_.find("Illegal subdirectory link"), std::string::npos);

  // A directory that links to itself is read once.
  Ifd loop;
  loop.entries = {text(0x010F, "Loop")};
  // Offset 8 is this first directory itself, right behind the TIFF header.
  loop.nextOverride = 8;
  ASSERT_TRUE(read(jpegWithExif(loop, true)));
  EXPECT_STREQ(ImageInfo.cameraMake, "Loop");
}

TEST_F(ExifReader, CanonMakerNoteGivesIsoLightAndDistance) {
  auto note = std::make_shared<Ifd>();
  // Just long enough for the highest index used, 16 in the settings and 19 in the shot block.
  std::vector<int64_t> settings(17, 0), shot(20, 0);
  settings[16] = 17;  // ISO 100
  shot[7] = 4;        // light source code 4 -> 2
  shot[19] = 250;     // 2.5 m
  note->entries = {shorts(1, settings), shorts(4, shot)};
  // The layout of a maker note depends on the maker, so the same note under another make must be
  // ignored and the three fields stay 0.
  for (const char* make : {"Canon", "Nikon"}) {
    Ifd root;
    root.entries = {text(0x010F, make), makerNote(note)};
    ASSERT_TRUE(read(jpegWithExif(root, true)));
    const bool canon = std::string(make) == "Canon";
    EXPECT_EQ(ImageInfo.isoEquivalent, canon ? 100 : 0) << make;
    EXPECT_EQ(ImageInfo.lightSource, canon ? 2 : 0) << make;
    EXPECT_FLOAT_EQ(ImageInfo.distance, canon ? 2.5f : 0.0f) << make;
  }
}

TEST_F(ExifReader, DatesCommentsAndCcdWidth) {
  Ifd root;
  root.entries = {text(0x0132, "1999:01:01 00:00:00"), text(0x9003, "2010:01:02 03:04:05"),
                  text(0x9004, "2011:01:01 00:00:00"), rationals(0x920A, {74, 10}),
                  rationals(0xA20E, {2000, 1}),      shorts(0xA210, {2}),
                  longs(0xA002, {3000}),             raw(0x9286, std::string("ASCII\0\0\0hello   ", 16))};
  ASSERT_TRUE(read(jpegWithExif(root, false)));
  // Tag 0x9003, the time of the shot, wins although 0x0132 stands before it and 0x9004 after it;
  // all three are counted.
  EXPECT_STREQ(ImageInfo.dateTime, "2010:01:02 03:04:05");
  EXPECT_EQ(ImageInfo.numDateTimeTags, 3);
  // The eight-byte character code in front and the blanks behind are not part of the comment.
  EXPECT_STREQ(ImageInfo.comments, "hello");
  // 3000 pixels at 2000 per inch (unit 2) are 1.5 inches, or 38.1 mm. On 36 mm film the focal
  // length becomes 7.4 * 36 / 38.1 = 6.99, rounded to 7.
  EXPECT_FLOAT_EQ(ImageInfo.ccdWidth, 38.1f);
  EXPECT_EQ(ImageInfo.focalLength35mmEquiv, 7);

  // A comment section wins over a later UserComment; bad bytes become '?'.
  const std::string com = segment(0xFE, std::string("line\r\none\x01", 10));
  ASSERT_TRUE(read(jpeg(com + exifSegment(TiffWriter(false).build(root)))));
  EXPECT_STREQ(ImageInfo.comments, "line\none?");
  // The comment stops at section byte 2000; a CR just before it whose LF lies
  // beyond is still a line end.
  ASSERT_TRUE(read(jpeg(segment(0xFE, std::string(1997, 'a') + "\r\ntail"))));
  // Counted from 0, the two length bytes are followed by letters up to byte 1998; the CR is byte
  // 1999 and the LF byte 2000.
  EXPECT_EQ(std::string(ImageInfo.comments), std::string(1997, 'a'));

  // XPComment: at most 1998 bytes, terminated.
  Ifd xp;
  xp.entries = {raw(0x9C9C, std::string(3000, 'x'))};
  ASSERT_TRUE(read(jpegWithExif(xp, true)));
  EXPECT_EQ(std::strlen(ImageInfo.comments), 1998u);
  // Two bytes per character: 1998 / 2 = 999.
  EXPECT_EQ(ImageInfo.commentWidthChars, 999);
}

// A bad Exif header costs the Exif fields only: the read succeeds, and the frame size, 640 wide
// when jpeg() is given none, is still there. The last payload ends before the 0x2A word, which
// must give the same message as a wrong word.
TEST_F(ExifReader, BrokenExifHeadersAreIgnoredWithTheirMessage) {
  struct Case {
    std::string payload;
    const char* message;
  } cases[] = {
      {std::string("Exif\0\1", 6), "Incorrect Exif header"},
      {std::string("Exif\0\0XX\x2A\0\x08\0\0\0", 14), "Invalid Exif alignment marker."},
      {std::string("Exif\0\0II\x2B\0\x08\0\0\0", 14), "Invalid Exif start (1)"},
      {std::string("Exif\0\0II\x2A\0\x40\0\0\0", 14), "Suspicious offset of first IFD value"},
      {std::string("Exif\0\0II", 8), "Invalid Exif start (1)"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(read(jpeg(segment(0xE1, c.payload))));
    EXPECT_NE(errors_.find(c.message), std::string::npos) << c.message << ": " << errors_;
    EXPECT_EQ(ImageInfo.width, 640u);
  }
}

TEST_F(ExifReader, SilencedNonfatalErrorsPrintNothing) {
  Ifd root;
  // Orientation 9 prints a message by default, so an empty stream is due to the switch.
  root.entries = {shorts(0x0112, {9})};
  EXPECT_FALSE(exifErrorsSilenced());
  setExifErrorsSilenced(true);
  ASSERT_TRUE(read(jpegWithExif(root, false)));
  // The switch holds for the whole process and would otherwise mute the tests that run later.
  setExifErrorsSilenced(false);
  EXPECT_EQ(errors_, "");
}

TEST_F(ExifReader, ShortFrameHeaderIsNotReadPastItsEnd) {
  // The two payload bytes hold the sample precision and half of the height, so no size can be
  // taken from them; the process comes from the marker.
  ASSERT_TRUE(read(soi() + segment(0xC0, "\x08\x01") + sos()));
  EXPECT_EQ(ImageInfo.width, 0u);
  EXPECT_EQ(ImageInfo.process, 0xC0);
}

// Every byte of a full Exif block set to 0x00 and to 0xFF in turn, and the
// file cut at every length: no read may leave the block (run under ASan).
TEST_F(ExifReader, CorruptedBytesAnywhereAreSurvived) {
  auto gps = std::make_shared<Ifd>();
  gps->entries = {text(1, "N"), rationals(2, {45, 1, 30, 1, 1525, 100}), rationals(6, {1234, 10})};
  auto note = std::make_shared<Ifd>();
  note->entries = {shorts(1, std::vector<int64_t>(17, 17)), shorts(4, std::vector<int64_t>(20, 3))};
  Ifd root = cameraIfd();
  root.entries.push_back(link(0x8825, gps));
  // With this make the maker note is parsed too, so its counts and offsets are exposed to the
  // damage as well.
  root.entries[0] = text(0x010F, "Canon");
  root.entries.push_back(makerNote(note));
  root.entries.push_back(raw(0x9286, "ASCII\0\0\0note"));
  root.next = std::make_shared<Ifd>();
  root.next->entries = {longs(0x0201, {40}), longs(0x0202, {20})};
  const std::string good = jpegWithExif(root, true);
  setExifErrorsSilenced(true);
  // Starting at 2 keeps the start marker; without it the file would be turned away as no JPEG and
  // nothing behind it would be tested.
  for (size_t i = 2; i < good.size(); ++i) {
    for (char value : {char(0x00), char(0xFF)}) {
      std::string bad = good;
      bad[i] = value;
      // The result is ignored on purpose: a damaged file may be read or refused.
      read(bad);
    }
    read(good.substr(0, i));
  }
  setExifErrorsSilenced(false);
  // An intact file must still read normally after all the damaged ones, which shows that none of
  // their state lingers.
  ASSERT_TRUE(read(good));
  EXPECT_EQ(ImageInfo.isoEquivalent, 100);  // the maker note's code 17 overrides the tag
}

TEST_F(ExifReader, RealPhotographLeuvenA) {
  const std::string path = std::string(MAROVANE_TESTDATA) + "/opencv/leuvenA.jpg";
  if (!std::ifstream(path)) GTEST_SKIP() << path << " not installed";
  ASSERT_TRUE(readPath(path));
  EXPECT_EQ(ImageInfo.width, 751u);
  EXPECT_EQ(ImageInfo.height, 563u);
  EXPECT_NEAR(ImageInfo.focalLength, 4.2f, 0.05f);
  EXPECT_EQ(ImageInfo.focalLength35mmEquiv, 29);
  EXPECT_EQ(ImageInfo.gpsInfoPresent, 1);
  // Only the hemisphere letter is checked, which rules out the question mark placeholder.
  EXPECT_TRUE(ImageInfo.gpsLat[0] == 'N' || ImageInfo.gpsLat[0] == 'S');
}

TEST_F(ExifReader, ThumbnailAtTheEndIsCutOff) {
  // IFD1 points at a thumbnail appended after everything else.
  auto withThumbnail = [](bool motorola, bool shortLength, int64_t offset) {
    Ifd root;
    root.entries = {text(0x010F, "Maker")};
    root.next = std::make_shared<Ifd>();
    auto length = shortLength ? shorts(0x0202, {16}) : longs(0x0202, {16});
    // The file is built twice. The first pass, with offset 0, only measures the block; the second
    // stores that size as the offset and keeps the same length, because the offset takes four
    // bytes either way. The 16 bytes appended below then start exactly at end. A non-negative
    // offset argument points the tag elsewhere.
    root.next->entries = {longs(0x0201, {0}), length};
    const size_t end = TiffWriter(motorola).build(root).size();
    root.next->entries[0].numbers = {offset < 0 ? int64_t(end) : offset};
    std::vector<uint8_t> tiff = TiffWriter(motorola).build(root);
    tiff.insert(tiff.end(), 16, 0xAB);
    return std::make_pair(jpeg(exifSegment(tiff)), end);
  };
  for (bool motorola : {false, true}) {
    const auto file = withThumbnail(motorola, false, -1);
    ASSERT_TRUE(read(file.first));
    // Offsets count from the TIFF block, which starts after two length bytes and the six-byte Exif
    // signature.
    const size_t lengthValue = 8 + size_t(ImageInfo.thumbnailSizeOffset);
    ASSERT_EQ(exifSectionBytes().size(), 8 + file.second + 16);
    // The length 16 is 10 00 00 00 in Intel and 00 00 00 10 in Motorola order, so the nonzero byte
    // comes first or last. This check has to precede removeExifThumbnail, which clears it.
    EXPECT_NE(exifSectionBytes()[lengthValue + (motorola ? 3 : 0)], 0);
    // What is kept is the block up to the thumbnail plus the 8 bytes in front of it.
    EXPECT_EQ(removeExifThumbnail(), int(file.second) + 8);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(exifSectionBytes()[lengthValue + k], 0) << motorola;
  }

  struct Case {
    const char* name;
    std::string file;
    const char* message;
  } refused[] = {
      {"no thumbnail", jpegWithExif(cameraIfd(), false), nullptr},
      {"no Exif block", jpeg(""), nullptr},
      {"length not a long", withThumbnail(false, true, -1).first, "Can't remove thumbnail"},
      {"not at the end", withThumbnail(true, false, 8).first, "Thumbnail is not at end of header, can't chop it off"},
  };
  // A null message marks the files with nothing to cut, which must stay silent. The other two have
  // a thumbnail that cannot be cut and must say so.
  for (const Case& c : refused) {
    ASSERT_TRUE(read(c.file)) << c.name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(removeExifThumbnail(), 0) << c.name;
    const std::string errors = testing::internal::GetCapturedStderr();
    if (c.message)
      EXPECT_NE(errors.find(std::string("Nonfatal Error : '") + path_ + "' " + c.message), std::string::npos) << c.name;
    else
      EXPECT_EQ(errors, "") << c.name;
  }
}

TEST(ExifDateTime, DateAndTimePartsAreParsedApart) {
  struct Case {
    const char* text;
    QDate date;
    QTime time;
  } cases[] = {
      {"2024:05:17 13:45:02", QDate(2024, 5, 17), QTime(13, 45, 2)},
      // A valid date with no valid time: the date-time keeps midnight.
      {"2024:05:17", QDate(2024, 5, 17), QTime(0, 0)},
      {"2024-05-17 13:45:02", QDate(), QTime(13, 45, 2)},
      {" 13:45:02", QDate(), QTime(13, 45, 2)},
      {"2024:05:17  13:45:02", QDate(2024, 5, 17), QTime(0, 0)},
      {"", QDate(), QTime()},
  };
  for (const Case& c : cases) {
    // Unlike any expected result, so a date or time left untouched would be noticed.
    QDateTime value(QDate(2000, 1, 1), QTime(1, 2, 3));
    parseExifDateTime(QString::fromLatin1(c.text), &value);
    // Compared apart, because one part may be invalid while the other holds: with dashes in the
    // date, 13:45:02 is still kept. Two blanks between the parts spoil the time, which becomes
    // midnight.
    EXPECT_EQ(value.date(), c.date) << c.text;
    EXPECT_EQ(value.time(), c.time) << c.text;
  }
}

}  // namespace
