/*
 * Checks the PLY writer and reader by real files: each test saves a model or builds the bytes by
 * hand, loads the result and compares bytes, log lines and point lists. Files from SavePly pin
 * down the layout and the round trip, while those assembled from Header and PutFloat reach forms
 * the writer does not make, such as big-endian data, unknown properties and broken headers.
 * Loading appends, so a test that wants only one file's points starts from an empty list, and one
 * that must show nothing changed starts from a filled one.
 */
#include "marovane/sfm/io/ply_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "marovane/sfm/io/io_test_support.h"
#include "marovane/sfm/testing/sfm_test_scene.h"

namespace marovane {
namespace {


// Each property line in properties must bring its own newline, since end_header follows directly.
// The count is written as given and need not match the body, which the refusal and short-file
// tests rely on.
std::string Header(const std::string& format, int count, const std::string& properties) {
  return "ply\nformat " + format + " 1.0\nelement vertex " + std::to_string(count) + "\n" + properties +
         "end_header\n";
}

// The bytes are taken in host order and reversed for big, so the names little and big hold on a
// little-endian host.
void PutFloat(std::string& out, float v, bool big) {
  unsigned char b[4];
  std::memcpy(b, &v, 4);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(big ? b[3 - k] : b[k]));
}

// 11 is the length of "end_header\n", so the result is the offset of the first record. The file
// must hold that line: npos plus 11 would wrap round to 10.
size_t HeaderLength(const std::string& file) { return file.find("end_header\n") + 11; }

// Records are packed, so a float may start at any offset; memcpy reads it without needing
// alignment. Four bytes must remain after offset.
float FloatAt(const std::string& file, size_t offset) {
  float v;
  std::memcpy(&v, file.data() + offset, 4);
  return v;
}

// Values differ by index so that a swapped or shifted record shows: point 1 is (0.5, -1.25, 7.001)
// with colour (1, 200, 254). Sizes start at 0.25 and are never 0, which lets a test tell a size
// that was read from a default one.
DensePointList SampleDense(int n, bool sizes) {
  DensePointList d;
  for (int i = 0; i < n; ++i) {
    d.positions.push_back({0.5f * i, -1.25f * i, 1e-3f * i + 7});
    d.normals.push_back({0, 0.6f, -0.8f});
    d.colours.push_back({static_cast<uint8_t>(i), 200, static_cast<uint8_t>(255 - i)});
    if (sizes) d.sizes.push_back(0.25f * (i + 1));
  }
  return d;
}

// A model of four cameras with 100 point records, 40 of them seen once.
struct SparseScene {
  SfmTestScene scene{4, 100};
  std::unique_ptr<SfmModel> model;
  explicit SparseScene(bool compressed) {
    model = scene.NewModel(compressed);
    scene.AddCameras(*model, {0, 1, 2, 3}, 128);
    // Of every five points the first two get one image, giving the 40 that a sparse save must
    // leave out. The other 60 get three images when j is odd and two when it is even; j = 2 is the
    // first of them and is seen by images 1 and 3.
    for (int j = 0; j < 100; ++j) {
      if (j % 5 < 2) {
        scene.AddTrack(*model, j, {j % 4});
      } else {
        scene.AddTrack(*model, j, j % 2 ? std::vector<int>{0, 1, 2} : std::vector<int>{1, 3});
      }
    }
  }
};

class PlyTest : public ::testing::Test {
 protected:
  TestFolder folder;
  LogLines log;
};

TEST_F(PlyTest, SparsePointsCountOnlyPointsSeenTwice) {
  // Compressed and plain models keep their observations in different tables, yet both must produce
  // the same records.
  for (bool compressed : {false, true}) {
    SparseScene s(compressed);
    const std::string binary = folder / "sparse.ply", ascii = folder / "sparse.txt.ply";
    ASSERT_TRUE(s.model->SavePly(binary, false, true));
    ASSERT_TRUE(s.model->SavePly(ascii, false, false));
    EXPECT_TRUE(log.Has("Save " + binary));
    const std::string file = ReadFileBytes(binary);
    EXPECT_NE(file.find("element vertex 60\n"), std::string::npos);
    EXPECT_NE(file.find("property int32 number_of_camera_sees_this_point\nproperty float mrvn_cnx\n"),
              std::string::npos);
    // 31 bytes are 12 for the position, 3 for the colour, 4 for the camera count and 12 for the
    // direction.
    ASSERT_EQ(file.size(), HeaderLength(file) + 60 * 31);

    // The first record is point 3 (true point 2), seen by images 1 and 3.
    const size_t r = HeaderLength(file);
    EXPECT_FLOAT_EQ(FloatAt(file, r), static_cast<float>(s.scene.points[2][0]));
    int32_t cameras;
    // The count follows 12 position bytes and 3 colour bytes, hence offset 15; the direction then
    // starts at 19.
    std::memcpy(&cameras, file.data() + r + 15, 4);
    EXPECT_EQ(cameras, 2);
    // The expected direction is the sum of the unit vectors from the point to each camera centre,
    // scaled back to length 1. Normalising before the sum gives a near and a far camera the same
    // weight.
    double expected[3] = {0, 0, 0};
    for (int image : {1, 3}) {
      double d[3], n = 0;
      for (int k = 0; k < 3; ++k) {
        d[k] = s.scene.truth[image].C[k] - s.scene.points[2][k];
        n += d[k] * d[k];
      }
      for (int k = 0; k < 3; ++k) expected[k] += d[k] / std::sqrt(n);
    }
    const double n = std::sqrt(expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(FloatAt(file, r + 19 + 4 * k), expected[k] / n, 1e-6);

    const std::string text = ReadFileBytes(ascii);
    const std::string body = text.substr(HeaderLength(text));
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 60);
    // x y z r g b count cnx cny cnz
    const std::string first = body.substr(0, body.find('\n'));
    // Nine blanks part ten values, so this also rules out a blank at the end of the line.
    EXPECT_EQ(std::count(first.begin(), first.end(), ' '), 9) << first;
  }
}

TEST_F(PlyTest, DensePointsRoundTripInBothForms) {
  struct Case {
    bool binary, sizes;
    // Compared for binary files only. Two float triples and three colour bytes make 27, and a
    // point size adds 4.
    int recordBytes;
  } cases[] = {{true, false, 27}, {true, true, 31}, {false, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    SfmTestScene scene(1, 0);
    auto model = scene.NewModel();
    model->dense = SampleDense(5, c.sizes);
    const std::string path = folder / "dense.ply";
    ASSERT_TRUE(model->SavePly(path, true, c.binary));
    const std::string file = ReadFileBytes(path);
    EXPECT_EQ(file.find("property float psz") != std::string::npos, c.sizes);
    if (c.binary) {
      EXPECT_EQ(file.size(), HeaderLength(file) + 5 * c.recordBytes);
    }

    // A second model receives the points, because loading into the first would append to the five
    // already there.
    auto back = scene.NewModel();
    ASSERT_EQ(back->LoadPly(path), 1);
    EXPECT_TRUE(log.Has("Loading dense.ply, 5 vertices..."));
    ASSERT_EQ(back->dense.Count(), 5u);
    for (int i = 0; i < 5; ++i) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(back->dense.positions[i][k], model->dense.positions[i][k], 1e-4);
        EXPECT_NEAR(back->dense.normals[i][k], model->dense.normals[i][k], 1e-6);
        EXPECT_EQ(back->dense.colours[i][k], model->dense.colours[i][k]);
      }
    }
    // ASCII point sizes are not read back: they stay 0.
    ASSERT_EQ(back->dense.sizes.size(), c.sizes ? 5u : 0u);
    if (c.sizes) {
      // The last size is 0.25 * 5 = 1.25, which a float holds exactly, so plain equality works.
      EXPECT_EQ(back->dense.sizes[4], c.binary ? 1.25f : 0.0f);
    }
  }
}

TEST_F(PlyTest, RefusedFilesChangeNothing) {
  const std::string xyzrgb =
      "property float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\n";
  // Each entry spoils one thing in an otherwise plausible file. The cut at 40 bytes, for example,
  // ends two characters into the first property line, after a complete vertex line.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no colour", Header("ascii", 1, "property float x\nproperty float y\nproperty float z\n") + "1 2 3\n"},
      {"wrong magic", "plx\n" + Header("ascii", 1, xyzrgb).substr(4) + "1 2 3 4 5 6\n"},
      {"unknown format", Header("binary_middle_endian", 1, xyzrgb)},
      {"unknown type", Header("ascii", 1, xyzrgb + "property double w\n") + "1 2 3 4 5 6 7\n"},
      {"list property", Header("ascii", 1, xyzrgb + "property list uchar int idx\n") + "1 2 3 4 5 6 0\n"},
      {"negative count", Header("ascii", -1, xyzrgb)},
      {"bad count", "ply\nformat ascii 1.0\nelement vertex lots\n" + xyzrgb + "end_header\n"},
      {"vertex not first", "ply\nformat ascii 1.0\nelement face 0\nproperty list uchar int vertex_indices\n"
                           "element vertex 1\n" + xyzrgb + "end_header\n1 2 3 4 5 6\n"},
      {"no end_header", Header("ascii", 1, xyzrgb).substr(0, 40)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    const std::string path = folder / "bad.ply";
    WriteFileBytes(path, c.bytes);
    // The list starts with two points so that both a partial append and a cleared list would be
    // noticed. The log is emptied for each case, or an earlier error line would satisfy the check
    // below.
    DensePointList dense = SampleDense(2, false);
    log.Reset();
    EXPECT_EQ(ReadPlyFile(path, dense), 0) << c.what;
    EXPECT_EQ(dense.Count(), 2u) << c.what;
    EXPECT_EQ(dense.normals.size(), 2u) << c.what;
    EXPECT_TRUE(log.Has("ERROR: ")) << c.what;
  }
  DensePointList dense;
  EXPECT_EQ(ReadPlyFile(folder / "missing.ply", dense), 0);
}

TEST_F(PlyTest, ReaderFindsPropertiesByNameAndOffset) {
  // intensity counts as red; an unknown uchar and an int shift nothing.
  const std::string ascii = folder / "a.ply";
  // Coordinates and colours are interleaved, so reading by column order would fail: the row 1.5 7
  // 2.5 8 3.5 9 must give position (1.5, 2.5, 3.5) and colour (7, 8, 9).
  WriteFileBytes(ascii, Header("ascii", 2,
                               "property float x\nproperty uchar intensity\nproperty float y\nproperty uchar green\n"
                               "property float z\nproperty uchar blue\n") +
                            "1.5 7 2.5 8 3.5 9\n-1 300 -2 -1 -3 0\n");
  DensePointList dense;
  ASSERT_EQ(ReadPlyFile(ascii, dense), 1);
  ASSERT_EQ(dense.Count(), 2u);
  EXPECT_EQ(dense.positions[0], (std::array<float, 3>{1.5f, 2.5f, 3.5f}));
  EXPECT_EQ(dense.colours[0], (std::array<uint8_t, 3>{7, 8, 9}));
  EXPECT_EQ(dense.colours[1], (std::array<uint8_t, 3>{300 & 0xff, 255, 0}));  // low byte kept

  // The same vertices, little- and big-endian, with unknown properties
  // between the known ones.
  const std::string props =
      "property float x\nproperty uchar flags\nproperty float y\nproperty int32 id\nproperty float z\n"
      "property float nx\nproperty float ny\nproperty float nz\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float psz\n";
  // Indexed by the bool big: 0 holds the little-endian load and 1 the big-endian one.
  DensePointList twins[2];
  for (bool big : {false, true}) {
    std::string file = Header(big ? "binary_big_endian" : "binary_little_endian", 2, props);
    for (int i = 0; i < 2; ++i) {
      PutFloat(file, 1.0f + i, big);
      // This single byte moves y to offset 5, so the reader must add up the sizes of properties it
      // does not know. With the four id bytes below, z lands at 13 and the whole record takes 36
      // bytes.
      file.push_back('\x55');
      PutFloat(file, 2.0f + i, big);
      file.append("\x01\x02\x03\x04", 4);
      PutFloat(file, 3.0f + i, big);
      for (float n : {0.0f, 1.0f, 0.0f}) PutFloat(file, n, big);
      // Single bytes have no byte order, so both forms share them. 0xff and 0x80 would turn
      // negative if colours were read as signed.
      file.append(i ? "\x0a\x0b\x0c" : "\xff\x80\x01", 3);
      PutFloat(file, 0.5f * (i + 1), big);
    }
    const std::string path = folder / (big ? "big.ply" : "little.ply");
    WriteFileBytes(path, file);
    ASSERT_EQ(ReadPlyFile(path, twins[big]), 1) << big;
  }
  for (const DensePointList& d : twins) {
    ASSERT_EQ(d.Count(), 2u);
    // The second record is the one checked for position, since a wrong record length would show
    // there first: 1 + 1, 2 + 1 and 3 + 1.
    EXPECT_EQ(d.positions[1], (std::array<float, 3>{2, 3, 4}));
    EXPECT_EQ(d.normals[1], (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(d.colours[0], (std::array<uint8_t, 3>{255, 128, 1}));
    EXPECT_EQ(d.colours[1], (std::array<uint8_t, 3>{10, 11, 12}));
    ASSERT_EQ(d.sizes.size(), 2u);
    EXPECT_EQ(d.sizes[1], 1.0f);
  }
}

TEST_F(PlyTest, LoadsAppendAndSizesStayInStep) {
  SfmTestScene scene(1, 0);
  auto model = scene.NewModel();
  model->dense = SampleDense(3, true);
  const std::string withSizes = folder / "s.ply", without = folder / "n.ply";
  ASSERT_TRUE(model->SavePly(withSizes, true, true));
  model->dense = SampleDense(2, false);
  ASSERT_TRUE(model->SavePly(without, true, true));

  auto target = scene.NewModel();
  ASSERT_EQ(target->LoadPly(withSizes), 1);
  ASSERT_EQ(target->LoadPly(withSizes), 1);
  EXPECT_EQ(target->dense.Count(), 6u);
  EXPECT_EQ(target->dense.sizes.size(), 6u);
  // Index 4 is the second point of the second load, after three points from the first.
  EXPECT_EQ(target->dense.positions[4], SampleDense(3, true).positions[1]);
  // A file without sizes leaves the size list behind: sizes no longer count.
  ASSERT_EQ(target->LoadPly(without), 1);
  EXPECT_EQ(target->dense.Count(), 8u);
  EXPECT_EQ(target->dense.sizes.size(), 6u);
  // ...and a later file with sizes does not pretend they are in step.
  ASSERT_EQ(target->LoadPly(withSizes), 1);
  EXPECT_EQ(target->dense.Count(), 11u);
  // The file's three sizes are dropped. Appended to the six present, they would sit at indices 6
  // to 8, which belong to points from other loads.
  EXPECT_EQ(target->dense.sizes.size(), 6u);
}

TEST_F(PlyTest, ShortFilesKeepOnlyCompleteRecords) {
  SfmTestScene scene(1, 0);
  auto model = scene.NewModel();
  model->dense = SampleDense(4, false);
  const std::string binary = folder / "b.ply", ascii = folder / "a.ply";
  ASSERT_TRUE(model->SavePly(binary, true, true));
  ASSERT_TRUE(model->SavePly(ascii, true, false));
  // Cutting 10 bytes from the binary file leaves 17 of the last 27-byte record. Cutting 6
  // characters from the ASCII file removes the last row's blue value and the final digit of its
  // green. In both, three complete records remain. The 15 zero bytes further down are exactly one
  // record of three floats and three colour bytes.
  struct Case {
    std::string bytes;
    size_t kept;
  } cases[] = {
      {ReadFileBytes(binary).substr(0, ReadFileBytes(binary).size() - 10), 3},
      {ReadFileBytes(ascii).substr(0, ReadFileBytes(ascii).size() - 6), 3},
      // A count far beyond the file allocates nothing for the missing records.
      {Header("binary_little_endian", 2000000000,
              "property float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
              "property uchar blue\n") + std::string(15, '\0'),
       1},
      {Header("ascii", 2000000000,
              "property float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
              "property uchar blue\n") + "1 2 3 4 5 6\n",
       1},
  };
  for (const Case& c : cases) {
    const std::string path = folder / "short.ply";
    WriteFileBytes(path, c.bytes);
    DensePointList dense;
    log.Reset();
    ASSERT_EQ(ReadPlyFile(path, dense), 1);
    EXPECT_EQ(dense.Count(), c.kept);
    // The colours must stop at the same record as the positions, with nothing left from the
    // incomplete one.
    EXPECT_EQ(dense.colours.size(), c.kept);
    EXPECT_TRUE(log.Has("WARNING: ")) << log.text();
  }
}

TEST_F(PlyTest, FailedSaveKeepsTheOldFile) {
  SfmTestScene scene(1, 0);
  auto model = scene.NewModel();
  model->dense = SampleDense(2, false);
  // The target is a folder: the new file cannot take its place.
  const std::string target = folder / "taken.ply";
  std::filesystem::create_directory(target);
  EXPECT_FALSE(model->SavePly(target, true, true));
  EXPECT_TRUE(log.Has("ERROR: unable to write " + target));
  EXPECT_FALSE(log.Has("Save " + target));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  // The one entry counted is the target folder itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Folder()), {}), 1);  // no temporary left
  // Here the parent folder does not exist, so the failure comes from a different cause than above.
  EXPECT_FALSE(model->SavePly(folder / "no/such/folder.ply", true, true));
}

TEST_F(PlyTest, LoadingWaitsForTheWindowBeforeTheListsGrow) {
  NullGLSurface surface;
  GLContext window;
  window.AttachWindow(&surface, 1);
  SfmTestScene scene(1, 0, 0, &window);
  auto model = scene.NewModel();
  model->dense = SampleDense(3, false);
  const std::string path = folder / "d.ply";
  ASSERT_TRUE(model->SavePly(path, true, true));
  // This thread plays the renderer. The file is saved before the mutex is taken, so only the load
  // has to wait.
  std::unique_lock<platform::RecursiveTimedMutex> renderer(window.mutex());
  std::atomic<bool> done{false};
  // The load needs a thread of its own: the mutex is recursive, so a second lock from this thread
  // would succeed at once.
  std::thread task([&] {
    EXPECT_EQ(model->LoadPly(path), 1);
    done = true;
  });
  // The wait gives the task time to reach the mutex. A slow start can only hide a missing lock; it
  // cannot make a correct load fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  // Reading the count is free of a race because the mutex that guards growth is still held here.
  EXPECT_EQ(model->dense.Count(), 3u);
  renderer.unlock();
  task.join();
  EXPECT_EQ(model->dense.Count(), 6u);
}

TEST_F(PlyTest, TextFormsIgnoreTheProcessLocale) {
  CommaDecimalLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale could be made";
  SfmTestScene scene(1, 0);
  auto model = scene.NewModel();
  model->dense = SampleDense(3, false);
  const std::string path = folder / "a.ply";
  ASSERT_TRUE(model->SavePly(path, true, false));
  // This is point 1 in full. A number formatted by the locale would begin with 0,5.
  EXPECT_NE(ReadFileBytes(path).find("0.5 -1.25 7.001 0 0.6 -0.8 1 200 254\n"), std::string::npos);
  DensePointList back;
  ASSERT_EQ(ReadPlyFile(path, back), 1);
  // Exact equality is meant: the text 7.001 must turn back into the same float.
  EXPECT_EQ(back.positions[1], model->dense.positions[1]);
}

}  // namespace
}  // namespace marovane
