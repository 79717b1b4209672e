/*
 * Writes small keypoint texts into a temporary folder, reads them with ReadKeyFileAscii and checks
 * the resulting FeatureData. Several tests go on to ConvertKeyFileToBinary and read the binary
 * file back with ReadSIFTB, which shows what was really stored. The first descriptor's norm
 * decides the conversion path: below 400 the rows are rescaled and the positions swapped,
 * otherwise both stay as read. The remaining tests cover failed input and whether the key file and
 * earlier features survive it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "marovane/features/detection/feature_data.h"
#include "marovane/features/testing/test_files.h"

using namespace marovane;

namespace {

// Key text as the console detector writes it: position line, then the values
// with a line break before every 20th.
std::string KeyRecord(float row, float column, float scale, float orientation, const std::vector<int>& values) {
  char head[100];
  // Row comes before column. Positions and scale are rounded to two decimals, so expected values
  // should not need more.
  std::snprintf(head, sizeof head, "%4.2f %4.2f %4.2f %4.3f", row, column, scale, orientation);
  std::string text = head;
  for (size_t i = 0; i < values.size(); ++i) {
    // True at index 0 as well, so the values start on a new line and 128 of them take seven lines.
    if (i % 20 == 0) text += "\n";
    text += " " + std::to_string(values[i]);
  }
  return text + "\n";
}

// Builds a descriptor of dim zeros and sets the listed index and value pairs. The indices are not
// checked and must be below dim.
std::vector<int> Descriptor(std::initializer_list<std::pair<int, int>> nonZero, int dim = 128) {
  std::vector<int> d(dim, 0);
  for (auto& p : nonZero) d[p.first] = p.second;
  return d;
}

TEST(KeyImport, RecordsBecomeColumnFirstLocations) {
  TempFolder folder;
  std::string path = folder / "a.key";
  WriteFileBytes(path, "1 128\n" + KeyRecord(10, 20, 1.5f, 0.5f, Descriptor({{0, 200}})));
  FeatureData f;
  ASSERT_EQ(f.ReadKeyFileAscii(path.c_str()), 1);
  ASSERT_EQ(f.count, 1);
  EXPECT_EQ(f.featuresChanged, 1);
  EXPECT_EQ(f.locations->version, 0u);
  const float* row = (*f.locations)[0];
  EXPECT_FLOAT_EQ(row[0], 20.5f);
  EXPECT_FLOAT_EQ(row[1], 10.5f);
  EXPECT_EQ(row[2], 0.0f);
  EXPECT_FLOAT_EQ(row[3], 1.5f);
  EXPECT_FLOAT_EQ(row[4], -0.5f);
  // Checked before the conversion, which changes the features in memory: a norm of 200 is below
  // 400, so this value becomes 255 and the coordinates are swapped even though the file name is
  // then refused.
  EXPECT_EQ((*f.descriptors)[0][0], 200);
  // A .key name is read but not converted.
  EXPECT_EQ(f.ConvertKeyFileToBinary(path.c_str()), 0);
  EXPECT_TRUE(FileExists(path));
  EXPECT_FALSE(FileExists(folder / "a.sift"));
}

TEST(KeyImport, WeakDescriptorsAreRescaledAndPositionsSwapped) {
  TempFolder folder;
  // The converter drops the last five characters of a doubled ending, so the binary file becomes
  // a.sift and the text is removed.
  std::string key = folder / "a.sift.sift";
  WriteFileBytes(key, "2 128\n" + KeyRecord(10, 20, 1.5f, 0.5f, Descriptor({{0, 200}})) +
                          KeyRecord(1, 2, 3, 0, Descriptor({{5, 30}, {6, 40}, {7, 10}, {8, 10}, {9, 10}, {10, 10}})));
  FeatureData f;
  ASSERT_EQ(f.ReadKeyFileAscii(key.c_str()), 1);
  ASSERT_EQ(f.ConvertKeyFileToBinary(key.c_str()), 1);
  EXPECT_FALSE(FileExists(key));
  FeatureData back;
  ASSERT_EQ(back.ReadSIFTB((folder / "a.sift").c_str()), 1);
  // The import put the column, 20.5, first; the swap that goes with rescaling moves the row, 10.5,
  // there.
  EXPECT_FLOAT_EQ((*back.locations)[0][0], 10.5f);
  EXPECT_FLOAT_EQ((*back.locations)[0][1], 20.5f);
  EXPECT_EQ((*back.descriptors)[0][0], 255);  // 512, capped
  // Each row to its own norm of 512: sqrt(900 + 1600 + 400) = 53.85.
  EXPECT_EQ((*back.descriptors)[1][5], 255);  // 285.2, capped
  EXPECT_EQ((*back.descriptors)[1][7], 95);   // 95.08
  EXPECT_EQ((*back.descriptors)[1][0], 0);
}

// Three values of 255 give a norm of about 441.7, which is not below 400. Nothing is rescaled or
// swapped, so slot 0 still holds the column, 20 + 0.5.
TEST(KeyImport, DetectorScaledDescriptorsKeepRowFirstPositions) {
  TempFolder folder;
  std::string key = folder / "b.sift";
  WriteFileBytes(key, "1 128\n" + KeyRecord(10, 20, 2, 0, Descriptor({{0, 255}, {1, 255}, {2, 255}})));
  FeatureData f;
  ASSERT_EQ(f.ReadKeyFileAscii(key.c_str()), 1);
  ASSERT_EQ(f.ConvertKeyFileToBinary(key.c_str()), 1);  // the text is replaced by the binary file
  FeatureData back;
  ASSERT_EQ(back.ReadSIFTB(key.c_str()), 1);
  EXPECT_FLOAT_EQ((*back.locations)[0][0], 20.5f);
  EXPECT_EQ((*back.descriptors)[0][1], 255);
}

// A failed write must make the converter return before it removes the key text, or the keypoints
// would be lost.
TEST(KeyImport, KeyFileStaysWhenTheBinaryFileCannotBeWritten) {
  TempFolder folder;
  std::string key = folder / "c.sift.sift";
  WriteFileBytes(key, "1 128\n" + KeyRecord(1, 1, 1, 0, Descriptor({{0, 200}})));
  std::filesystem::create_directory(folder / "c.sift");  // the target cannot be made
  FeatureData f;
  ASSERT_EQ(f.ReadKeyFileAscii(key.c_str()), 1);
  EXPECT_EQ(f.ConvertKeyFileToBinary(key.c_str()), 0);
  EXPECT_TRUE(FileExists(key));
}

struct BadKeyCase {
  const char* name;
  std::string text;
};

// EndsEarly gets past the size check: two records need 264 numbers and about 285 characters are
// left, so reading fails in the second record. CountBeyondTheFileSize stops at that check, before
// anything is allocated.
const BadKeyCase kBadKeys[] = {
    {"ZeroCount", "0 128\n"},
    {"NegativeDimension", "1 -128\n"},
    {"NoHeader", "keypoints"},
    {"EndsEarly", "2 128\n" + KeyRecord(1, 1, 1, 0, Descriptor({{0, 9}}))},
    {"EndsInsideADescriptor", "1 128\n1 1 1 0 5 6 7"},
    {"CountBeyondTheFileSize", "2000000000 128\n1 2 3 4"},
    {"NotANumber", "1 128\n1 1 x 0"},
};

void PrintTo(const BadKeyCase& c, std::ostream* os) { *os << c.name; }

class BadKeyFile : public ::testing::TestWithParam<BadKeyCase> {};

TEST_P(BadKeyFile, FailsTheImportAndLeavesNoFeatures) {
  TempFolder folder;
  std::string path = folder / "bad.key";
  WriteFileBytes(path, GetParam().text);
  FeatureData f;
  // Starts with three features, so a count of 0 afterwards shows that the failed import cleared
  // it.
  f.Resize(3, 5, 128);
  EXPECT_EQ(f.ReadKeyFileAscii(path.c_str()), 0);
  EXPECT_EQ(f.count, 0);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Table, BadKeyFile, ::testing::ValuesIn(kBadKeys),
                         [](const ::testing::TestParamInfo<BadKeyCase>& info) { return info.param.name; });

TEST(KeyImport, OtherDescriptorWidthsGiveLocationsWithoutDescriptors) {
  TempFolder folder;
  std::string key = folder / "d.sift.sift";
  WriteFileBytes(key, "2 64\n" + KeyRecord(1, 2, 3, 0, Descriptor({{0, 9}}, 64)) + KeyRecord(4, 5, 6, 0, Descriptor({}, 64)));
  FeatureData f;
  ASSERT_EQ(f.ReadKeyFileAscii(key.c_str()), 1);
  EXPECT_EQ(f.count, 2);
  // Column 5 of the second record arrives correctly only if the 64 values of the first were read
  // past.
  EXPECT_FLOAT_EQ((*f.locations)[1][0], 5.5f);
  EXPECT_EQ(f.descriptors, nullptr);
  EXPECT_EQ(f.ConvertKeyFileToBinary(key.c_str()), 0);
  EXPECT_TRUE(FileExists(key));
}

// A file that cannot be opened returns before the features are touched, unlike a bad header, which
// sets the count to 0.
TEST(KeyImport, MissingFileLeavesFeaturesUntouched) {
  FeatureData f;
  f.Resize(3, 5, 128);
  EXPECT_EQ(f.ReadKeyFileAscii("/nonexistent/x.key"), 0);
  EXPECT_EQ(f.count, 3);
}

}  // namespace
