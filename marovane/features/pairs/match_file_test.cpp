/*
 * Tests the .mat match files both byte by byte and through their readers and writers. The layout
 * relied on is a 20-byte header, a record table of 5680 bytes at first, then the records from byte
 * 5700, each with a 4-byte putative count, a 184-byte geometry block, the putative matches and the
 * inliers. Records are written through a MatchFile or the helpers that update both images' files,
 * then read back through a fresh MatchFile in direct or mirrored order. The last test damages a
 * good file in many ways and runs the readers and writers over it.
 */
#include "marovane/features/pairs/match_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/testing/pair_test_support.h"

using namespace marovane;

namespace {

using pairtest::ReadBytes;

// Truncates, so a short file leaves no tail of a longer one written before it; the corruption test
// reuses one path this way.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Copies the four bytes in the machine's own order to any offset, aligned or not. The vector must
// already reach at + 4, since nothing here grows it.
void Put32(std::vector<uint8_t>& bytes, size_t at, int32_t v) { std::memcpy(&bytes[at], &v, 4); }
void PutFloat(std::vector<uint8_t>& bytes, size_t at, float v) { std::memcpy(&bytes[at], &v, 4); }

// Turns a list of pairs into the two-row layout of the match files: row 0 holds the first image's
// feature indices, row 1 the second's, and column k is one match. {{1, 6}, {2, 7}} becomes the
// rows 1 2 and 6 7.
IntMatrix Matches(const std::vector<std::pair<int, int>>& list) {
  IntMatrix m(static_cast<int>(list.size()), 2);
  for (size_t k = 0; k < list.size(); ++k) {
    m[0][k] = list[k].first;
    m[1][k] = list[k].second;
  }
  return m;
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and log capture.
// Base returns a path without the .mat extension, which MatchFile adds; tests that touch the raw
// file append it themselves.
class MatchFiles : public ::testing::Test {
 protected:
  std::string Base(const std::string& name) const { return folder.path() + name; }
  pairtest::LogCapture log;
  TempFolder folder;
};

TEST(MakeRelativeName, NamesByTheCommonFolder) {
  // From a\b\c, a file in a\d is two steps up and one down and gets a relative name, while one in
  // a\d\e, two up and two down, keeps its full path. So does a file that shares no folder with the
  // base, as on another drive.
  struct Case {
    const char *base, *other, *name;
  } cases[] = {
      {"C:\\a\\IMG_1", "C:\\a\\IMG_2", "IMG_2"},
      {"C:\\a\\IMG_1", "C:\\a\\b\\IMG_2", "b\\IMG_2"},
      {"C:\\a\\b\\IMG_1", "C:\\a\\IMG_2", "..\\IMG_2"},
      {"C:\\a\\b\\c\\IMG_1", "C:\\a\\d\\e\\IMG_2", "C:\\a\\d\\e\\IMG_2"},
      {"C:\\a\\b\\c\\IMG_1", "C:\\a\\d\\IMG_2", "..\\..\\d\\IMG_2"},
      {"C:\\a\\IMG_1", "D:\\a\\IMG_2", "D:\\a\\IMG_2"},
      {"\\x\\IMG_1", "\\y\\IMG_2", "\\y\\IMG_2"},
      {"C:\\a\\IMG_1", "C:\\a\\IMG_1", "IMG_1"},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeRelativeName(c.base, c.other), c.name) << c.other;
}

TEST_F(MatchFiles, OneRecordHasTheseBytes) {
  const IntMatrix putative = Matches({{0, 5}, {1, 6}, {2, 7}});
  ASSERT_EQ(WritePutativeToBoth(Base("IMG_1"), Base("IMG_2"), 4, 10, 3, putative), 1);
  // One record of three matches: 20 + 5680 bytes of header and table, 4 + 184 of fixed record, and
  // 3 x 2 indices of 4 bytes = 24, so the file ends at byte 5912.
  std::vector<uint8_t> expected(5700 + 4 + 184 + 24, 0);
  std::memcpy(&expected[0], "MT03", 4);
  Put32(expected, 4, 1);
  // The table uses 28 bytes for its one entry: 20 of fields, then 8 for the five-letter name, its
  // terminator and padding. The length field at byte 36 holds 4, four less than the bytes the name
  // takes.
  Put32(expected, 8, 28);
  Put32(expected, 12, 5680);
  Put32(expected, 20, 10);
  Put32(expected, 24, 5700);
  // The record owns 376 bytes although only 212 are written. The rest is room to grow, and the
  // file is not padded to include it.
  Put32(expected, 28, 376);
  Put32(expected, 36, 4);
  std::memcpy(&expected[40], "IMG_2", 5);
  Put32(expected, 5700, 3);
  std::memcpy(&expected[5704], "MRV3", 4);
  // Untouched geometry is zero except for the reprojection error, which starts at 100.
  PutFloat(expected, 5704 + 148, 100.0f);
  // Indices are stored row by row, not match by match: 0 1 2 from byte 5888, then 5 6 7 from byte
  // 5900.
  for (int k = 0; k < 3; ++k) {
    Put32(expected, 5888 + 4 * k, k);
    Put32(expected, 5900 + 4 * k, 5 + k);
  }
  EXPECT_EQ(ReadBytes(Base("IMG_1.mat")), expected);

  // The verified record: F stored (F inliers > 0), R, t and H zero.
  ImagePair pair(nullptr, nullptr);
  pair.geometry.fInliers = 2;
  for (int i = 0; i < 9; ++i) pair.geometry.F[i] = 0.5f + i;
  pair.geometry.R[0] = 7.0f;  // no pose: not stored
  pair.geometry.focal1 = 600.0f;
  pair.geometry.focal2 = 700.0f;
  pair.geometry.reprojectionError = 0.25f;
  pair.inliers = Matches({{1, 6}, {2, 7}});
  ASSERT_EQ(WriteGeometryToBoth(Base("IMG_1"), Base("IMG_2"), 3, pair.geometry, pair.inliers), 1);
  // The inliers follow the three putative matches and add 2 x 2 indices of 4 bytes. The geometry
  // is patched in place, so the table and the putative matches must keep their bytes.
  expected.resize(5912 + 16, 0);
  Put32(expected, 5708, 2);
  for (int i = 0; i < 9; ++i) PutFloat(expected, 5704 + 20 + 4 * i, 0.5f + i);
  PutFloat(expected, 5704 + 104, 600.0f);
  PutFloat(expected, 5704 + 108, 700.0f);
  PutFloat(expected, 5704 + 148, 0.25f);
  Put32(expected, 5912, 1);
  Put32(expected, 5916, 2);
  Put32(expected, 5920, 6);
  Put32(expected, 5924, 7);
  EXPECT_EQ(ReadBytes(Base("IMG_1.mat")), expected);
}

TEST_F(MatchFiles, TheMirroredRecordReadsAsTheSamePair) {
  ImagePair pair(nullptr, nullptr);
  pair.geometry = PairGeometry{};
  pair.geometry.fInliers = pair.geometry.poseInliers = 3;
  pair.geometry.hInliers = 2;
  pair.geometry.nh = 3;
  double R[9];
  pairtest::RotationFromAngles(0.1, 0.2, -0.3, R);
  for (int i = 0; i < 9; ++i) {
    pair.geometry.R[i] = static_cast<float>(R[i]);
    pair.geometry.F[i] = 0.1f * i - 0.3f;
    pair.geometry.H[i] = 1.0f + 0.01f * i;
  }
  pair.geometry.t[0] = 0.6f;
  pair.geometry.t[1] = -0.8f;
  pair.geometry.focal1 = 512.0f;
  pair.geometry.focal2 = 640.0f;
  pair.geometry.triangulationAngle = 3.5f;
  const IntMatrix putative = Matches({{0, 9}, {1, 8}, {2, 7}, {3, 6}});
  pair.inliers = Matches({{0, 9}, {2, 7}, {3, 6}});
  WritePutativeToBoth(Base("a"), Base("b"), 4, 10, 4, putative);
  WriteGeometryToBoth(Base("a"), Base("b"), 4, pair.geometry, pair.inliers);

  MatchFile first(Base("a")), second(Base("b"));
  ImagePair direct(nullptr, nullptr), mirrored(nullptr, nullptr);
  IntMatrix in1, in2, p1, p2;
  // The feature count passed is that of the image named: b has 10 features, a has 4. The result is
  // the putative count, 4, not the 3 inliers.
  EXPECT_EQ(first.ReadGeometry(Base("b"), 10, direct.geometry, in1), 4);
  EXPECT_EQ(second.ReadGeometryMirrored(Base("a"), 4, mirrored.geometry, in2), 4);
  for (const ImagePair* read : {&direct, &mirrored}) {
    const PairGeometry& g = read->geometry;
    EXPECT_EQ(g.fInliers, 3);
    EXPECT_EQ(g.poseInliers, 3);
    EXPECT_EQ(g.nh, 3);
    EXPECT_EQ(g.focal1, 512.0f);
    EXPECT_EQ(g.focal2, 640.0f);
    EXPECT_EQ(g.triangulationAngle, 3.5f);
    for (int i = 0; i < 9; ++i) {
      // R and t are allowed a rounding error; F, H and the focal lengths must come back exactly,
      // from the mirrored record too.
      EXPECT_NEAR(g.R[i], pair.geometry.R[i], 1e-6);
      EXPECT_EQ(g.F[i], pair.geometry.F[i]);
      EXPECT_EQ(g.H[i], pair.geometry.H[i]);
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.t[i], pair.geometry.t[i], 1e-6);
  }
  for (const IntMatrix* m : {&in1, &in2}) {
    // Column 1 is the match (2, 7): both readers list a's index first, whichever file the record
    // came from.
    ASSERT_EQ(m->width, 3);
    EXPECT_EQ((*m)[0][1], 2);
    EXPECT_EQ((*m)[1][1], 7);
  }
  EXPECT_EQ(first.ReadPutativeMatches(Base("b"), 10, nullptr, p1), 4);
  EXPECT_EQ(second.ReadPutativeMatches(Base("a"), 4, nullptr, p2), 4);
  EXPECT_EQ(p1[1][3], 6);
  EXPECT_EQ(p2[0][3], 6);  // the mirrored record lists its own image first
  EXPECT_EQ(p2[1][3], 3);
}

TEST_F(MatchFiles, VerifiedRecordsWithoutInliersHaveNoInlierArrays) {
  const IntMatrix putative = Matches({{0, 1}, {1, 2}});
  // The second pass writes over the files of the first, so the size check also shows that
  // rewriting a record of the same size adds nothing.
  for (int m : {0, -1}) {
    WritePutativeToBoth(Base("a"), Base("b"), 5, 5, 2, putative);
    ImagePair pair(nullptr, nullptr);
    pair.geometry.fInliers = m;
    WriteGeometryToBoth(Base("a"), Base("b"), 2, pair.geometry, pair.inliers);
    // 5904 bytes: the fixed record of 188 and two putative matches of 8 each, with nothing after
    // them.
    EXPECT_EQ(platform::FileSize(Base("a.mat")), 5700 + 188 + 16);
    MatchFile file(Base("a"));
    IntMatrix inliers;
    ImagePair read(nullptr, nullptr);
    EXPECT_EQ(file.ReadGeometry(Base("b"), 5, read.geometry, inliers), 2);
    EXPECT_EQ(read.geometry.fInliers, m);
    EXPECT_TRUE(inliers.Empty());
  }
}

// Records named by long file titles fill the table sooner.
// Record i holds the matches (first + i, 1) and (2, first + i).
void WriteRecords(const std::string& base, const std::vector<std::string>& others, int first = 0) {
  // The file is reopened for each record, so each addition starts from what the previous one left
  // on disk. A failed ASSERT leaves only this helper; the calling test goes on.
  MatchFile file;
  for (size_t i = 0; i < others.size(); ++i) {
    ASSERT_EQ(file.Open(base, 1), 1);
    const int v = first + static_cast<int>(i);
    const IntMatrix m = Matches({{v, 1}, {2, v}});
    ASSERT_EQ(file.WritePutativeMatches(others[i], 50, 2, m, 0), 1);
    file.Close();
  }
}

void ExpectRecordsReadBack(const std::string& base, const std::vector<std::string>& others) {
  MatchFile file(base);
  ASSERT_EQ(file.RecordCount(), static_cast<int>(others.size()));
  for (size_t i = 0; i < others.size(); ++i) {
    IntMatrix m;
    // Looks each record up by name, so its place in the table does not matter. The 50 must equal
    // the feature count given when writing, or the read returns 0.
    ASSERT_EQ(file.ReadPutativeMatches(others[i], 50, nullptr, m), 2) << i;
    EXPECT_EQ(m[0][0], static_cast<int>(i));
    EXPECT_EQ(m[1][1], static_cast<int>(i));
  }
}

TEST_F(MatchFiles, TheTableGrowsAndMovesTheFirstRecords) {
  std::vector<std::string> longNames, shortNames;
  for (int i = 0; i < 25; ++i) {
    // 250 + 6 = 256 characters make an entry of 24 + 256 = 280 bytes. Twenty take 5600 of the 5680
    // bytes; the 21st would bring them to 5880 and forces the table to grow.
    longNames.push_back(Base(std::string(250, 'x') + std::to_string(100000 + i)));
    shortNames.push_back(Base("img" + std::to_string(1000 + i)));
  }
  std::vector<std::string> first20(longNames.begin(), longNames.begin() + 20);
  WriteRecords(Base("a"), first20);
  EXPECT_EQ(MatchFile(Base("a")).TableCapacity(), 5680);
  WriteRecords(Base("a"), {longNames[20]}, 20);
  {
    MatchFile file(Base("a"));
    // Twice the old capacity plus the new entry: 11640 bytes.
    EXPECT_EQ(file.TableCapacity(), 2 * 5680 + 280);
    // The first records moved behind the others: the table stays in file order.
    EXPECT_EQ(file.RecordName(0).substr(0, 3), "xxx");
    // The table now reaches to byte 20 + 11640 = 11660. Record 0 lay at 5700, inside that range,
    // and had to move to the end; record 19 lay at 5700 + 19 x 376 = 12844 and could stay.
    EXPECT_GT(file.GetRecordOffset(longNames[0]), file.GetRecordOffset(longNames[19]));
    EXPECT_GE(file.GetRecordOffset(longNames[19]), 20 + file.TableCapacity());
  }
  // Counting goes on at 21 so that record i still holds the value i that ExpectRecordsReadBack
  // looks for.
  WriteRecords(Base("a"), std::vector<std::string>(longNames.begin() + 21, longNames.end()), 21);
  ExpectRecordsReadBack(Base("a"), longNames);

  // Entries of 32 bytes: 177 fit, so 25 records never grow the table.
  WriteRecords(Base("b"), shortNames);
  EXPECT_EQ(MatchFile(Base("b")).TableCapacity(), 5680);
  ExpectRecordsReadBack(Base("b"), shortNames);
}

TEST_F(MatchFiles, AGrownRecordMovesAndItsNeighbourGainsTheSpace) {
  WriteRecords(Base("a"), {Base("r0"), Base("r1"), Base("r2")});
  MatchFile file;
  ASSERT_EQ(file.Open(Base("a"), 1), 1);
  const int before = file.GetRecordOffset(Base("r1"));
  IntMatrix big(40, 2);
  for (int k = 0; k < 40; ++k) big[0][k] = big[1][k] = k;
  // 40 matches need 188 + 320 = 508 bytes, more than the record's 376, and r2 sits right behind
  // it, so r1 has to move to the end.
  ASSERT_EQ(file.WritePutativeMatches(Base("r1"), 50, 40, big, 0), 1);
  EXPECT_GT(file.GetRecordOffset(Base("r1")), file.GetRecordOffset(Base("r2")));
  // The table follows file order, so the moved r1 takes index 2 and r2 drops to index 1.
  EXPECT_EQ(file.RecordName(2), "r1");
  EXPECT_EQ(pairtest::LogCapture::Count("MoveRecordToEnd ["), 1);
  file.Close();
  // r0 may now grow into r1's old place without moving.
  ASSERT_EQ(file.Open(Base("a"), 1), 1);
  IntMatrix medium(20, 2);
  for (int k = 0; k < 20; ++k) medium[0][k] = medium[1][k] = k;
  ASSERT_EQ(file.WritePutativeMatches(Base("r0"), 50, 20, medium, 0), 1);
  // Its own 376 bytes plus the 376 that r1 left behind.
  EXPECT_EQ(file.RecordSpace(0), 376 + 376);
  EXPECT_LT(file.GetRecordOffset(Base("r0")), before);
  // A verified write with more inliers than the space moves r2 and keeps
  // its putative matches.
  ImagePair pair(nullptr, nullptr);
  pair.geometry.fInliers = 30;
  pair.inliers.Allocate(30, 2);
  for (int k = 0; k < 30; ++k) pair.inliers[0][k] = pair.inliers[1][k] = k;
  // The record needs 188 + 16 + 240 = 444 bytes. The 2 is its putative count, which the write has
  // to be given along with the inliers.
  ASSERT_EQ(file.WriteGeometry(Base("r2"), 0, 2, pair.geometry, pair.inliers), 1);
  // The text must match the logged message letter for letter, spelling included.
  EXPECT_EQ(pairtest::LogCapture::Count("Reallocate space fo record 1\r\n"), 1);
  EXPECT_EQ(file.RecordName(2), "r2");
  file.Close();
  MatchFile read(Base("a"));
  IntMatrix m, inliers;
  EXPECT_EQ(read.ReadPutativeMatches(Base("r0"), 50, nullptr, m), 20);
  EXPECT_EQ(m[1][19], 19);
  EXPECT_EQ(read.ReadPutativeMatches(Base("r1"), 50, nullptr, m), 40);
  EXPECT_EQ(read.ReadPutativeMatches(Base("r2"), 50, nullptr, m), 2);
  EXPECT_EQ(m[0][0], 2);
  ImagePair back(nullptr, nullptr);
  EXPECT_EQ(read.ReadGeometry(Base("r2"), 50, back.geometry, inliers), 2);
  EXPECT_EQ(inliers[1][29], 29);
}

TEST_F(MatchFiles, FeatureCountChanges) {
  WriteRecords(Base("a"), {Base("r0"), Base("r1")});
  {
    MatchFile file(Base("a"));
    // Stores the count of the file's own image, which the later opens read back and compare
    // against.
    file.CheckFeatureCount(100);
    EXPECT_EQ(file.StoredFeatureCount(), 100);
  }
  {
    MatchFile file(Base("a"));
    EXPECT_EQ(file.StoredFeatureCount(), 100);
    ImagePair pair(nullptr, nullptr);
    IntMatrix m;
    // The other image's count changed: only that record is unreadable.
    EXPECT_EQ(file.ReadPutativeMatches(Base("r0"), 51, nullptr, m), 0);
    EXPECT_EQ(file.ReadGeometry(Base("r0"), 51, pair.geometry, m), 0);
    // Two refused reads give only one log line.
    EXPECT_EQ(pairtest::LogCapture::Count("# features changed: ["), 1);
    EXPECT_EQ(file.ReadPutativeMatches(Base("r1"), 50, nullptr, m), 2);
    // A new count for the file's own image makes all its records stale, so the file is closed and
    // deleted; FileSize then reports -1.
    file.CheckFeatureCount(101);
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_EQ(platform::FileSize(Base("a.mat")), -1);
  EXPECT_EQ(pairtest::LogCapture::Count("Delete match record: feature changed!\r\n"), 1);
}

TEST_F(MatchFiles, AnEmptyTableIsUnsupportedOnEveryOpen) {
  {
    MatchFile file;
    ASSERT_EQ(file.Open(Base("a"), 1), 1);
    file.CheckFeatureCount(7);
  }
  for (int i = 0; i < 2; ++i) {
    MatchFile file(Base("a"));
    EXPECT_EQ(file.StoredFeatureCount(), 7);
  }
  // One message for each of the two opens, although the stored feature count can still be read.
  EXPECT_EQ(pairtest::LogCapture::Count("Unsupported MatchFile ["), 2);
}

TEST_F(MatchFiles, FileTitleModeFindsRelativeNames) {
  std::filesystem::create_directory(Base("sub"));
  WriteRecords(Base("a"), {Base("sub/img7")});
  EXPECT_EQ(MatchFile(Base("a")).RecordName(0), "sub\\img7");
  // This setting is global. With 1, the lookup finds img7 under another folder; with 0, the folder
  // must match too. It has to be back at 0 before the test ends, or later tests would run in the
  // wrong mode.
  MatchFileTitleMode = 1;
  IntMatrix m;
  EXPECT_EQ(MatchFile(Base("a")).ReadPutativeMatches(Base("elsewhere/img7"), 50, nullptr, m), 2);
  MatchFileTitleMode = 0;
  EXPECT_EQ(MatchFile(Base("a")).ReadPutativeMatches(Base("elsewhere/img7"), 50, nullptr, m), 0);
  std::filesystem::remove_all(Base("sub"));
}

TEST_F(MatchFiles, NamesWithForwardSlashesAreReadWithBackslashes) {
  WriteRecords(Base("a"), {Base("sub\\img7")});
  std::vector<uint8_t> bytes = ReadBytes(Base("a.mat"));
  // The first entry's name starts at byte 40, after the 20-byte header and 20 bytes of fields, and
  // its index 3 is the separator behind "sub".
  bytes[40 + 3] = '/';
  WriteBytes(Base("a.mat"), bytes);
  EXPECT_EQ(MatchFile(Base("a")).RecordName(0), "sub\\img7");
}

TEST_F(MatchFiles, AWriteErrorIsReported) {
  // On Linux, /dev/full opens normally but fails every write for lack of space, so Open succeeds
  // and the error shows only when the record is written.
  std::filesystem::create_symlink("/dev/full", Base("full.mat"));
  MatchFile file;
  ASSERT_EQ(file.Open(Base("full"), 1), 1);
  EXPECT_EQ(file.WritePutativeMatches(Base("b"), 5, 2, Matches({{0, 1}, {1, 2}}), 0), -1);
  EXPECT_EQ(pairtest::LogCapture::Count("ERROR: failed to write match file ["), 1);
  file.Close();
  EXPECT_EQ(WritePutativeToBoth(Base("full"), Base("b"), 5, 5, 2, Matches({{0, 1}, {1, 2}})), 0);
}

TEST_F(MatchFiles, ExportCopiesTheChosenRecords) {
  WriteRecords(Base("a"), {Base("r0"), Base("r1"), Base("r2")});
  ImagePair pair(nullptr, nullptr);
  pair.geometry.fInliers = 1;
  pair.inliers = Matches({{1, 1}});
  {
    MatchFile file;
    file.Open(Base("a"), 1);
    file.WriteGeometry(Base("r2"), 0, 2, pair.geometry, pair.inliers);
  }
  MatchFile file(Base("a"));
  // The copy lists the records in the order asked for, not in that of the source, and leaves r1
  // out.
  EXPECT_EQ(file.ExportXmat({Base("r2"), Base("r0")}, {50, 50}), 1);
  MatchFile copy;
  ASSERT_EQ(copy.Open(Base("a"), 0, MatchFileKind::kExport), 1);
  EXPECT_EQ(copy.RecordCount(), 2);
  EXPECT_EQ(copy.RecordName(0), "r2");
  ImagePair read(nullptr, nullptr);
  IntMatrix inliers;
  EXPECT_EQ(copy.ReadGeometry(Base("r2"), 50, read.geometry, inliers), 2);
  EXPECT_EQ(read.geometry.fInliers, 1);
  // 0 stands for no such record; it cannot be a real offset, since records lie behind the header
  // and the table.
  EXPECT_EQ(copy.GetRecordOffset(Base("r1")), 0);
}

TEST_F(MatchFiles, AVerifiedRecordThroughAnOpenFileReachesBothFiles) {
  const IntMatrix putative = Matches({{0, 1}, {1, 2}});
  ImagePair pair(nullptr, nullptr);
  pair.geometry.fInliers = 1;
  pair.inliers = Matches({{1, 2}});
  // The open file may belong to either image. The result is 1 only if both files take the record:
  // without a putative record in a's file it is 0 although b's is still written, and with a file
  // of neither image nothing is written.
  struct Case {
    const char* open;  // the file handed in
    bool firstHasRecord;
    int result;
  } cases[] = {{"a", true, 1}, {"b", true, 1}, {"a", false, 0}, {"c", true, 0}};
  for (const Case& c : cases) {
    std::filesystem::remove(Base("a.mat"));
    std::filesystem::remove(Base("b.mat"));
    if (c.firstHasRecord) {
      WritePutativeToBoth(Base("a"), Base("b"), 5, 5, 2, putative);
    } else {
      MatchFile second;
      ASSERT_EQ(second.Open(Base("b"), 1), 1);
      // The last argument 1 marks the matches as given in (a, b) order while the file is b's, so
      // they are stored swapped.
      ASSERT_EQ(second.WritePutativeMatches(Base("a"), 5, 2, putative, 1), 1);
    }
    MatchFile file(Base(c.open));
    if (!file.IsOpen()) {
      ASSERT_EQ(file.Open(Base(c.open), 1), 1);
    }
    EXPECT_EQ(SaveVerifiedRecord(&file, Base("a"), Base("b"), 2, pair.geometry, pair.inliers), c.result) << c.open;
    file.Close();
    // b's file gets the mirrored record unless the open file is of neither image.
    ImagePair read(nullptr, nullptr);
    IntMatrix inliers;
    MatchFile second(Base("b"));
    EXPECT_EQ(second.ReadGeometry(Base("a"), 5, read.geometry, inliers), 2);
    EXPECT_EQ(read.geometry.fInliers, std::string(c.open) == "c" ? 0 : 1) << c.open;
  }
}

// Every way a file can lie about itself: the reader must neither crash nor
// read outside the file (checked under AddressSanitizer in CI).
void ExerciseReaders(const std::string& base, const std::string& other) {
  // Return values are ignored, as the calls only have to come back. They may rewrite or delete the
  // file, so callers write the damaged bytes again before each use.
  MatchFile file(base);
  IntMatrix m;
  ImagePair pair(nullptr, nullptr);
  file.GetRecordOffset(other);
  file.ReadPutativeMatches(other, 50, nullptr, m);
  file.ReadGeometry(other, 50, pair.geometry, m);
  file.ReadGeometryMirrored(other, 50, pair.geometry, m);
  file.CheckFeatureCount(0);
  MatchFile writable;
  if (writable.Open(base, 1)) {
    writable.WritePutativeMatches(other, 50, 2, Matches({{0, 1}, {1, 2}}), 0);
    pair.geometry.fInliers = 1;
    pair.inliers = Matches({{0, 1}});
    writable.WriteGeometry(other, 1, 2, pair.geometry, pair.inliers);
    // A name the file does not hold yet makes the writer add an entry to the damaged table.
    writable.WritePutativeMatches(base + "_new", 50, 2, Matches({{0, 1}, {1, 2}}), 0);
  }
}

TEST_F(MatchFiles, CorruptFilesAreRefused) {
  WriteRecords(Base("good"), {Base("r0"), Base("r1")});
  const std::vector<uint8_t> good = ReadBytes(Base("good.mat"));
  // Within an entry the fields lie at +0 feature count, +4 record offset, +8 space, +12 slack, +16
  // name length and +20 the name itself.
  const int second = 20 + 24;  // the second entry (names of 2 characters: L = 0)
  struct Corruption {
    const char* what;
    size_t at;
    int32_t value;
    bool readable;  // r1 still reads
  } corruptions[] = {
      {"record count", 4, 1 << 30, true},
      {"used bytes beyond the file", 8, 1 << 30, false},
      {"capacity beyond the file", 12, 1 << 30, false},
      {"negative capacity", 12, -5, false},
      {"offset inside the table", second + 4, 40, false},
      {"negative slack", second + 12, -100000, false},
      {"huge space", second + 8, 0x7ffffff0, false},
      {"space far beyond the file", second + 8, 0x70000000, false},
      {"first record's space far beyond the file", 20 + 8, 0x70000000, false},
      {"name length", second + 16, 1 << 20, false},
      {"unterminated name", second + 20, 0x41414141, false},
      {"feature count", second, -3, false},
      {"putative count", 5700 + 376, 1 << 29, false},
      {"negative putative count", 5700 + 376, -7, false},
      {"inlier count", 5700 + 376 + 8, 1 << 28, true},
  };
  for (const Corruption& c : corruptions) {
    std::vector<uint8_t> bytes = good;
    Put32(bytes, c.at, c.value);
    WriteBytes(Base("bad.mat"), bytes);
    {
      MatchFile file(Base("bad"));
      IntMatrix m;
      // Readable means that both matches of r1 come back. A wrong record count does not hide r1,
      // and a wrong inlier count does not touch its putative matches.
      EXPECT_EQ(file.ReadPutativeMatches(Base("r1"), 50, nullptr, m) == 2, c.readable) << c.what;
    }
    ExerciseReaders(Base("bad"), Base("r1"));
  }
  // Index arrays pointing outside the images.
  std::vector<uint8_t> bytes = good;
  // This is the second image's index in r0's first match, behind the 188 fixed bytes and two
  // first-image indices. With 50 features the valid indices are 0 to 49, so 50 is just outside.
  Put32(bytes, 5700 + 188 + 8, 50);
  WriteBytes(Base("bad.mat"), bytes);
  IntMatrix m;
  EXPECT_EQ(MatchFile(Base("bad")).ReadPutativeMatches(Base("r0"), 50, nullptr, m), 0);

  // Truncations and random damage.
  platform::SeedRand15(99);
  // The step is odd, so the cuts fall at changing positions within the 4-byte fields, starting
  // with an empty file.
  for (size_t size = 0; size < good.size(); size += 97) {
    WriteBytes(Base("bad.mat"), std::vector<uint8_t>(good.begin(), good.begin() + size));
    ExerciseReaders(Base("bad"), Base("r1"));
  }
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> damaged = good;
    for (int k = 0; k < 4; ++k) {
      // About one damaged byte in six falls in the first 64, the header and the table entries; the
      // others fall in the records. The unused table between them is left alone.
      const size_t at = platform::Rand15() % 6 == 0 ? platform::Rand15() % 64
                                                     : 5700 + platform::Rand15() % (good.size() - 5700);
      damaged[at] = static_cast<uint8_t>(platform::Rand15());
    }
    WriteBytes(Base("bad.mat"), damaged);
    ExerciseReaders(Base("bad"), trial % 2 ? Base("r0") : Base("r1"));
  }
}

}  // namespace
