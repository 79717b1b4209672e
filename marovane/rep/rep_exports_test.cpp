/*
 * Runs each export on a small hand-made scene and reads the written files back, comparing exact
 * text, picture sizes and pixel values. DenseScene::Prepare fills an analyzer with a rectified
 * colour ramp, camera, homography and one dense region, so no detection has to run before an
 * export. Tests then change single fields of that state, call an export and look at both the
 * folder and the captured log. Prepare must succeed before anything else is used, and a log is
 * opened after it so that it holds the lines of the calls under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "marovane/features/testing/log_lines.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/sfm/io/io_test_support.h"

namespace marovane {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as written, so two files can be compared exactly. A file that can't
// be opened gives an empty string, which then fails the searches made in it.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A photo of 64 x 48 whose rectified image is a colour ramp, with a camera
// and a homography of its own and one dense region.
struct DenseScene {
  AnalyzerFixture f;
  // Refers into `f`, so `f` has to be declared, and thus built, before it.
  RepetitionAnalyzer& a = f.analyzer;
  std::string base;

  // Puts the region's origin at (x0, y0) of the rectified image. Returns false when the photo, the
  // homography or the grid points fail, hence the ASSERT_TRUE around every call.
  bool Prepare(const char* name, int x0, int y0, int columns, int rows) {
    if (!f.Open(FlatPhoto(64, 48), name, 8)) return false;
    base = f.folder.path() + name;
    facade::Photo ramp = FlatPhoto(64, 48);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        uint8_t* p = &ramp.rgb[3 * (static_cast<size_t>(y) * 64 + x)];
        // Red tells the column and green the row, so a colour read back names its source pixel.
        // The largest values, 4 * 63 = 252 and 5 * 47 = 235, still fit a byte.
        p[0] = static_cast<uint8_t>(4 * x);
        p[1] = static_cast<uint8_t>(5 * y);
        p[2] = 77;
      }
    }
    a.rectified_image->CopyPixels(64, 48, 24, ramp.rgb.data());
    a.rectified_image->SetSize(64, 48);
    // Neither symmetric nor affine, so a transposed matrix or a translation multiplied on the
    // wrong side would change the printed numbers.
    const double H[9] = {1.1, 0.05, 3, 0.02, 0.9, 5, 0.0001, 0.0002, 1};
    if (!a.CommitRectification(H, "test")) return false;
    const double K[9] = {500, 0, 32, 0, 500, 24, 0, 0, 1};
    const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::copy(K, K + 9, a.vp_camera_k);
    std::copy(R, R + 9, a.vp_camera_r);
    // K stands in for the product because R is the identity.
    std::copy(K, K + 9, a.vp_camera_kr);
    DenseRegion r;
    r.origin_column = x0;
    r.origin_row = y0;
    r.columns = columns;
    r.rows = rows;
    r.min_interval = 10;
    r.max_interval = 20;
    // Every label is 3, so with min_interval 10 each line of the reconstruction text should begin
    // with 13.
    r.labels.assign(static_cast<size_t>(columns) * rows, 3);
    a.dense_regions.assign(1, r);
    // Needs the camera, the homography and the region set above, so it comes last; the size check
    // then expects three doubles per cell.
    a.ComputeDenseGridPoints(nullptr);
    return a.dense_points.size() == static_cast<size_t>(3 * columns * rows);
  }
};

TEST(RepExports, DenseRegionFilesAndTheirHomography) {
  struct Case {
    int x0, y0, columns, rows;
  };
  // The first region covers the whole image and leaves H alone; the second makes the export crop
  // the picture and shift H.
  const Case cases[] = {{0, 0, 64, 48}, {10, 20, 16, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x0);
    DenseScene s;
    ASSERT_TRUE(s.Prepare("scene", c.x0, c.y0, c.columns, c.rows));
    LogLines log;
    s.a.SaveDensePly(nullptr);
    s.a.SaveReconstructionText();
    EXPECT_TRUE(log.Has("Saving " + s.base + ".ply\r\n"));
    // "done" must follow the opening line directly, so a picture error logged in between would
    // fail this too.
    EXPECT_TRUE(log.Has("Save dense reconstruction to " + s.base + ".reconstruction.txt...\r\ndone\r\n"));
    EXPECT_FALSE(log.Has("ERROR: "));

    const std::string ply = ReadText(s.base + ".ply");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The doubled spaces part the matrix rows.
    EXPECT_EQ(ply.rfind("ply\nformat ascii 1.0\ncomment camera parameters are are provided below\n"
                        "comment K 500 0 32  0 500 24  0 0 1  \ncomment R 1 0 0  0 1 0  0 0 1  \ncomment T 0 0 0\n"
                        "element vertex " + std::to_string(c.columns * c.rows) + "\n",
                        0),
              0u);
    // The vertices begin 11 characters further on, the length of "end_header" and its newline.
    const size_t body = ply.find("end_header\n");
    ASSERT_NE(body, std::string::npos);
    // The first vertex takes the colour of the region's first cell.
    std::istringstream first(ply.substr(body + 11));
    double x, y, z;
    int red, green, blue;
    ASSERT_TRUE(first >> x >> y >> z >> red >> green >> blue);
    // For the region at (10, 20) the first vertex is 40 100 77; for the whole image it is 0 0 77.
    EXPECT_EQ(red, 4 * c.x0);
    EXPECT_EQ(green, 5 * c.y0);
    EXPECT_EQ(blue, 77);
    EXPECT_TRUE(std::isfinite(z));

    // H times the translation to the region's origin.
    const double* H = s.a.rectify_h;
    // Worked out by hand instead of with the matrix routine the export uses. For origin (10, 20)
    // the third column is 15, 23.2 and 1.005; for origin (0, 0) it is that of H itself.
    const double T[3] = {H[0] * c.x0 + H[1] * c.y0 + H[2], H[3] * c.x0 + H[4] * c.y0 + H[5],
                         H[6] * c.x0 + H[7] * c.y0 + H[8]};
    std::ostringstream rows;
    // Default stream precision, as in the export's header, so both sides round alike.
    rows << H[0] << ' ' << H[1] << ' ' << T[0] << " \n"
         << H[3] << ' ' << H[4] << ' ' << T[1] << " \n"
         << H[6] << ' ' << H[7] << ' ' << T[2] << " \n";
    const std::string text = ReadText(s.base + ".reconstruction.txt");
    EXPECT_NE(text.find("#x1 in rectified image, x2 in original image, then x2 = H * x1 \n" + rows.str()),
              std::string::npos);
    EXPECT_NE(text.find("#Reconstruction grid dimension:\n" + std::to_string(c.columns) + "  " +
                        std::to_string(c.rows) + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("#Repetition interval range\n10 20\n"), std::string::npos);
    EXPECT_NE(text.find("for a point\n13 "), std::string::npos);  // label 3 + min_interval 10
    BitmapRGBI jpeg;
    // Only the size is compared, since JPEG doesn't keep pixel values exactly.
    ASSERT_TRUE(jpeg.LoadJpeg((s.base + ".rectified.modified.jpg").c_str(), 24, nullptr));
    EXPECT_EQ(jpeg.width, c.columns);
    EXPECT_EQ(jpeg.height, c.rows);
  }
}

// Labels of a loaded region may be any int: the interval is written whole.
TEST(RepExports, ALabelAtTheTopOfIntIsWrittenWhole) {
  DenseScene s;
  ASSERT_TRUE(s.Prepare("scene", 0, 0, 64, 48));
  // 2147483647 + 10 needs more than 32 bits, so a sum made in int would not give the expected
  // 2147483657.
  s.a.dense_regions[0].labels[0] = INT32_MAX;
  s.a.SaveReconstructionText();
  EXPECT_NE(ReadText(s.base + ".reconstruction.txt").find("for a point\n2147483657 "), std::string::npos);
}

// The rectified image is written aside and renamed over the old one: a
// second name of the old file keeps the old bytes, and no part is left.
TEST(RepExports, TheRectifiedJpegReplacesTheOldFile) {
  DenseScene s;
  ASSERT_TRUE(s.Prepare("scene", 10, 20, 16, 8));
  const std::string jpeg = s.base + ".rectified.modified.jpg", kept = s.base + ".kept.jpg";
  { std::ofstream(jpeg, std::ios::binary) << "old picture"; }
  // Both names share one file. Writing in place would change the bytes seen through `kept`, while
  // a rename only moves the name `jpeg` to a new file.
  fs::create_hard_link(jpeg, kept);
  LogLines log;
  s.a.SaveReconstructionText();
  EXPECT_FALSE(log.Has("ERROR: ")) << log.text();
  EXPECT_EQ(ReadText(kept), "old picture");
  BitmapRGBI written;
  ASSERT_TRUE(written.LoadJpeg(jpeg.c_str(), 24, nullptr));
  EXPECT_EQ(written.width, 16);
  int files = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(s.f.folder.path())) {
    EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    ++files;
  }
  // The kept link, the new picture and the text already make three, so this proves that the loop
  // above did look at the folder.
  EXPECT_GT(files, 2);
  // A folder in its place is an error, and stays.
  fs::remove(jpeg);
  // A file can't be renamed over a directory, which makes the last step of the picture's export
  // fail.
  fs::create_directory(jpeg);
  // Drops the lines of the first export, so the error looked for must come from the second.
  log.Reset();
  s.a.SaveReconstructionText();
  EXPECT_TRUE(log.Has("ERROR: cannot save " + jpeg)) << log.text();
  EXPECT_TRUE(fs::is_directory(jpeg));
}

// The dense regions of a cache file come back with their grid points, so
// the exports work after a load.
TEST(RepExports, ALoadComputesTheGridPointsOfTheFirstRegion) {
  DenseScene s;
  ASSERT_TRUE(s.Prepare("loaded", 10, 20, 16, 8));
  s.a.vanishing_points = {{1, 0, 0}, {0, 1, 0}};
  Repetition r;
  r.interval = 16;
  r.positions = {8, 24};
  r.position_kinds = {0, 4};
  r.last_index = 2;
  s.a.repetitions.push_back(r);
  ASSERT_EQ(s.a.SaveRepetitionFile(0), 1);
  LogLines log;
  ASSERT_TRUE(s.a.LoadRepetitionFile(0));
  EXPECT_TRUE(log.Has("Repetition interval [10 - 20]\r\n"));
  // 16 x 8 cells with three coordinates each.
  ASSERT_EQ(s.a.dense_points.size(), 3u * 16 * 8);
  for (double v : s.a.dense_points) EXPECT_TRUE(std::isfinite(v));
  // A file without dense regions leaves no points of the last one behind.
  s.a.dense_regions.front().max_interval = 10;  // an empty range is not stored
  // Saves again over the first file, now with the range 10 to 10, so the load that follows finds
  // no region to bring back.
  ASSERT_EQ(s.a.SaveRepetitionFile(0), 1);
  ASSERT_TRUE(s.a.LoadRepetitionFile(0));
  EXPECT_TRUE(s.a.dense_regions.empty());
  EXPECT_TRUE(s.a.dense_points.empty());
}

// Whatever the process's locale, the files hold decimal points.
TEST(RepExports, WritersUseDecimalPointsUnderACommaLocale) {
  DenseScene s;
  ASSERT_TRUE(s.Prepare("comma", 10, 20, 16, 8));
  // Made after Prepare, so only the two exports run under the comma locale.
  CommaDecimalLocale comma;
  if (!comma.ok()) GTEST_SKIP() << "no comma-decimal locale could be made";
  s.a.SaveReconstructionText();
  s.a.SaveDensePly(nullptr);
  // The start of H's first row, which a comma locale would print as "1,1 0,05".
  EXPECT_NE(ReadText(s.base + ".reconstruction.txt").find("\n1.1 0.05 "), std::string::npos);
  const std::string ply = ReadText(s.base + ".ply");
  // The PLY header has no comma of its own, so one found anywhere would come from a number. The
  // reconstruction text lists its columns with commas and can't be tested this way.
  EXPECT_EQ(ply.find(','), std::string::npos);
  EXPECT_NE(ply.find('.'), std::string::npos);
}

TEST(RepExports, NoDensePointsNoFiles) {
  DenseScene s;
  ASSERT_TRUE(s.Prepare("empty", 0, 0, 64, 48));
  // The region stays and the maps below are marked present, so the missing points alone must make
  // all three exports return.
  s.a.dense_points.clear();
  s.a.dense_maps.present = 1;
  s.a.dense_result.interval_index.Allocate(4, 4);
  LogLines log;
  s.a.SaveDensePly(nullptr);
  s.a.SaveReconstructionText();
  s.a.SaveOrthoReconstruction(true);
  EXPECT_EQ(log.text(), "");
  // The JPEG is listed because the header writer saves it; its absence shows that no export got
  // that far.
  for (const char* suffix : {".ply", ".reconstruction.txt", ".ortho.reconstruction.txt", ".rectified.modified.jpg"}) {
    EXPECT_FALSE(fs::exists(s.base + suffix)) << suffix;
  }
  // Without a dense region there are no grid points: the notice instead.
  s.a.dense_regions.clear();
  s.a.ComputeDenseGridPoints(nullptr);
  EXPECT_TRUE(s.a.dense_points.empty());
  EXPECT_TRUE(log.Has("This function is exluded from this release because of\r\n"));
}

TEST(RepExports, OrthoReconstructionIsTextUnderBothNames) {
  DenseScene s;
  ASSERT_TRUE(s.Prepare("ortho", 0, 0, 64, 48));
  DenseResult& d = s.a.dense_result;
  d.grid_columns = 2;
  d.grid_rows = 1;
  d.element_width = 4;
  d.element_height = 6;
  d.x_origin = 1;
  d.y_origin = 2;
  // Two depths, so index 1 gives z = 1.5 and index 7 is out of range.
  d.interval_depth = {0.5, 1.5};
  ASSERT_TRUE(d.interval_index.Allocate(2, 1));
  d.interval_index[0][0] = 1;
  d.interval_index[0][1] = 7;  // no depth for it: 0
  ASSERT_TRUE(s.a.dense_maps.occlusion.Allocate(2, 1));
  s.a.dense_maps.occlusion[0][0] = 0;
  // A negative value marks the cell occluded. Its colour is therefore not read, and the test
  // leaves it unset.
  s.a.dense_maps.occlusion[0][1] = -1;
  ASSERT_TRUE(s.a.dense_maps.colours.Allocate(2, 1));
  s.a.dense_maps.colours[0][0] = 0x00030201u;
  s.a.dense_maps.present = 1;
  s.a.SaveOrthoReconstruction(true);
  s.a.SaveOrthoReconstruction(false);
  const std::string text = ReadText(s.base + ".ortho.reconstruction.txt");
  // The flag changes the name only, so both files must agree byte for byte.
  EXPECT_EQ(text, ReadText(s.base + ".ortho.reconstruction.bin"));
  EXPECT_NE(text.find("#Reconstruction grid dimension:\n2  1\n\n#width and height of each element \n4 6\n\n"),
            std::string::npos);
  // The second cell has x = 1 / 4 + 1 = 1.25, no depth and the mask, so its z and colour are all
  // zeros; an occluded line also ends in a space.
  EXPECT_NE(text.find("# mask 1 means occluded\n1 0 1 2 1.5 1 2 3\n7 1 1.25 2 0 0 0 0 \n"), std::string::npos);
}

TEST(RepExports, MiddleburyDisparity) {
  struct Case {
    const char* what;
    const char* photo;
    int columns, rows;
    int aux_a;
    bool written;
  };
  // tsukuba43: category 1 (scale 16), two panels of 32 columns.
  const Case cases[] = {
      {"the second panel", "tsukuba43", 64, 48, 0, true},
      {"labels short of the second panel", "tsukuba43", 32, 48, 0, false},
      {"a selected label", "tsukuba43", 64, 48, 2, false},
      {"no Middlebury photo", "plain", 64, 48, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DenseScene s;
    ASSERT_TRUE(s.Prepare(c.photo, 0, 0, 64, 48));
    DenseRegion& r = s.a.dense_regions.front();
    r.columns = c.columns;
    r.rows = c.rows;
    r.aux_a = c.aux_a;
    // At 32 x 48 there are 1536 labels, enough for the region itself but not for the 47 * 64 + 64
    // = 3072 that the second panel needs.
    r.labels.assign(static_cast<size_t>(c.columns) * c.rows, 20);
    const std::string prefix = s.f.folder.path() + "out_";
    // Spells out the settings the fixture starts with, so a changed default shows up here as a
    // missing file.
    const std::string path = prefix + "r10-d25c-e00c-s10x2-i25-" + c.photo + ".pgm";
    s.a.SaveMiddleburyDisparity(prefix.c_str());
    ASSERT_EQ(fs::exists(path), c.written);
    if (!c.written) continue;
    BitmapRGBI pgm;
    ASSERT_TRUE(pgm.ReadPGM(path.c_str(), 8));
    EXPECT_EQ(pgm.width, 32);
    EXPECT_EQ(pgm.height, 48);
    EXPECT_EQ(pgm.pixels[0], 64);  // 20 x 16 = 320, kept to 8 bits
  }
  // The scale by category, and the name's letters by `ac` and `edge`.
  struct Scaled {
    const char* photo;  // of two panels
    int ac, edge;
    const char* letters;
    int pixel;  // label 20
  };
  // Label 20 gives 160 at scale 8 and 80 at scale 4. The letter after the edge number turns to 'a'
  // only in the third case, where both `ac` and `edge` are set.
  for (const Scaled& c : {Scaled{"venus62", 0, 0, "d25c-e00c", 160}, Scaled{"cone64", 1, 0, "d25a-e00c", 160},
                          Scaled{"teddy62", 1, 3, "d25a-e03a", 80}, Scaled{"cone62", 0, 3, "d25c-e03c", 80}}) {
    SCOPED_TRACE(c.photo);
    DenseScene s;
    ASSERT_TRUE(s.Prepare(c.photo, 0, 0, 64, 48));
    s.a.dense_regions.front().labels.assign(64 * 48, 20);
    // Set after Prepare, since the export reads the settings at the time of the call.
    s.f.manager.settings.ac = c.ac;
    s.f.manager.settings.edge = c.edge;
    const std::string prefix = s.f.folder.path() + "out_";
    const std::string path = prefix + "r10-" + c.letters + "-s10x2-i25-" + c.photo + ".pgm";
    s.a.SaveMiddleburyDisparity(prefix.c_str());
    BitmapRGBI pgm;
    ASSERT_TRUE(pgm.ReadPGM(path.c_str(), 8)) << path;
    EXPECT_EQ(pgm.pixels[0], c.pixel);
  }
}

}  // namespace
}  // namespace marovane
