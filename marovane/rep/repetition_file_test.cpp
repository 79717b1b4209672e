/*
 * Saves made-up analyses through a RepetitionAnalyzer, reads the bytes back as a plain array,
 * alters them and loads them again, checking the analyzer's lists and the log after each step. The
 * fixture fills two analyzers alike, saves one with a child to "wall.rep" and keeps the other
 * untouched as the reference for comparison. Refusal tests take that saved file as their base, so
 * byte offsets in them follow from the amounts of data that Fill stores. The last two tests skip
 * the analyzer and write single records to pin their layout and label packing.
 */
#include "marovane/rep/repetition_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "marovane/features/base/replacing_file.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/features/testing/log_lines.h"
#include "platform/random.h"

namespace marovane {
namespace {

// Fill spells out its per-feature lists with six entries and uses indices 0 to 5 as members and
// pairs, so this number cannot change without editing those lists too.
constexpr int kFeatures = 6;
constexpr int kWidth = 200, kHeight = 150;

// A file that cannot be opened gives an empty vector, which is why callers check the size before
// they read fields from the result.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the first size bytes only, so a caller can cut a file short without copying it. The size
// must not exceed bytes.size().
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

// Overwrites four bytes in place and never grows the file, so all later offsets stay valid. The
// copy uses the machine's byte order, which has to be little-endian to match the file, and memcpy
// allows unaligned offsets.
void PutInt(std::vector<uint8_t>& bytes, size_t at, int32_t v) {
  ASSERT_LE(at + 4, bytes.size());
  std::memcpy(bytes.data() + at, &v, 4);
}

// Compares four bytes, so a three-letter tag such as "END" matches together with its terminating
// zero. A tag that is not found gives bytes.size(), which callers can test for and which PutInt
// refuses as out of range.
size_t Find(const std::vector<uint8_t>& bytes, const char* tag, size_t from = 0) {
  for (size_t i = from; i + 4 <= bytes.size(); ++i) {
    if (std::memcmp(bytes.data() + i, tag, 4) == 0) return i;
  }
  return bytes.size();
}

// A made-up analysis of an identity rectification: every stored list filled.
void Fill(RepetitionAnalyzer& a, int seed) {
  // The seed shifts the projection, the locations and the descriptors, so an analysis filled with
  // 1 can be told from one filled with 0. The lists further down do not depend on it.
  a.vanishing_points = {Vec3f{1, 0, 0}, Vec3f{0, 1, 0}};
  const facade::Photo p = FlatPhoto(kWidth, kHeight);
  a.rectified_image->CopyPixels(p.width, p.height, 24, p.rgb.data());
  a.rectified_image->SetSize(p.width, p.height);
  for (int i = 0; i < 9; ++i) {
    a.rectified_projection[i] = i + seed;
    a.vp_camera_k[i] = 2 * i;
    a.vp_camera_r[i] = -i;
    a.vp_camera_kr[i] = 0.5 * i;
  }
  a.vp_camera_valid = 1;
  FeatureData& f = *a.rectified_image;
  ASSERT_TRUE(f.Resize(kFeatures, 5, 128));
  for (int i = 0; i < kFeatures; ++i) {
    for (int k = 0; k < 5; ++k) (*f.locations)[i][k] = 10.0f * i + k + seed;
    // The largest value is 5 * 7 + 127 + 1 = 163, so the cast to a byte loses nothing.
    for (int k = 0; k < 128; ++k) (*f.descriptors)[i][k] = static_cast<uint8_t>(i * 7 + k + seed);
  }
  a.row_labels = {0, 0, 1, 1, 2, -1};
  a.column_labels = {3, 4, 3, 4, 5, 6};
  a.row_neighbour_distance = {1.5f, 2, 3, 4, 5, 6};
  a.column_neighbour_distance = {6, 5, 4, 3, 2, 1.25f};
  a.merged_column_labels = {1, 1, 2, 2, 3, -1};
  IntervalCandidate c;
  c.support = 4;
  c.interval = 40.5f;
  c.vertical_interval = 30;
  c.members = {0, 1, 2, 3};
  a.interval_candidates = {c, c};
  // The second candidate refers to the first through index 0 in both fields. Loading checks such
  // references against the candidate count, so they must stay below 2.
  a.interval_candidates[1].kind = 1;
  a.interval_candidates[1].multiple_of = 0;
  a.interval_candidates[1].parent = 0;
  SymmetryAxis axis;
  axis.x = 60.5f;
  axis.pairs = {4, 5};
  a.symmetry_axes = {axis};
  Repetition r;
  r.start_x = 10;
  r.top = 5;
  r.bottom = 90;
  r.interval = 40.5f;
  // Positions lie half an interval apart: 10 + 20.25 = 30.25, and so on up to 91. Each has one
  // entry in position_kinds, and first_index and last_index below point into these five.
  r.positions = {10, 30.25f, 50.5f, 70.75f, 91};
  r.position_kinds = {0, 1, 2, 1, 4};
  r.seed_top = 7.5f;
  r.seed_bottom = 80.25f;
  r.vertical_interval = 12.5f;
  r.seed_x = 11;
  r.first_index = 1;
  r.last_index = 4;
  r.narrow_level = 2;
  r.candidate_index = 0;
  r.vertical_candidate_index = 1;
  r.group_state = 1;
  ElementGroup g;
  g.split = 1;
  g.sub_index = 2;
  g.level = 1;
  g.end_mark = 3;
  g.group_elements = 4;
  g.floors = 3;
  g.boundaries = {10, 50.5f, 91};
  g.row_bounds = {5, 47.5f, 90};
  r.element_groups = {g, ElementGroup()};
  a.repetitions = {r, Repetition()};
  // Gives the otherwise default second repetition one value of its own, so the comparison also
  // covers higher_level.
  a.repetitions[1].higher_level = 2;
  DenseRegion d;
  d.aux_b = 9;
  d.min_interval = 3;
  d.max_interval = 8;
  d.origin_column = 20;
  d.origin_row = 10;
  d.columns = 3;
  d.rows = 2;
  d.label_limit = 15;
  // One label for each of the 3 x 2 cells, none above label_limit. Loading refuses a label count
  // that differs from columns times rows.
  d.labels = {0, 5, 15, 1, 2, 3};
  DenseRegion flat = d;
  flat.max_interval = flat.min_interval;  // not stored
  // The region that is not stored comes first, so after a load the stored one moves from index 1
  // to index 0.
  a.dense_regions = {flat, d};
}

// Takes the loaded analyzer first and the reference second. Dense regions, the child and the
// camera are left to the callers, because loading drops one region and computes the camera anew,
// so those need not equal what Fill set.
void ExpectSame(const RepetitionAnalyzer& a, const RepetitionAnalyzer& b) {
  ASSERT_EQ(a.vanishing_points.size(), 2u);
  EXPECT_EQ(a.vanishing_points, b.vanishing_points);
  EXPECT_EQ(a.rectified_image->BitmapRGBI::width, kWidth);
  EXPECT_EQ(a.rectified_image->BitmapRGBI::height, kHeight);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(a.rectify_h[i], b.rectify_h[i]);
    EXPECT_EQ(a.rectify_h_inv[i], b.rectify_h_inv[i]);
  }
  // The counts must agree before the loop, since it indexes both images up to the reference's
  // count.
  ASSERT_EQ(a.rectified_image->count, b.rectified_image->count);
  for (int i = 0; i < b.rectified_image->count; ++i) {
    // Compares raw bytes: five floats make 20, and a descriptor has 128. The floats must therefore
    // match bit for bit, not just nearly.
    EXPECT_EQ(0, std::memcmp((*a.rectified_image->locations)[i], (*b.rectified_image->locations)[i], 20));
    EXPECT_EQ(0, std::memcmp((*a.rectified_image->descriptors)[i], (*b.rectified_image->descriptors)[i], 128));
  }
  EXPECT_EQ(a.row_labels, b.row_labels);
  EXPECT_EQ(a.column_labels, b.column_labels);
  EXPECT_EQ(a.row_neighbour_distance, b.row_neighbour_distance);
  EXPECT_EQ(a.column_neighbour_distance, b.column_neighbour_distance);
  EXPECT_EQ(a.merged_column_labels, b.merged_column_labels);
  ASSERT_EQ(a.interval_candidates.size(), b.interval_candidates.size());
  for (size_t i = 0; i < b.interval_candidates.size(); ++i) {
    const IntervalCandidate &x = a.interval_candidates[i], &y = b.interval_candidates[i];
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.support, y.support);
    EXPECT_EQ(x.interval, y.interval);
    EXPECT_EQ(x.vertical_interval, y.vertical_interval);
    EXPECT_EQ(x.multiple_of, y.multiple_of);
    EXPECT_EQ(x.parent, y.parent);
    EXPECT_EQ(x.members, y.members);
  }
  ASSERT_EQ(a.symmetry_axes.size(), b.symmetry_axes.size());
  EXPECT_EQ(a.symmetry_axes[0].x, b.symmetry_axes[0].x);
  EXPECT_EQ(a.symmetry_axes[0].pairs, b.symmetry_axes[0].pairs);
  ASSERT_EQ(a.repetitions.size(), b.repetitions.size());
  for (size_t i = 0; i < b.repetitions.size(); ++i) {
    const Repetition &x = a.repetitions[i], &y = b.repetitions[i];
    EXPECT_EQ(x.start_x, y.start_x);
    EXPECT_EQ(x.top, y.top);
    EXPECT_EQ(x.bottom, y.bottom);
    EXPECT_EQ(x.interval, y.interval);
    EXPECT_EQ(x.seed_top, y.seed_top);
    EXPECT_EQ(x.seed_bottom, y.seed_bottom);
    EXPECT_EQ(x.vertical_interval, y.vertical_interval);
    EXPECT_EQ(x.seed_x, y.seed_x);
    EXPECT_EQ(x.first_index, y.first_index);
    EXPECT_EQ(x.last_index, y.last_index);
    EXPECT_EQ(x.narrow_level, y.narrow_level);
    EXPECT_EQ(x.candidate_index, y.candidate_index);
    EXPECT_EQ(x.vertical_candidate_index, y.vertical_candidate_index);
    EXPECT_EQ(x.group_state, y.group_state);
    EXPECT_EQ(x.higher_level, y.higher_level);
    EXPECT_EQ(x.positions, y.positions);
    EXPECT_EQ(x.position_kinds, y.position_kinds);
    ASSERT_EQ(x.element_groups.size(), y.element_groups.size());
    for (size_t k = 0; k < y.element_groups.size(); ++k) {
      EXPECT_EQ(x.element_groups[k].split, y.element_groups[k].split);
      EXPECT_EQ(x.element_groups[k].sub_index, y.element_groups[k].sub_index);
      EXPECT_EQ(x.element_groups[k].level, y.element_groups[k].level);
      EXPECT_EQ(x.element_groups[k].end_mark, y.element_groups[k].end_mark);
      EXPECT_EQ(x.element_groups[k].group_elements, y.element_groups[k].group_elements);
      EXPECT_EQ(x.element_groups[k].floors, y.element_groups[k].floors);
      EXPECT_EQ(x.element_groups[k].boundaries, y.element_groups[k].boundaries);
      EXPECT_EQ(x.element_groups[k].row_bounds, y.element_groups[k].row_bounds);
    }
  }
}

// An analyzer on a saved photograph with a made-up analysis and a child.
struct RepFileTest : ::testing::Test {
  AnalyzerFixture f;
  RepetitionManager other;
  // Bound to an analyzer inside other, so other has to be declared before it: members are
  // initialised in the order of declaration.
  RepetitionAnalyzer& expected = *other.current();
  std::string rep;

  void SetUp() override {
    ASSERT_TRUE(f.Open(FlatPhoto(kWidth, kHeight), "wall"));
    Fill(f.analyzer, 0);
    Fill(expected, 0);
    f.analyzer.next_analyzer = std::make_unique<RepetitionAnalyzer>(&f.manager, nullptr);
    // The child works on the same photograph as its parent, and gets it before it is filled and
    // saved.
    f.analyzer.next_analyzer->SetImage(f.analyzer.original_image.get());
    Fill(*f.analyzer.next_analyzer, 1);
    // Leaves the child one repetition against the parent's two, so a test can tell which of them a
    // loaded list belongs to.
    f.analyzer.next_analyzer->repetitions.resize(1);
    rep = f.folder.path() + "wall.rep";
    // Every test in this fixture starts from this file. Variant 0 is stored under the plain ".rep"
    // name.
    ASSERT_EQ(f.analyzer.SaveRepetitionFile(0), 2);
  }
};

TEST_F(RepFileTest, RoundTripWithItsChild) {
  const std::vector<uint8_t> bytes = ReadBytes(rep);
  ASSERT_GE(bytes.size(), 16u);
  int32_t version = 0;
  std::memcpy(&version, bytes.data(), 4);
  EXPECT_EQ(version, 3);
  LogLines log;
  ASSERT_TRUE(f.analyzer.LoadRepetitionFile(0));
  EXPECT_FALSE(log.Has("ERROR: ")) << log.text();
  EXPECT_TRUE(log.Has("Repetition interval [3 - 8]"));
  // The camera is computed again with the dense regions, and is there for
  // the 3-D view even with a fallback focal (these points are at infinity).
  EXPECT_EQ(f.analyzer.vp_camera_valid, 1);
  ExpectSame(f.analyzer, expected);
  // Only the region with min < max was stored.
  ASSERT_EQ(f.analyzer.dense_regions.size(), 1u);
  // This is the region that Fill put at index 1, hence the comparison with the reference's second
  // region.
  const DenseRegion& d = f.analyzer.dense_regions[0];
  EXPECT_EQ(d.labels, expected.dense_regions[1].labels);
  EXPECT_EQ(d.aux_b, 9);
  EXPECT_EQ(d.origin_column, 20);
  EXPECT_EQ(d.origin_row, 10);
  EXPECT_EQ(d.columns, 3);
  EXPECT_EQ(d.rows, 2);
  ASSERT_NE(f.analyzer.next_analyzer, nullptr);
  RepetitionAnalyzer& child = *f.analyzer.next_analyzer;
  EXPECT_EQ(child.repetitions.size(), 1u);
  // With seed 1 the first location is 10 * 0 + 0 + 1 = 1, while the parent's is 0, so this shows
  // that the child's own features were restored.
  EXPECT_EQ((*child.rectified_image->locations)[0][0], 1.0f);
  // What was loaded saves and loads again.
  ASSERT_EQ(f.analyzer.SaveRepetitionFile(0), 2);
  ASSERT_TRUE(f.analyzer.LoadRepetitionFile(0));
  ExpectSame(f.analyzer, expected);
  EXPECT_NE(f.analyzer.next_analyzer, nullptr);
}

TEST_F(RepFileTest, VariantsNamesAndNothingToSave) {
  EXPECT_EQ(f.analyzer.SaveRepetitionFile(3), 2);
  EXPECT_TRUE(std::filesystem::exists(rep + "3"));
  EXPECT_EQ(f.analyzer.SaveRepetitionFile(1), 2);  // ".rep" alone
  // Fills the list again before the refused calls, so that finding it empty afterwards shows that
  // the load of variant -1 cleared it.
  EXPECT_TRUE(f.analyzer.LoadRepetitionFile(3));
  LogLines log;
  EXPECT_EQ(f.analyzer.SaveRepetitionFile(10), 0);
  EXPECT_FALSE(f.analyzer.LoadRepetitionFile(-1));
  // One warning for the save of variant 10 and one for the load of variant -1. Neither is logged
  // as an error.
  EXPECT_EQ(log.Count("WARNING: "), 2);
  EXPECT_TRUE(f.analyzer.repetitions.empty());
  EXPECT_EQ(f.analyzer.SaveRepetitionFile(5), 0);  // no repetitions: no file
  EXPECT_FALSE(std::filesystem::exists(rep + "5"));
  EXPECT_FALSE(f.analyzer.LoadRepetitionFile(7));  // missing
  EXPECT_TRUE(f.analyzer.repetitions.empty());
}

TEST_F(RepFileTest, TheRepWordsSaveAndLoad) {
  f.manager.ExecuteCommand("save 6");
  EXPECT_TRUE(std::filesystem::exists(rep + "6"));
  // With the plain file gone, the next load can succeed only from the numbered one, and the load
  // without a number must fail.
  std::filesystem::remove(rep);
  f.manager.ExecuteCommand("load 6");
  // A failed load empties the list, so two repetitions here mean that the file was read.
  EXPECT_EQ(f.analyzer.repetitions.size(), 2u);
  f.manager.ExecuteCommand("load");  // variant 1: ".rep", now missing
  EXPECT_TRUE(f.analyzer.repetitions.empty());
}

TEST_F(RepFileTest, AFailedWriteKeepsTheOldFile) {
  const std::vector<uint8_t> old = ReadBytes(rep);
  const std::string taken = rep + "4";
  // A directory under the target name blocks the write. The save has to fail without removing it
  // and without touching the file of another variant.
  std::filesystem::create_directory(taken);
  LogLines log;
  EXPECT_EQ(f.analyzer.SaveRepetitionFile(4), 0);
  EXPECT_TRUE(log.Has("ERROR: cannot write the repetition file " + taken));
  EXPECT_TRUE(std::filesystem::is_directory(taken));
  EXPECT_EQ(ReadBytes(rep), old);
}

TEST_F(RepFileTest, AFolderInPlaceOfTheFileIsRefusedAsOne) {
  const std::string taken = rep + "2";
  ASSERT_TRUE(std::filesystem::create_directory(taken));
  LogLines log;
  EXPECT_FALSE(f.analyzer.LoadRepetitionFile(2));
  EXPECT_TRUE(log.Has("ERROR: " + taken + " is a folder")) << log.text();
  EXPECT_TRUE(f.analyzer.repetitions.empty());
}

TEST_F(RepFileTest, AVersionTwoFileHasNoEndBlockAndNoChild) {
  std::vector<uint8_t> bytes = ReadBytes(rep);
  PutInt(bytes, 0, 2);
  // A version 2 file is made from the saved one by changing the version number and cutting at the
  // first end tag, which is the parent's. The child's data comes after that tag and goes with it.
  WriteBytes(rep, bytes, Find(bytes, "END"));
  ASSERT_TRUE(f.analyzer.LoadRepetitionFile(0));
  ExpectSame(f.analyzer, expected);
  EXPECT_EQ(f.analyzer.next_analyzer, nullptr);
}

// Version 1 stores no size and no geometry: both come from the two
// vanishing points, whatever values they hold.
TEST_F(RepFileTest, AVersionOneFileRebuildsItsRectification) {
  std::vector<uint8_t> bytes = ReadBytes(rep);
  PutInt(bytes, 0, 1);
  // Removes bytes 36 to 483: 8 for the width and height and 440 for the geometry. The feature
  // count, at 484 in the full file, then follows directly at 36.
  bytes.erase(bytes.begin() + 36, bytes.begin() + 36 + 8 + 440);
  WriteBytes(rep, bytes, bytes.size());
  ASSERT_TRUE(f.analyzer.LoadRepetitionFile(0));
  EXPECT_EQ(f.analyzer.repetitions.size(), 2u);
  EXPECT_EQ(f.analyzer.next_analyzer, nullptr);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float points[][6] = {{nan, 0, 0, 0, 1, 0}, {inf, 0, 1, 0, inf, 1}, {1e30f, 1, 0, 0, -1e30f, 1e-30f},
                             {0, 0, 0, 0, 0, 0},   {100, 75, 1, 0, 1, 0},  {0, 1, 0, 1, 0, 0}};
  for (const auto& vp : points) {
    SCOPED_TRACE(vp[0]);
    std::vector<uint8_t> bad = bytes;
    // The two points are six floats right after the version number. vp is a reference to an array,
    // so sizeof gives 24 bytes and not the size of a pointer.
    std::memcpy(bad.data() + 4, vp, sizeof vp);
    WriteBytes(rep, bad, bad.size());
    LogLines log;
    // Either result is accepted for such points. A refused load must leave no repetitions, and an
    // accepted one must hold values that the info command can print.
    if (!f.analyzer.LoadRepetitionFile(0)) {
      EXPECT_TRUE(f.analyzer.repetitions.empty());
    } else {
      f.manager.ExecuteCommand("info");
    }
  }
}

TEST_F(RepFileTest, TruncatedPrefixesAreRefused) {
  const std::vector<uint8_t> bytes = ReadBytes(rep);
  // Every length inside the header and the child's end, every 7th between.
  for (size_t size = 0; size < bytes.size(); size += size < 500 || size + 40 > bytes.size() ? 1 : 7) {
    SCOPED_TRACE(size);
    WriteBytes(rep, bytes, size);
    LogLines log;
    EXPECT_FALSE(f.analyzer.LoadRepetitionFile(0));
    // Exactly one error is expected for each length, also when the cut falls inside the child, so
    // a failure there is not reported a second time for the parent.
    EXPECT_EQ(log.Count("ERROR: "), 1) << log.text();
    EXPECT_TRUE(f.analyzer.repetitions.empty());
    EXPECT_TRUE(f.analyzer.interval_candidates.empty());
    EXPECT_EQ(f.analyzer.next_analyzer, nullptr);
    // The analysis is dropped as a whole: lists that were read in full before the cut must be
    // empty too.
    EXPECT_TRUE(f.analyzer.row_labels.empty());
  }
}

TEST_F(RepFileTest, CorruptFieldsAndCountsBeyondTheFileAreRefused) {
  const std::vector<uint8_t> bytes = ReadBytes(rep);
  // A feature takes 168 bytes: 20 of location, 128 of descriptor and 20 for its entries in the
  // five label and distance lists. The candidate count is thus at 484 + 4 + 6 * 168 = 1496, the
  // axis count at 1500 and the first candidate at 1504.
  const size_t features = 484, candidates = features + 4 + kFeatures * 168, first = candidates + 8;
  // Each candidate has 28 bytes of fixed fields and four members of 4 bytes, which puts the axis
  // at 1504 + 2 * 44 = 1592.
  const size_t axis = first + 2 * (28 + 16);
  // The axis has 8 fixed bytes and two pair entries of 4, so the repetition count is at 1608.
  // Dense regions are found by their tag instead, as the repetitions before them vary in length.
  const size_t repetitions = axis + 8 + 8, dense = Find(bytes, "DREP"), dmap = dense + 8;
  // The second search starts behind the parent's tag and so finds the one that closes the child.
  const size_t end = Find(bytes, "END"), child_end = Find(bytes, "END", end + 4);
  // Covers both tags: if the parent's were missing, the second search would start past the end and
  // give bytes.size() as well.
  ASSERT_LT(child_end, bytes.size());
  struct Case {
    const char* what;
    size_t at;
    int32_t value;
  };
  // Many values lie just past a limit: feature 6 of 0 to 5, candidate 2 of 0 to 1, minimum
  // interval 9 over the maximum 8, 5 labels for 3 x 2 cells, and a region starting at column 198
  // that would end at 201 in an image 200 wide. The large counts exceed what the remaining bytes
  // can hold. In a repetition, the seven ints from first_index on follow 32 bytes of floats, and
  // then come the group and position counts.
  const Case cases[] = {
      {"version", 0, 4},
      {"negative width", 36, -5},
      {"width over the cap", 36, 100000},
      {"feature count beyond the file", features, 1 << 30},
      {"negative feature count", features, -1},
      {"candidate count beyond the file", candidates, 1 << 28},
      {"axis count beyond the file", candidates + 4, 1 << 28},
      {"member count beyond the file", first + 16, 1 << 29},
      {"member not a feature", first + 28, kFeatures},
      {"parent not a candidate", first + 12, 2},
      {"multiple of below -1", first + 8, -2},
      {"axis pair not a feature", axis + 8, -1},
      {"repetition count beyond the file", repetitions, 1 << 26},
      {"first index past the last", repetitions + 4 + 32, 6},
      {"the least first index", repetitions + 4 + 32, INT32_MIN},
      {"the greatest last index", repetitions + 4 + 36, INT32_MAX},
      {"group count beyond the file", repetitions + 4 + 32 + 28, 1 << 27},
      {"position count beyond the file", repetitions + 4 + 32 + 32, 1 << 27},
      {"dense count beyond the file", dense + 4, 1 << 24},
      {"labels not columns times rows", dmap + 44, 5},
      {"region outside the image", dmap + 28, kWidth - 2},
      {"min above max", dmap + 8, 9},
      {"end block flag", end + 4, 2},
      {"end block tag", end, 0},
      {"a grandchild", child_end + 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the intact bytes, so just one field is wrong and the refusal can be
    // traced to it.
    std::vector<uint8_t> bad = bytes;
    PutInt(bad, c.at, c.value);
    WriteBytes(rep, bad, bad.size());
    LogLines log;
    EXPECT_FALSE(f.analyzer.LoadRepetitionFile(0));
    EXPECT_GE(log.Count("ERROR: "), 1) << log.text();
    EXPECT_TRUE(f.analyzer.repetitions.empty());
    EXPECT_EQ(f.analyzer.next_analyzer, nullptr);
  }
  // The table's offsets point where they should: the file itself loads.
  WriteBytes(rep, bytes, bytes.size());
  // Also shows that the refused loads before it leave the analyzer able to load again.
  EXPECT_TRUE(f.analyzer.LoadRepetitionFile(0));
}

TEST_F(RepFileTest, RandomMutationsFailCleanly) {
  const std::vector<uint8_t> bytes = ReadBytes(rep);
  // A fixed seed makes the same mutations come up in each run, so a failing round can be repeated.
  platform::SeedRand15(5);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bad = bytes;
    for (int k = 0; k < 4; ++k) {
      // Two draws are joined into a 30-bit number, because one draw of 15 bits could reach only
      // the first 32768 bytes of a larger file.
      const size_t at = (static_cast<size_t>(platform::Rand15()) << 15 | platform::Rand15()) % bad.size();
      bad[at] = static_cast<uint8_t>(platform::Rand15());
    }
    WriteBytes(rep, bad, bad.size());
    LogLines log;
    // A mutation may hit a byte that no check covers, or write the value already there, so a
    // successful load is allowed as well.
    if (!f.analyzer.LoadRepetitionFile(0)) {
      EXPECT_TRUE(f.analyzer.repetitions.empty());
    } else {
      f.manager.ExecuteCommand("info");  // what was loaded prints
    }
  }
}

TEST(RepFile, WithoutAPhotographNothingIsWrittenOrRead) {
  RepetitionManager manager;
  RepetitionAnalyzer a(&manager, nullptr);
  // Gives the analyzer something to save, so the result 0 comes from the missing photograph and
  // not from an empty list. The same entry shows that the refused load clears the list.
  a.repetitions.resize(1);
  LogLines log;
  EXPECT_EQ(a.SaveRepetitionFile(0), 0);
  EXPECT_TRUE(log.Has("ERROR: "));
  EXPECT_FALSE(a.LoadRepetitionFile(0));
  EXPECT_TRUE(a.repetitions.empty());
}

TEST(RepFile, AMiddleburyLoadKeepsItsRepetition) {
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(FlatPhoto(400, 100), "teddy62"));
  // No repetition file is written in this test, yet the load reports success and leaves one
  // repetition in the list.
  EXPECT_TRUE(f.analyzer.LoadRepetitionFile(0));
  ASSERT_EQ(f.analyzer.repetitions.size(), 1u);
  EXPECT_FLOAT_EQ(f.analyzer.repetitions[0].interval, 200);
}

// The record layouts as stored: a repetition's floats start_x, top, bottom,
// seed_top, seed_bottom, ..., then its ints; an element group's seven leading ints.
TEST(RepetitionRecordFile, FieldOrderOnDisk) {
  Repetition r;
  // The values count up in the order expected on disk, and no two fields share one, so a swapped
  // pair of fields shows up as a wrong number.
  r.start_x = 1, r.top = 2, r.bottom = 3, r.seed_top = 4, r.seed_bottom = 5, r.interval = 6, r.vertical_interval = 7;
  r.seed_x = 8;
  r.first_index = 9, r.last_index = 10, r.narrow_level = 11, r.candidate_index = 12, r.vertical_candidate_index = 13;
  r.group_state = 14, r.higher_level = 15;
  ElementGroup g;
  g.reserved = 21, g.split = 22, g.sub_index = 23, g.level = 24, g.end_mark = 25, g.group_elements = 26, g.floors = 27;
  g.boundaries = {28};
  r.element_groups = {g};
  TempFolder folder("mv_rep_");
  const std::string path = folder.path() + "r.bin";
  ReplacingFile file(path);
  RepFileWriter out(file);
  // The order matters: the file is opened, the record written and then committed, and each step
  // runs only if the one before succeeded. The path is read only after the commit.
  ASSERT_TRUE(file.Open() && r.Write(out) && file.Commit());
  const std::vector<uint8_t> bytes = ReadBytes(path);
  // 8 floats, 9 ints, no positions, one group of 9 ints and one float.
  ASSERT_EQ(bytes.size(), 4u * (8 + 9 + 9 + 1));
  for (int k = 0; k < 8; ++k) {
    float v;
    std::memcpy(&v, bytes.data() + 4 * k, 4);
    EXPECT_EQ(v, k + 1) << "float " << k;
  }
  // After higher_level (15) come the number of groups, 1, and of positions, 0. The group's seven
  // fields follow, then its counts of boundaries, 1, and row bounds, 0.
  const int ints[9 + 9] = {9, 10, 11, 12, 13, 14, 15, 1, 0, 21, 22, 23, 24, 25, 26, 27, 1, 0};
  for (int k = 0; k < 18; ++k) {
    int32_t v;
    // The ints begin at byte 32, behind eight floats of 4 bytes.
    std::memcpy(&v, bytes.data() + 32 + 4 * k, 4);
    EXPECT_EQ(v, ints[k]) << "int " << k;
  }
}

TEST(DenseRegionFile, LabelPackingByLimit) {
  struct Case {
    int limit;
    std::vector<int> labels;
    size_t bytes;
    int first_byte;  // of the label data; label 0 in the low half up to 15
  };
  // Up to limit 15 two labels share a byte, so {1, 2} gives 0x21 and five labels take 3 bytes.
  // Limits 16 and 255 use one byte per label, and limit 300 uses four, so five labels take 20
  // bytes with the low byte first.
  const Case cases[] = {
      {15, {1, 2}, 1, 0x21},
      {15, {1, 15, 0, 7, 9}, 3, 0xF1},
      {16, {1, 16, 0, 7, 9}, 5, 0x01},
      {300, {1, 300, 0, 7, 9}, 20, 0x01},
      {255, {255, 0, 1, 2, 3}, 5, 0xFF},
      {15, {}, 0, -1},
  };
  TempFolder folder("mv_rep_");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    DenseRegion d;
    d.label_limit = c.limit;
    d.labels = c.labels;
    // Lays all labels out in a single row, so that columns times rows equals the label count that
    // reading checks, also for the empty region of 0 x 0.
    d.columns = static_cast<int>(c.labels.size());
    d.rows = c.labels.empty() ? 0 : 1;
    d.max_interval = 2;
    const std::string path = folder.path() + "d.bin";
    ReplacingFile file(path);
    RepFileWriter out(file);
    ASSERT_TRUE(file.Open() && d.WriteDmap(out) && file.Commit());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    // The label data starts after 48 bytes of fixed fields, so bytes[48] is its first byte.
    ASSERT_EQ(bytes.size(), 48 + c.bytes);
    if (c.first_byte >= 0) {
      EXPECT_EQ(bytes[48], c.first_byte);
    }
    if (c.limit == 15 && c.labels.size() == 5) {
      EXPECT_EQ(bytes[50], 0x09);  // an odd count leaves the high half 0
    }
    RepFileReader in(bytes);
    DenseRegion back;
    ASSERT_TRUE(back.ReadDmap(in));
    EXPECT_EQ(back.labels, c.labels);
    // Reading must use up exactly what was written, since in a full file the next record starts
    // right behind this one.
    EXPECT_EQ(in.left(), 0u);
  }
}

}  // namespace
}  // namespace marovane
