/*
 * Checks the feature tables and their binary and text files by writing temporary files, reading
 * them back and comparing bytes, return values and cell contents. FillFeatures derives each cell
 * from its row and column, so a misplaced row shows up as a wrong number. FeatureFile builds files
 * by hand, including ones the writer would not produce, and the RefusedFeatureFile suite runs
 * those in kRefused through the four binary readers. Expected sizes follow from the layout: 20
 * header bytes, 4 per location value, 128 per descriptor and 4 for the end mark.
 */
#include "marovane/features/detection/feature_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

// n features with recognisable locations (row i: 10 i + column) and
// descriptors (row i, column j: i + j).
void FillFeatures(FeatureData& f, int n, int locDim = 5) {
  ASSERT_TRUE(f.Resize(n, locDim, 128));
  for (int i = 0; i < n; ++i) {
    for (int c = 0; c < locDim; ++c) (*f.locations)[i][c] = 10.0f * i + c;
    // The cast wraps above 255: row 499, column 127 holds 626 - 512 = 114.
    for (int j = 0; j < 128; ++j) (*f.descriptors)[i][j] = static_cast<uint8_t>(i + j);
  }
}

// Raw bytes in machine order, as the header stores them: 2 becomes 02 00 00 00.
std::string Int32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A header followed by body bytes.
std::string FeatureFile(const char* magic, const char* version, int npoint, int locdim, int desdim,
                        const std::string& body) {
  return std::string(magic, 4) + std::string(version, 4) + Int32(npoint) + Int32(locdim) + Int32(desdim) + body;
}

TEST(FeatureFile, TwoFeaturesRoundTripByteForByte) {
  TempFolder folder;
  FeatureData f;
  FillFeatures(f, 2);
  std::string path = folder / "a.sift";
  ASSERT_EQ(f.WriteSIFTB(path.c_str()), 0);
  std::string bytes = ReadFileBytes(path);
  // 20 header bytes + 2 * 5 * 4 location bytes + 2 * 128 descriptor bytes + 4 = 320, which puts
  // the end mark at 316.
  ASSERT_EQ(bytes.size(), 320u);
  EXPECT_EQ(bytes.substr(0, 8), "SIFTV4.0");
  // The literal is split because E is a hex digit and would otherwise be taken into the \xff
  // escape.
  EXPECT_EQ(bytes.substr(316), std::string("\xff" "EOF", 4));

  FeatureData back;
  ASSERT_EQ(back.ReadSIFTB(path.c_str()), 1);
  EXPECT_EQ(back.count, 2);
  EXPECT_EQ(back.featuresChanged, 1);
  EXPECT_EQ(back.locations->version, kFeatureVersion4);
  EXPECT_EQ((*back.locations)[1][4], 14.0f);
  EXPECT_EQ((*back.descriptors)[1][127], 128);
  std::string again = folder / "b.sift";
  ASSERT_EQ(back.WriteSIFTB(again.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(again), bytes);
}

TEST(FeatureFile, MserVersion5ReadsAndIsWrittenBackAsSiftVersion4) {
  TempFolder folder;
  std::string body(2 * 6 * 4 + 2 * 128, '\x01');
  std::string path = folder / "a.mser";
  WriteFileBytes(path, FeatureFile("MSER", "V5.0", 2, 6, 128, body + "\xff" "EOF"));
  FeatureData f;
  ASSERT_EQ(f.ReadSIFTB(path.c_str()), 1);
  EXPECT_EQ(f.locations->width, 6);
  EXPECT_EQ(f.locations->version, kFeatureVersion5);
  std::string out = folder / "b.sift";
  ASSERT_EQ(f.WriteSIFTB(out.c_str()), 0);
  // The version held in the table is not consulted on writing, and the MSER magic is not kept
  // after reading.
  EXPECT_EQ(ReadFileBytes(out).substr(0, 8), "SIFTV4.0");
}

struct RefusedCase {
  const char* name;
  std::string contents;
  int sift, loc, list, des;  // results of the four readers
};

// No end mark is added, as the readers do not need one; 2 points of width 5 give 2 * (20 + 128) =
// 296 bytes.
std::string ValidBody(int n, int locdim) { return std::string(static_cast<size_t>(n) * (locdim * 4 + 128), '\x02'); }

// TruncatedDescriptors has 100 bytes after the header: enough for the 40 location bytes, so both
// location readers succeed, but not for the 296 of a whole read. TruncatedLocations stops at 30,
// below those 40. In HugeCountAndWidth nearly 2^62 floats times 4 would overflow, so LocationBytes
// saturates and the file is still found too short.
const RefusedCase kRefused[] = {
    {"EmptyButValid", FeatureFile("SIFT", "V4.0", 0, 5, 128, ""), 0, 0, 0, 0},
    {"Descriptors64", FeatureFile("SIFT", "V4.0", 2, 5, 64, ValidBody(2, 5)), 0, 0, 0, 0},
    {"NegativeLocationWidth", FeatureFile("SIFT", "V4.0", 2, -5, 128, ValidBody(2, 5)), 0, 0, 0, 0},
    {"TruncatedDescriptors", FeatureFile("SIFT", "V4.0", 2, 5, 128, ValidBody(2, 5).substr(0, 100)), 0, 1, 1, 0},
    {"TruncatedLocations", FeatureFile("SIFT", "V4.0", 2, 5, 128, std::string(30, '\x02')), 0, 0, 0, 0},
    {"HugeCountInSmallFile", FeatureFile("SIFT", "V4.0", 0x7fffffff, 5, 128, ValidBody(1, 5)), 0, 0, 0, 0},
    {"HugeCountAndWidth", FeatureFile("SIFT", "V4.0", 0x7fffffff, 0x7fffffff, 128, ValidBody(1, 5)), 0, 0, 0, 0},
    {"ShorterThanHeader", std::string("SIFTV4.0\x01", 9), 0, 0, 0, 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFeatureFile : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFeatureFile, EveryReaderRefusesWithoutPadding) {
  const RefusedCase& c = GetParam();
  TempFolder folder;
  std::string path = folder / "bad.sift";
  WriteFileBytes(path, c.contents);
  FeatureData f;
  FillFeatures(f, 3);
  EXPECT_EQ(f.ReadSIFTB(path.c_str()), c.sift);
  // A file without a complete header is refused before the old features are touched, so the
  // emptying is expected only from 20 bytes on.
  if (c.sift == 0 && c.contents.size() >= 20) {
    EXPECT_EQ(f.count, 0);
    EXPECT_EQ(f.locations, nullptr);
  }
  FeatureData g;
  EXPECT_EQ(g.ReadSIFTB_LOC(path.c_str()), c.loc);
  FeatureData h;
  EXPECT_EQ(h.ReadSiftLocationList(path.c_str(), -1), c.list);
  FeatureData d;
  EXPECT_EQ(d.ReadSIFTB_DES(path.c_str(), 0), c.des);
  EXPECT_EQ(d.descriptors, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedFeatureFile, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(FeatureFile, MissingFileAndUnknownMagic) {
  TempFolder folder;
  FeatureData f;
  FillFeatures(f, 3);
  std::string missing = folder / "none.sift";
  EXPECT_EQ(f.ReadSIFTB(missing.c_str()), -1);
  EXPECT_EQ(f.ReadSIFTB_LOC(missing.c_str()), -1);
  EXPECT_EQ(f.ReadSiftLocationList(missing.c_str(), -1), 0);
  EXPECT_EQ(f.ReadSIFTB_DES(missing.c_str(), 0), 0);
  EXPECT_EQ(f.count, 3);

  std::string text = folder / "text.sift";
  // These are 25 bytes, so a header is read in full and the refusal comes from the unknown magic.
  WriteFileBytes(text, "2 128\n1.0 2.0 3.0 0.5 ...");
  EXPECT_EQ(f.ReadSIFTB(text.c_str()), 0);
  EXPECT_EQ(f.count, 3);  // the whole-file reader keeps the features
  EXPECT_EQ(f.ReadSIFTB_LOC(text.c_str()), 0);
  EXPECT_EQ(f.count, 0);
}

TEST(FeatureFile, PartialReaders) {
  TempFolder folder;
  FeatureData f;
  FillFeatures(f, 500);
  std::string path = folder / "many.sift";
  ASSERT_EQ(f.WriteSIFTB(path.c_str()), 0);

  FeatureData list;
  ASSERT_EQ(list.ReadSiftLocationList(path.c_str(), 10), 1);
  EXPECT_EQ(list.count, 500);
  EXPECT_EQ(list.locations->width, 3);
  EXPECT_EQ(list.locations->height, 10);
  EXPECT_EQ((*list.locations)[9][2], 92.0f);

  FeatureData narrow;
  FillFeatures(narrow, 20, 2);
  std::string narrowPath = folder / "narrow.sift";
  ASSERT_EQ(narrow.WriteSIFTB(narrowPath.c_str()), 0);
  ASSERT_EQ(list.ReadSiftLocationList(narrowPath.c_str(), 10), 1);
  EXPECT_EQ(list.locations->width, 2);
  EXPECT_EQ(list.locations->height, 20);  // fewer than 3 columns: every row kept
  EXPECT_EQ((*list.locations)[19][1], 191.0f);

  FeatureData loc;
  ASSERT_EQ(loc.ReadSIFTB_LOC(path.c_str()), 1);
  EXPECT_EQ(loc.count, 500);
  EXPECT_EQ(loc.locations->height, 500);
  EXPECT_EQ(loc.descriptors, nullptr);

  // Adding 3 descriptor rows leaves count at the 500 set by the location read; row 2, column 5
  // holds 2 + 5 = 7.
  ASSERT_EQ(loc.ReadSIFTB_DES(path.c_str(), 3), 1);
  EXPECT_EQ(loc.descriptors->height, 3);
  EXPECT_EQ((*loc.descriptors)[2][5], 7);
  EXPECT_EQ(loc.count, 500);
}

TEST(FeatureFile, LocationRewriteKeepsDescriptorsAndRefusesForeignFiles) {
  TempFolder folder;
  FeatureData f;
  FillFeatures(f, 4);
  std::string path = folder / "a.sift";
  ASSERT_EQ(f.WriteSIFTB(path.c_str()), 0);
  FeatureData loc;
  ASSERT_EQ(loc.ReadSIFTB_LOC(path.c_str()), 1);
  (*loc.locations)[3][2] = 123.0f;
  // loc has no descriptor table, so the header's descriptor width comes from the 128 default; the
  // full read below would refuse any other width.
  ASSERT_EQ(loc.WriteSIFTB_LOC(path.c_str()), 0);
  FeatureData back;
  ASSERT_EQ(back.ReadSIFTB(path.c_str()), 1);
  EXPECT_EQ((*back.locations)[3][2], 123.0f);
  EXPECT_EQ((*back.descriptors)[3][0], 3);
  EXPECT_EQ(ReadFileBytes(path).size(), 20u + 4 * 20 + 4 * 128 + 4);

  std::string missing = folder / "missing.sift";
  EXPECT_LT(loc.WriteSIFTB_LOC(missing.c_str()), 0);
  EXPECT_FALSE(FileExists(missing));
  FeatureData other;
  FillFeatures(other, 2);
  std::string before = ReadFileBytes(path);
  // Two features against the four in the file: refused on the point count before the file is
  // opened for writing, hence the unchanged bytes.
  EXPECT_LT(other.WriteSIFTB_LOC(path.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(path), before);
}

TEST(FeatureData, SortByScaleReversesEqualScales) {
  FeatureData f;
  FillFeatures(f, 4);
  const float scales[] = {2, 5, 5, 1};
  for (int i = 0; i < 4; ++i) (*f.locations)[i][3] = scales[i];
  f.SortFeaturesByScale();
  // Rows 1 and 2 share scale 5 and come out as 2, 1. Checking both tables shows that they were
  // permuted together.
  const int order[] = {2, 1, 0, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ((*f.locations)[i][0], 10.0f * order[i]);
    EXPECT_EQ((*f.descriptors)[i][0], order[i]);
  }
}

TEST(FeatureData, IndicesCopyAndResize) {
  FeatureData f;
  FillFeatures(f, 10);
  const int good[] = {0, 9}, high[] = {3, 10}, negative[] = {-1};
  EXPECT_EQ(f.FeatureIndicesValid(good, 2), 1);
  EXPECT_EQ(f.FeatureIndicesValid(high, 2), 0);
  EXPECT_EQ(f.FeatureIndicesValid(negative, 1), 0);
  EXPECT_EQ(f.FeatureIndicesValid(nullptr, 0), 1);

  FeatureData copy;
  f.CopyTo(copy);
  EXPECT_EQ(copy.count, 10);
  EXPECT_EQ((*copy.locations)[9][4], 94.0f);
  EXPECT_EQ((*copy.descriptors)[9][1], 10);
  f.Resize(0, 0, 0);
  EXPECT_EQ(f.locations, nullptr);
  EXPECT_EQ(f.count, 0);
}

TEST(FeatureData, PrintDescriptorLayout) {
  std::vector<uint8_t> zeros(128, 0);
  ::testing::internal::CaptureStdout();
  PrintDescriptor(zeros.data());
  std::string log = ::testing::internal::GetCapturedStdout();
  std::string line;
  // Eight times "0," is 16 characters, below the limit of 19, so two tabs follow the eighth value;
  // the sixteenth ends the line.
  for (int i = 0; i < 16; ++i) line += i == 7 ? "0,\t\t" : "0,";
  line += "\r\n";
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += line;
  EXPECT_EQ(log, expected);
}

TEST(FeatureData, WriteSiftaText) {
  TempFolder folder;
  FeatureData f;
  FillFeatures(f, 1);
  std::string path = folder / "a.sifta";
  f.WriteSIFTA(path.c_str(), 128);
  std::string text = ReadFileBytes(path);
  // Row 0 holds 0, 1, 2, 3, 4; the text gives y = 1, x = 0, scale 3, orientation 4 and skips the
  // colour 2.
  std::string expected = "1 128\n1 0 3 4\n";
  for (int j = 0; j < 128; ++j) {
    expected += std::to_string(j) + " ";
    if (j % 20 == 19) expected += "\n";
  }
  expected += "\n";
  EXPECT_EQ(text, expected);
  FeatureData empty;
  empty.WriteSIFTA((folder / "b.sifta").c_str(), 128);
  EXPECT_FALSE(FileExists(folder / "b.sifta"));
}

}  // namespace

namespace {

TEST(FeatureFile, EveryTruncationIsRefusedOrReadWithinTheFile) {
  TempFolder folder;
  FeatureData f;
  FillFeatures(f, 3);
  std::string full = folder / "full.sift";
  ASSERT_EQ(f.WriteSIFTB(full.c_str()), 0);
  std::string bytes = ReadFileBytes(full);
  std::string cut = folder / "cut.sift";
  ::testing::internal::CaptureStdout();
  // The file has 20 + 60 + 384 + 4 = 468 bytes. A full read works from 464 on, a location read
  // from 80, and one descriptor row from 80 + 128 = 208, whatever is missing after that.
  for (size_t n = 0; n < bytes.size(); ++n) {
    WriteFileBytes(cut, bytes.substr(0, n));
    FeatureData a, b, c, d;
    // The end mark is not needed, everything before it is.
    EXPECT_EQ(a.ReadSIFTB(cut.c_str()), n >= bytes.size() - 4 ? 1 : 0) << n;
    EXPECT_EQ(b.ReadSIFTB_LOC(cut.c_str()), n >= 20 + 3 * 20 ? 1 : 0) << n;
    c.ReadSiftLocationList(cut.c_str(), 2);
    EXPECT_EQ(d.ReadSIFTB_DES(cut.c_str(), 1), n >= 20 + 3 * 20 + 128 ? 1 : 0) << n;
  }
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
