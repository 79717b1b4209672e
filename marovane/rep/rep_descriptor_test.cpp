/*
 * Tests the path of a repeated facade cell from analyzer to search result: RepetitionAnalyzer
 * turns repetitions and a rectified image into REPFeatures, ReadRectFile reads stored ones back,
 * REPDistance compares two, and RepetitionManager ranks database photographs by their nearest
 * feature. The descriptor tests run on synthetic images and keep a LibraryDetector in scope,
 * because without one the features are dropped. The file, distance and search tests need no image
 * and use FlatFeature, whose descriptor bytes are all equal, so expected distances can be worked
 * out by hand. LogLines has to be constructed before the call whose messages a test checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "marovane/features/testing/log_lines.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/rep/rep_database.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/rep/testing/library_detector.h"
#include "marovane/rep/testing/rect_files.h"
#include "marovane/rep/testing/whole_repetition.h"

namespace marovane {
namespace {

// The facade's texture as the analyzer's rectified image.
void SetRectifiedFacade(RepetitionAnalyzer& a) {
  const facade::Grey wall = facade::MakeFacade();
  std::vector<uint8_t> rgb(wall.pixels.size() * 3);
  // Each grey value is written to all three channels, so the 24-bit image has the same edges as
  // the grey facade.
  for (size_t i = 0; i < wall.pixels.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = wall.pixels[i];
  a.rectified_image->CopyPixels(wall.width, wall.height, 24, rgb.data());
  a.rectified_image->SetSize(wall.width, wall.height);
}

// The longer side of a cell decides the level count, and each further level doubles the grid along
// that side. For the 96 by 32 cell, rsz 8 gives three levels of 8, 16 and 32 columns by 8 rows; at
// 8 bytes per grid cell that is 512 + 1024 + 2048 bytes. grid_columns and grid_rows hold the
// finest level, not level 0.
TEST(REPFeatures, LevelsFollowTheCellShape) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  struct Case {
    const char* what;
    float interval, height;
    int rsz;
    int levels, columns, rows;
    size_t bytes;
  } cases[] = {
      {"square cell", 64, 64, 8, 1, 8, 8, 512},
      {"3:1 cell", 96, 32, 8, 3, 32, 8, 512 + 1024 + 2048},
      {"2:1 cell", 80, 40, 8, 2, 16, 8, 512 + 1024},
      {"1.2:1 cell", 60, 50, 8, 1, 8, 8, 512},
      {"tall cell of one row", 40, 80, 8, 2, 8, 16, 512 + 1024},
      {"rsz 12", 64, 64, 12, 1, 12, 12, 1152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    manager.settings.rsz = c.rsz;
    SetRectifiedFacade(a);
    // Four cells side by side from x = 40 and y = 100, so cell i starts at 40 + i * interval and
    // the rectangle has a single row, which the tall case depends on.
    a.repetitions = {WholeRepetition(4, c.interval, 40, 100, 100 + c.height)};
    LogLines log;
    a.ComputeREPDescriptors();
    ASSERT_EQ(a.rep_features.size(), 4u);
    EXPECT_TRUE(log.Has("4 features computed\r\n"));
    for (size_t i = 0; i < a.rep_features.size(); ++i) {
      const REPFeature& f = a.rep_features[i];
      EXPECT_EQ(f.level_count, c.levels);
      EXPECT_EQ(f.grid_columns, c.columns);
      EXPECT_EQ(f.grid_rows, c.rows);
      EXPECT_EQ(f.descriptor.size(), c.bytes);
      EXPECT_EQ(f.element_count, 4);
      EXPECT_FLOAT_EQ(f.left, 40 + c.interval * i);
      EXPECT_FLOAT_EQ(f.bottom, 100 + c.height);
      // Bytes clamped at 255 (cells of few edge directions) lose a little
      // length: near 0, not exactly; the flat features below give 0.
      EXPECT_LT(REPDistance(f, f, true, true, true), 0.1);
    }
  }
}

// A tall cell gets its second level only in a rectangle of one row.
TEST(REPFeatures, ATallCellOfTwoRowsKeepsOneLevel) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  SetRectifiedFacade(a);
  Repetition r;
  r.interval = 40;
  ElementGroup g;
  // Three cells of 40 by 80 in each of two rows, hence six features. The cell has the shape of the
  // tall one in the table above, so only the row count can explain the single level.
  g.boundaries = {40, 80, 120, 160};
  g.row_bounds = {100, 180, 260};
  r.element_groups = {g};
  a.repetitions = {r};
  a.ComputeREPDescriptors();
  ASSERT_EQ(a.rep_features.size(), 6u);
  for (const REPFeature& f : a.rep_features) {
    EXPECT_EQ(f.row_count, 2);
    EXPECT_EQ(f.level_count, 1);
    EXPECT_EQ(f.grid_rows, 8);
    EXPECT_EQ(f.descriptor.size(), 512u);
  }
  // Features run along a row before the next row starts: index 3 is the first cell of the second
  // row, at left 40 and top 180.
  EXPECT_FLOAT_EQ(a.rep_features[3].top, 180);
  EXPECT_FLOAT_EQ(a.rep_features[3].left, 40);
}

// With rsz 4 a patch is one sub-patch, so `ras` 4 (a quarter of its size on
// each side) describes the 64-pixel cell as the 96-pixel cell about it.
TEST(REPFeatures, RasEnlargesTheSubPatchesByASixteenthPerStep) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  // Describes a fresh square cell and returns its first feature by value, since the manager and
  // its analyzer end with the call. If nothing was computed, a default feature comes back and the
  // size check below fails, instead of an index running past an empty vector.
  auto first = [](int ras, float left, float top, float size) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    manager.settings.rsz = 4;
    manager.settings.ras = ras;
    SetRectifiedFacade(a);
    a.repetitions = {WholeRepetition(2, size, left, top, top + size)};
    a.ComputeREPDescriptors();
    return a.rep_features.empty() ? REPFeature() : a.rep_features[0];
  };
  // ras 4 adds 4/16 of 64, which is 16 pixels, on each side: 200 - 16 = 184, 150 - 16 = 134 and 64
  // + 2 * 16 = 96. The large cell is therefore the same patch described without enlargement.
  const REPFeature enlarged = first(4, 200, 150, 64), large = first(0, 184, 134, 96), plain = first(0, 200, 150, 64);
  ASSERT_EQ(enlarged.descriptor.size(), 128u);
  EXPECT_EQ(enlarged.descriptor, large.descriptor);
  // Guards against ras being ignored, in which case the enlarged descriptor would equal the plain
  // one.
  EXPECT_NE(enlarged.descriptor, plain.descriptor);
  EXPECT_FLOAT_EQ(enlarged.left, 200);  // the cell itself is not enlarged
  EXPECT_FLOAT_EQ(enlarged.right, 264);
}

// Sub-patches go along x in the outer loop: with edges only in the left half
// of a square cell, the first two of its four blocks carry them.
TEST(REPFeatures, SubPatchesRunDownEachColumnFirst) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  const int W = 400, H = 300;
  std::vector<uint8_t> rgb(static_cast<size_t>(W) * H * 3, 128);
  for (int y = 0; y < H; ++y) {
    // Vertical stripes, three dark and three light pixels wide, run over the full image height, so
    // the upper and the lower left block both see them. They end at x = 124, 8 pixels before the
    // cell's middle at 132, which keeps their edges out of the right half.
    for (int x = 100; x < 124; ++x) std::fill_n(&rgb[3 * (static_cast<size_t>(y) * W + x)], 3, x % 6 < 3 ? 40 : 220);
  }
  a.rectified_image->CopyPixels(W, H, 24, rgb.data());
  a.rectified_image->SetSize(W, H);
  a.repetitions = {WholeRepetition(2, 64, 100, 100, 164)};
  a.ComputeREPDescriptors();
  ASSERT_EQ(a.rep_features.size(), 2u);
  const std::vector<uint8_t>& d = a.rep_features[0].descriptor;
  ASSERT_EQ(d.size(), 512u);
  int sum[4] = {0, 0, 0, 0};
  for (int b = 0; b < 4; ++b) {
    // With rsz 8 the single level is four blocks of 128 bytes. Were y the outer loop, blocks 0 and
    // 2 would carry the edges instead of 0 and 1.
    for (int k = 0; k < 128; ++k) sum[b] += d[128 * b + k];
  }
  for (int b : {0, 1}) EXPECT_GT(sum[b], 1000) << "block " << b;
  for (int b : {2, 3}) EXPECT_LT(sum[b], sum[0] / 10) << "block " << b;
}

// No LibraryDetector is created here on purpose. An analyzer without repetitions returns before it
// matters and logs nothing; once there is a repetition to describe, its absence is an error.
TEST(REPFeatures, NothingWithoutRepetitionsOrADescriber) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  LogLines log;
  a.ComputeREPDescriptors();
  EXPECT_TRUE(a.rep_features.empty());
  EXPECT_EQ(log.text(), "");
  // No detector: the features are dropped with an error, never left unfilled.
  SetRectifiedFacade(a);
  a.repetitions = {WholeRepetition(4, 64, 40, 100, 164)};
  a.ComputeREPFeatures();
  EXPECT_TRUE(a.rep_features.empty());
  EXPECT_TRUE(log.Has("ERROR: "));
}

// The tail of an analysis computes REP descriptors only with no_rep_descriptor
// at 0; its default 1 leaves them out.
TEST(REPFeatures, TheTailComputesThemOnlyWhenAsked) {
  LibraryDetector detector;
  ASSERT_TRUE(detector.Ready());
  for (int off : {1, 0}) {
    RepetitionManager manager;
    RepetitionAnalyzer& a = *manager.current();
    // The default can be checked only before the store below, on a manager that is new in this
    // pass.
    if (off == 1) {
      ASSERT_EQ(manager.settings.no_rep_descriptor.load(), 1);
    }
    manager.settings.no_rep_descriptor.store(off);
    SetRectifiedFacade(a);
    a.repetitions = {WholeRepetition(4, 64, 40, 100, 164)};
    LogLines log;
    a.RunTail();
    EXPECT_EQ(a.rep_features.empty(), off == 1) << off;
    EXPECT_EQ(log.Has(" features computed\r\n"), off == 0) << off;
  }
}

TEST(REPDistance, Cases) {
  // For flat features of 128 bytes the correlation is 128 * v * w / 512². With 64 against 64 that
  // is 2, more than unit vectors can reach, and the distance sqrt(2 - 2c) must still come out as 0
  // and not as the root of a negative number.
  REPFeature a = FlatFeature(64);
  EXPECT_EQ(REPDistance(a, a, false, false, true), 0);
  // The size check accepts a ratio of exactly two in element count or cell width, in either
  // direction, and rejects anything beyond it. The last two rows use counts that cannot be doubled
  // in an int, so the check has to hold without such an overflow.
  struct Case {
    const char* what;
    int elements_a, elements_b;
    float width_b;
    bool rejected;
  } cases[] = {
      {"6 and 2 elements", 6, 2, 10, true},
      {"6 and 3 elements", 6, 3, 10, false},
      {"cells 2.5 times as wide", 6, 6, 25, true},
      {"cells twice as wide", 6, 6, 20, false},
      {"cells half as wide", 6, 6, 5, false},
      {"counts at both ends of int", INT32_MAX, INT32_MIN, 10, true},
      {"the least int and none", INT32_MIN, 0, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    REPFeature x = FlatFeature(64, c.elements_a), y = FlatFeature(64, c.elements_b);
    y.right = c.width_b;
    // The flags of REPDistance are, in order: try the flipped comparison too, use all levels, and
    // apply the size check.
    EXPECT_EQ(REPDistance(x, y, false, true, true) == kRejectedDistance, c.rejected);
    EXPECT_LT(REPDistance(x, y, false, true, false), 1e-6);  // without the check
  }
  // Unrelated grids share no level.
  REPFeature wide = FlatFeature(64);
  // An 8 by 4 grid of one level has 256 bytes against the 128 of a, so no level pairs up. The
  // correlation stays 0 and the distance is sqrt(2).
  wide.grid_columns = 8;
  wide.descriptor.assign(256, 64);
  EXPECT_DOUBLE_EQ(REPDistance(a, wide, true, true, false), std::sqrt(2.0));
}

TEST(REPDistance, TheFlippedComparison) {
  platform::SeedRand15(3);
  // Narrow grids swap cells 0/1 and 2/3; wider ones rotate b by half its
  // level, also for an odd block count (rsz 12: 9 blocks).
  for (int side : {4, 12}) {
    SCOPED_TRACE(side);
    REPFeature a;
    a.element_count = 1, a.right = 10, a.bottom = 10;
    a.grid_columns = a.grid_rows = side;
    a.level_count = 1;
    // Eight bytes per grid cell: 128 for side 4 and 1152 for side 12.
    const int N = side * side * 8;
    for (int i = 0; i < N; ++i) a.descriptor.push_back(static_cast<uint8_t>(platform::Rand15() % 90));
    REPFeature b = a;
    for (int j = 0; j < N; ++j) {
      // j ^ 8 exchanges neighbouring 8-byte cells. The rotation adds N before the second % because
      // j - N / 2 is negative in the first half and % keeps the sign: with N = 1152, j = 0 gives
      // -576 and then 576, which is four and a half blocks.
      b.descriptor[j] = side <= 4 ? a.descriptor[j ^ 8] : a.descriptor[((j - N / 2) % N + N) % N];
    }
    // The distance of a to itself is the baseline. The flipped comparison has to come back to it,
    // while the unflipped one must stay clearly above it.
    const double self = REPDistance(a, a, false, true, false);
    EXPECT_GT(REPDistance(a, b, false, true, false), self + 0.05);
    EXPECT_NEAR(REPDistance(a, b, true, true, false), self, 1e-9);
    // Only level 0, unflipped, without all levels.
    EXPECT_GT(REPDistance(a, b, true, false, false), self + 0.05);
  }
}

TEST(RectFile, NamesAndBadFiles) {
  RepetitionSettings s;
  // With ras 0 the name carries rsz alone; any other ras adds its own part, so files computed with
  // different settings do not replace each other.
  EXPECT_EQ(s.MakeRectFileName("/d/a"), "/d/a.rect8");
  s.ras = 4;
  s.rsz = 12;
  EXPECT_EQ(s.MakeRectFileName("/d/a"), "/d/a.a4.rect12");

  TempFolder folder("mv_rect_");
  const REPFeature good = FlatFeature(50);
  // Each of these has a faulty descriptor but a usable cell, so it is read without descriptor and
  // the features around it survive. odd_grid has the right size for two levels, 160 + 80 = 240
  // bytes; what rules it out is that 5 columns cannot be halved.
  REPFeature levels4 = good, levels0 = good, no_grid = good, short_bytes = good, odd_grid = good;
  levels4.level_count = 4;
  levels0.level_count = 0;
  no_grid.grid_rows = -4;
  short_bytes.descriptor.resize(100);
  odd_grid.grid_columns = 5, odd_grid.level_count = 2, odd_grid.descriptor.assign(5 * 4 * 8 * 3 / 2, 1);
  // Impossible counts are treated more strictly than a bad descriptor: the whole file is refused,
  // including good features read before the bad one. too_many asks for 4096 * 1024 = 4194304
  // cells.
  REPFeature least = good, no_rows = good, too_many = good;
  least.element_count = INT32_MIN;
  no_rows.row_count = 0;
  too_many.element_count = 4096, too_many.row_count = 1024;
  // The second feature ends in its 128 descriptor bytes, so cutting 130 also takes two bytes of
  // its header, while cutting one leaves the descriptor short. Both cuts keep the first feature.
  std::vector<uint8_t> two = RectFileBytes({good, good});
  std::vector<uint8_t> huge_count = RectFileBytes({good});
  // The count is a little-endian 32-bit integer, here 0x7fffffff over a single feature. The reader
  // must stop at the end of the bytes and not trust the count for its allocation.
  huge_count[0] = 0xff, huge_count[1] = 0xff, huge_count[2] = 0xff, huge_count[3] = 0x7f;
  std::vector<uint8_t> huge_bytes;
  PutInt(huge_bytes, 2);
  PutFeature(huge_bytes, good);
  // The third argument replaces the stored byte count, which now claims far more than the file
  // holds.
  PutFeature(huge_bytes, good, 0x7fffffff);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int read;
    int described;        // of them with good's descriptor; the others have none
    const char* logged;   // null: nothing
  } cases[] = {
      {"two features", two, 2, 2, nullptr},
      {"empty file", {}, 0, 0, nullptr},
      {"negative count", {0xfe, 0xff, 0xff, 0xff}, 0, 0, nullptr},
      {"a count beyond the bytes", huge_count, 1, 1, "WARNING: "},
      {"cut in the second header", std::vector<uint8_t>(two.begin(), two.end() - 130), 1, 1, "WARNING: "},
      {"cut in the second descriptor", std::vector<uint8_t>(two.begin(), two.end() - 1), 1, 1, "WARNING: "},
      {"a byte count beyond the file", huge_bytes, 1, 1, "WARNING: "},
      {"4 levels, none, a bad grid, a short level, an odd halving",
       RectFileBytes({levels4, good, levels0, no_grid, short_bytes, odd_grid}), 6, 1,
       "WARNING: 4 features of "},
      {"an element count no rectangle has", RectFileBytes({good, least}), 0, 0, "ERROR: "},
      {"no rows", RectFileBytes({no_rows}), 0, 0, "ERROR: "},
      {"more cells than a rectangle is described with", RectFileBytes({too_many}), 0, 0, "ERROR: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = folder.path() + "a.rect8";
    ASSERT_TRUE(WriteBytes(path, c.bytes));
    std::vector<REPFeature> features;
    LogLines log;
    EXPECT_EQ(ReadRectFile(path, features), c.read);
    ASSERT_EQ(features.size(), static_cast<size_t>(c.read));
    int described = 0;
    for (const REPFeature& f : features) {
      if (f.descriptor.empty()) {
        // A feature without descriptor has level count 0, whatever the file said, so code that
        // loops over levels does nothing for it.
        EXPECT_EQ(f.level_count, 0);
      } else {
        EXPECT_EQ(f.descriptor, good.descriptor);
        ++described;
      }
    }
    EXPECT_EQ(described, c.described);
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << log.text();
    } else {
      EXPECT_FALSE(log.Has("WARNING: ") || log.Has("ERROR: ")) << log.text();
    }
  }
  std::vector<REPFeature> none;
  // -1 means there is no file; a path that exists but yields nothing gives 0.
  EXPECT_EQ(ReadRectFile(folder.path() + "missing.rect8", none), -1);
  const std::string taken = folder.path() + "b.rect8";
  ASSERT_TRUE(std::filesystem::create_directory(taken));
  LogLines log;
  EXPECT_EQ(ReadRectFile(taken, none), 0);
  EXPECT_TRUE(log.Has("ERROR: " + taken + " is a folder")) << log.text();
  EXPECT_TRUE(none.empty());
}

// A feature stored without descriptor is kept in its place with its cell
// and counts: the features after it keep their indices.
TEST(RectFile, AFeatureWithoutDescriptorKeepsItsPlace) {
  TempFolder folder("mv_rect_");
  REPFeature bare = FlatFeature(0, 4);
  bare.left = 3, bare.right = 9, bare.rectangle_index = 5;
  bare.grid_columns = bare.grid_rows = INT32_MAX;  // no level of it is ever read
  bare.level_count = 2;  // a level count with no bytes: no descriptor
  std::vector<uint8_t> bytes;
  PutInt(bytes, 3);
  PutFeature(bytes, FlatFeature(50));
  // A stored byte count of 0 is a valid way to say "no descriptor", so no warning is expected,
  // unlike for a descriptor that is present but faulty.
  PutFeature(bytes, bare, 0);
  PutFeature(bytes, FlatFeature(3));
  const std::string path = folder.path() + "a.rect8";
  ASSERT_TRUE(WriteBytes(path, bytes));
  std::vector<REPFeature> features;
  LogLines log;
  ASSERT_EQ(ReadRectFile(path, features), 3);
  EXPECT_FALSE(log.Has("WARNING: ")) << log.text();
  ASSERT_EQ(features.size(), 3u);
  const REPFeature& f = features[1];
  EXPECT_TRUE(f.descriptor.empty());
  EXPECT_EQ(f.level_count, 0);
  EXPECT_EQ(f.element_count, 4);
  EXPECT_EQ(f.rectangle_index, 5);
  EXPECT_EQ(f.left, 3);
  EXPECT_EQ(f.right, 9);
  EXPECT_EQ(features[2].descriptor, FlatFeature(3).descriptor);
  // It compares as unrelated and prints no level.
  EXPECT_DOUBLE_EQ(REPDistance(f, features[0], true, true, true), std::sqrt(2.0));
  // Even against itself it is unrelated: with no level to compare, the correlation stays 0.
  // Callers cannot assume that the distance of a feature to itself is near 0.
  EXPECT_DOUBLE_EQ(REPDistance(f, f, true, true, true), std::sqrt(2.0));
  EXPECT_EQ(f.LevelZeroBytes(), 0);
  log.Reset();
  f.PrintLevel(0);
  EXPECT_EQ(log.text(), "");
}

TEST(RectFile, PrefixesAndMutationsReadCleanly) {
  TempFolder folder("mv_rect_");
  REPFeature wide = FlatFeature(7);
  // Three levels of 4, 8 and 16 columns by 4 rows take 128 + 256 + 512 = 128 * 7 bytes.
  wide.grid_columns = 16, wide.level_count = 3, wide.descriptor.assign(128 * 7, 9);
  const std::vector<uint8_t> bytes = RectFileBytes({FlatFeature(50), wide, FlatFeature(3)});
  const std::string path = folder.path() + "a.rect8";
  LogLines quiet;
  // Runs from the empty file to the complete one, so the cut falls once at every byte of the
  // count, the headers and the descriptors.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)));
    std::vector<REPFeature> features;
    EXPECT_LE(ReadRectFile(path, features), 3);
    // Each level is twice the one before, so L levels take 2^L - 1 times level 0. For no levels
    // this is 0, which covers features without descriptor too.
    for (const REPFeature& f : features) EXPECT_EQ(f.descriptor.size(), static_cast<size_t>(f.LevelZeroBytes()) * ((1 << f.level_count) - 1));
  }
  // The fixed seed gives the same 300 damaged files on each run, so a failure can be repeated.
  platform::SeedRand15(11);
  for (int run = 0; run < 300; ++run) {
    std::vector<uint8_t> mutated = bytes;
    for (int k = 0; k < 4; ++k) mutated[platform::Rand15() % mutated.size()] = static_cast<uint8_t>(platform::Rand15());
    ASSERT_TRUE(WriteBytes(path, mutated));
    std::vector<REPFeature> features;
    // The result is ignored because a changed byte may still leave a valid file. What counts is
    // that whatever was accepted can be used.
    ReadRectFile(path, features);
    for (const REPFeature& f : features) {
      // Whatever was read compares without reading beyond its levels.
      REPDistance(f, f, true, true, true);
      // For a feature without descriptor this asks for level -1, which PrintLevel has to tolerate.
      f.PrintLevel(f.level_count - 1);
    }
  }
}

// Three database photographs of buildings 1 and 2 with fabricated features:
// the query's own photograph, a nearer and a tied pair, and a photograph
// whose only feature the size check rejects.
struct DatabaseFixture : ::testing::Test {
  // Declared before the manager, so the folder is destroyed after it.
  TempFolder folder{"mv_zubud_"};
  RepetitionManager manager;
  void SetUp() override {
    const std::string f = folder.path();
    ASSERT_TRUE(WriteBytes(f + "object0001.view01.rect8", RectFileBytes({FlatFeature(64), FlatFeature(16)})));
    // Two equally near features: the first is reported.
    ASSERT_TRUE(WriteBytes(f + "object0001.view02.rect8", RectFileBytes({FlatFeature(16), FlatFeature(24), FlatFeature(24)})));
    ASSERT_TRUE(WriteBytes(f + "object0002.view03.rect8", RectFileBytes({FlatFeature(24)})));
    // One element against the default count. At 64 against 16 the correlation is 0.5, so without
    // the size check this photograph would be listed first.
    ASSERT_TRUE(WriteBytes(f + "object0002.view04.rect8", RectFileBytes({FlatFeature(64, 1)})));
    ASSERT_TRUE(WriteBytes(f + "object0003.view01.rect8", RectFileBytes({FlatFeature(16)})));
    ASSERT_TRUE(WriteBytes(f + "object0006.view01.rect8", RectFileBytes({FlatFeature(64)})));  // left out
  }
};

TEST_F(DatabaseFixture, LoadsTheGoodScenes) {
  LogLines log;
  manager.database_folder = folder.path();
  const std::vector<std::string> names = manager.GetDatabaseImages();
  // 140 buildings with five views each.
  ASSERT_EQ(names.size(), 700u);
  EXPECT_EQ(names[0], folder.path() + "object0001.view01.jpg");
  EXPECT_EQ(names[5], folder.path() + "object0002.view01.jpg");
  // Index 25 would be building 6 if none were skipped; it is building 7, which is why the file
  // written for object0006 adds no features.
  EXPECT_EQ(names[25], folder.path() + "object0007.view01.jpg");
  EXPECT_TRUE(log.Has("140 good scenes loaded, 8 features\r\n"));
  // Three parallel lists with one entry per loaded feature: its place in its own file, its
  // building and its photograph, counted from 0. View 3 of building 2 is photograph 5 + 2 = 7.
  EXPECT_EQ(manager.database->feature_numbers, (std::vector<int>{0, 1, 0, 1, 2, 0, 0, 0}));
  EXPECT_EQ(manager.database->feature_objects, (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 2}));
  EXPECT_EQ(manager.database->feature_images, (std::vector<int>{0, 0, 1, 1, 1, 7, 8, 10}));
  // Without a folder: no files are looked for, and the key is named.
  RepetitionManager unset;
  log.Reset();
  EXPECT_TRUE(unset.GetDatabaseImages().empty());
  EXPECT_TRUE(log.Has("WARNING: param_rep_database_folder is not set in vi.var\r\n"));
  EXPECT_EQ(unset.SearchRepetitionPatch(), 0);
}

TEST_F(DatabaseFixture, SearchRanksPhotographsByTheirNearestFeature) {
  manager.database_folder = folder.path();  // the final "/" is added when missing too
  manager.database_folder.pop_back();
  RepetitionAnalyzer& a = *manager.current();
  a.original_image->SetPath(folder.path() + "object0001.view01.jpg");
  // Feature 0, the flat 16, is the one searched with. Its own photograph holds a flat 64 that
  // would correlate at 0.5 and come first if that photograph were not left out.
  a.rep_features = {FlatFeature(16), FlatFeature(64)};
  LogLines log;
  EXPECT_EQ(manager.SearchRepetitionPatch(), 0);  // not in display type 9
  a.display_type = 9;
  a.display_item = 7;  // outside the list: feature 0
  EXPECT_EQ(manager.SearchRepetitionPatch(), 1);
  EXPECT_TRUE(log.Has("Search " + folder.path() + "object0001.view01.jpg [0]\r\n"));
  // The query's own photograph is never listed; the tie of view02 and view03
  // goes by photograph order; view04's feature fails the size check; k = 4
  // with three candidates gives three.
  const std::vector<std::string> expected = {folder.path() + "object0001.view02.jpg",
                                             folder.path() + "object0002.view03.jpg",
                                             folder.path() + "object0003.view01.jpg"};
  EXPECT_EQ(manager.GetSearchResults(), expected);
  // Runs parallel to the result list. In view02 features 1 and 2 are equally near and the lower
  // index wins.
  EXPECT_EQ(manager.database->result_features, (std::vector<int>{1, 0, 0}));
  const std::vector<double>& d = manager.database->result_distances;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_DOUBLE_EQ(d[0], d[1]);
  // 16 against 16 correlates at 0.125, less than 24 against 16, because descriptors are not
  // normalized before they are compared: equal bytes do not mean the smallest distance.
  EXPECT_LT(d[1], d[2]);
  EXPECT_TRUE(log.Has("Smallest distance = "));
  // The best feature of the nearest photograph, 24 against 16: c = 0.1875.
  EXPECT_NEAR(d[0], std::sqrt(2 - 2 * 0.1875), 1e-9);
  // Beyond the results: nothing happens.
  RepetitionAnalyzer* before = manager.current();
  // Three results make 0 to 2 the valid entries, so 3 is the first one past the end.
  manager.LoadDatabaseEntry(3);
  manager.LoadDatabaseEntry(-1);
  EXPECT_EQ(manager.current(), before);
  EXPECT_EQ(a.display_item, 7);
}

TEST_F(DatabaseFixture, AnEmptyDatabaseFindsNothing) {
  TempFolder empty("mv_zubud_empty_");
  manager.database_folder = empty.path();
  RepetitionAnalyzer& a = *manager.current();
  a.rep_features = {FlatFeature(16)};
  a.display_type = 9;
  LogLines log;
  EXPECT_EQ(manager.SearchRepetitionPatch(), 0);
  // Scenes are counted even when their photographs have no rect file; only the feature count shows
  // that the database is empty.
  EXPECT_TRUE(log.Has("140 good scenes loaded, 0 features\r\n"));
  EXPECT_TRUE(log.Has("Nothing similar found in Database....\r\n"));
  EXPECT_TRUE(manager.GetSearchResults().empty());
}

// A photograph whose file starts with a feature without descriptor: the
// search names the matching feature by its place in the file, which is what
// showing the result selects.
TEST(REPDatabase, AFeatureWithoutDescriptorKeepsTheIndicesOfTheOthers) {
  TempFolder folder("mv_zubud_");
  REPFeature bare = FlatFeature(0);
  bare.level_count = 1;
  std::vector<uint8_t> bytes;
  PutInt(bytes, 2);
  PutFeature(bytes, bare, 0);
  PutFeature(bytes, FlatFeature(16));
  ASSERT_TRUE(WriteBytes(folder.path() + "object0001.view02.rect8", bytes));
  RepetitionManager manager;
  manager.database_folder = folder.path();
  RepetitionAnalyzer& a = *manager.current();
  a.original_image->SetPath(folder.path() + "object0001.view01.jpg");
  a.rep_features = {FlatFeature(16)};
  a.display_type = 9;
  LogLines log;
  ASSERT_EQ(manager.SearchRepetitionPatch(), 1);
  EXPECT_TRUE(log.Has("140 good scenes loaded, 2 features\r\n"));
  // The match is the second feature in the file, index 1. Dropping the bare feature on loading
  // would turn this into 0 and select the wrong cell.
  EXPECT_EQ(manager.database->result_features, std::vector<int>{1});
  ASSERT_EQ(manager.database->result_distances.size(), 1u);
  EXPECT_NEAR(manager.database->result_distances[0], std::sqrt(2 - 2 * 0.125), 1e-9);  // 16 against 16
}

TEST(REPDistance, PrintDescriptorDistance) {
  RepetitionManager manager;
  manager.previous_analyzer = std::make_unique<RepetitionAnalyzer>(&manager, nullptr);
  RepetitionAnalyzer& c = *manager.current();
  c.display_type = 9;
  c.rep_features = {FlatFeature(64, 6)};
  // Against the 6 elements of the current feature, 3 passes the size check and 2 does not.
  // display_item of the previous analyzer chooses between them.
  manager.previous_analyzer->rep_features = {FlatFeature(64, 3), FlatFeature(64, 2)};
  manager.previous_analyzer->display_item = 1;
  LogLines log;
  manager.PrintDescriptorDistance();
  EXPECT_TRUE(log.Has("Features do not matches\r\n"));
  // The descriptor is printed even when the size check rejects the pair.
  EXPECT_TRUE(log.Has("[64 64 64 "));
  manager.previous_analyzer->display_item = 0;
  log.Reset();
  manager.PrintDescriptorDistance();
  EXPECT_TRUE(log.Has("Distance = 0.000000\r\n"));
}

}  // namespace
}  // namespace marovane
