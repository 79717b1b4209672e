/*
 * Checks the exact text of the match files and log lines, and the size of the residuals. The
 * fixture supplies a captured log, a temporary folder and an empty aligner whose lists most tests
 * fill by hand, so that no matching has to run first. MakeVIP provides records for the text tests
 * and LoadWalls real depth images for the residual tests, while the last two tests build a scene
 * of twins and go through SaveMatches as a whole. Matches hold pointers to their records, so the
 * records must outlive them.
 */
#include "marovane/vip/alignment_reports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/model_aligner.h"
#include "marovane/vip/testing/vip_align_fixture.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

// A file that does not open gives an empty list, which the size checks of the callers then catch.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps every "\r", which the byte-for-byte comparisons need.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A locale that writes decimal commas, to show the files never take it.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

class GlobalLocale {
 public:
  // std::locale::global returns the locale it replaces. The destructor puts that one back even
  // when an ASSERT leaves the test early; otherwise the comma would leak into later tests of the
  // process.
  explicit GlobalLocale(const std::locale& locale) : saved_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(saved_); }

 private:
  std::locale saved_;
};

class AlignmentReportsTest : public ::testing::Test {
 protected:
  LogLines log;
  TempFolder folder{"mv_alignment_reports_"};
  // Declared last and so destroyed first, while the folder and the log still exist.
  ModelAligner aligner;
};

// All records share one set of directions, so the relative rotation of any two is the identity.
// The heights 0.25 and -1.5 are exact in binary and print without rounding.
VIPRecord MakeVIP(float x, float size, int plane) {
  VIPRecord v{};
  v.position[0] = x;
  v.position[1] = 0.25f;
  v.position[2] = -1.5f;
  v.size = size;
  v.normal[2] = 1;
  v.axis[0] = 1;
  v.secondAxis[1] = 1;
  v.plane = plane;
  return v;
}

TEST_F(AlignmentReportsTest, MatchFileHasOneLinePerMatchWithPointDecimals) {
  // The locale owns the facet and deletes it, so the bare new does not leak.
  GlobalLocale commas(std::locale(std::locale::classic(), new CommaPunct));
  // The small value forces exponent notation, and the NaN size makes the last match one that must
  // be left out.
  const VIPRecord a[4] = {MakeVIP(0.5f, 1, 0), MakeVIP(1.25f, 2, 1), MakeVIP(1e-7f, 3, 2),
                          MakeVIP(2, std::numeric_limits<float>::quiet_NaN(), 0)};
  const VIPRecord b[4] = {MakeVIP(3, 0.5f, 4), MakeVIP(123456.7f, 1, 5), MakeVIP(-2, 1.5f, 6), MakeVIP(0, 1, 0)};
  std::vector<VIPPair> matches;
  for (int k = 0; k < 4; ++k) matches.push_back({&a[k], &b[k]});
  const std::vector<std::pair<int, int>> pairs = {{0, 4}, {1, 2}, {1, 0}, {0, 0}};
  const std::string path = folder.path() + "match.txt";
  ASSERT_TRUE(WriteModelMatchFile(path, 2, 5, matches, pairs));
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 4u) << "the match with a NaN size is left out";
  EXPECT_EQ(lines[0], "2 5");
  // Image pair 0 4, planes 0 4, then for each VIP its position, size, normal and axis: 0.5 0.25
  // -1.5, 1, 0 0 1, 1 0 0 for the first.
  EXPECT_EQ(lines[1], "0 4 0 4 0.5 0.25 -1.5 1 0 0 1 1 0 0 3 0.25 -1.5 0.5 0 0 1 1 0 0");
  EXPECT_EQ(lines[2].substr(0, 20), "1 2 1 5 1.25 0.25 -1");
  EXPECT_NE(lines[2].find(" 123457 "), std::string::npos) << "six significant digits: " << lines[2];
  EXPECT_EQ(lines[3].substr(0, 14), "1 0 2 6 1e-07 ");
  // Starts at 1 because the header has just the two image counts.
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream values(lines[k]);
    int count = 0;
    for (std::string token; values >> token;) ++count;
    EXPECT_EQ(count, 24) << "4 indices, 10 values a VIP: " << lines[k];
  }
}

TEST_F(AlignmentReportsTest, FailedWritesAreReported) {
  const VIPRecord v = MakeVIP(1, 1, 0);
  const std::vector<VIPPair> matches = {{&v, &v}};
  // The folder "missing" is not created, so the file cannot be written there.
  EXPECT_FALSE(WriteModelMatchFile(folder.path() + "missing/match.txt", 1, 1, matches, {{0, 0}}));
  EXPECT_TRUE(log.Has("ERROR: cannot write " + folder.path() + "missing/match.txt"));
}

TEST_F(AlignmentReportsTest, DistanceStatsTakeTheUpperMedian) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> values;
    double median;
    const char* line;
  } cases[] = {
      {{5, 1, 4, 2, 3}, 3, "5pt: mean 3.00000, median 3.00000\r\n"},
      {{4, 1, 3, 2}, 3, "4pt: mean 2.50000, median 3.00000\r\n"},
      {{2, nan, 1, std::numeric_limits<double>::infinity()}, 2, "2pt: mean 1.50000, median 2.00000\r\n"},
      {{}, 0, ""},
      {{nan}, 0, ""},
  };
  // Taken by non-const reference, since ReportDistanceStats drops and reorders values in the list
  // it is given.
  for (Case& c : cases) {
    log.Reset();
    EXPECT_EQ(ReportDistanceStats(c.values), c.median) << c.line;
    EXPECT_EQ(log.text(), c.line);
  }
}

TEST(PlanarDistanceTest, LeavesTheHeightOut) {
  const float a[3] = {4, -1, 100};
  const double b[3] = {1, 3, -7};
  // Differences of 3 and -4 give 5; the 107 between the heights must not count.
  EXPECT_DOUBLE_EQ(PlanarDistance(a, b), 5);
}

TEST_F(AlignmentReportsTest, ImagePairsNeedMoreThanFourFinalInliers) {
  const VIPRecord v = MakeVIP(1, 1, 0);
  // (1, 0): 5 flagged; (0, 3): 4 flagged and 3 not; (0, 1): 6 flagged.
  for (int k = 0; k < 5; ++k) aligner.image_pairs.emplace_back(1, 0);
  for (int k = 0; k < 7; ++k) aligner.image_pairs.emplace_back(0, 3);
  for (int k = 0; k < 6; ++k) aligner.image_pairs.emplace_back(0, 1);
  aligner.matches.assign(aligner.image_pairs.size(), VIPPair{&v, &v});
  aligner.flags.assign(aligner.image_pairs.size(), 1);
  // Indices 5 to 11 belong to (0, 3). Clearing 9 to 11 leaves it four flags, one short of being
  // kept.
  for (int k = 9; k < 12; ++k) aligner.flags[k] = 0;
  // Sorted by the A image, although (1, 0) was added first.
  const std::vector<std::pair<int, int>> expected = {{0, 1}, {1, 0}};
  EXPECT_EQ(aligner.FindImagePairs(), expected);
  // No pair at all: nothing evaluated, nothing logged.
  aligner.flags.assign(aligner.image_pairs.size(), 0);
  aligner.EvaluateAlignment(aligner.similarity);
  EXPECT_EQ(log.text(), "");
}

TEST_F(AlignmentReportsTest, MatchInfoWithoutAFitHasOnlyTheAllSections) {
  GlobalLocale commas(std::locale(std::locale::classic(), new CommaPunct));
  const VIPRecord a[2] = {MakeVIP(1, 2, 0), MakeVIP(2, 1, 0)};
  // The first pair gives log2(2 / 1 / 0.5) = 2. The second divides by zero, and its infinite value
  // must not be written.
  const VIPRecord b[2] = {MakeVIP(1, 1, 0), MakeVIP(3, 0, 0)};  // a size of 0: no scale value
  aligner.matches = {{&a[0], &b[0]}, {&a[1], &b[1]}};
  aligner.stages = {0, 0};
  // The file goes to "../vip-match.txt" seen from the load folder, so a subfolder keeps it inside
  // the temporary folder.
  platform::MakeFolder(folder.path() + "model");
  aligner.load_folder = folder.path() + "model/";
  aligner.similarity.s = 0.5;
  aligner.WriteMatchInfo();
  EXPECT_EQ(ReadAll(folder.path() + "vip-match.txt"),
            "All Scaling\n2 \n\nAll Rotation\n0 0 0\n0 0 0\n"
            "\r\nInlier Scaling\n\n\nInlier Rotation\n\n\nTranslation\n");

  // Matches of stage 2 and above fill the inlier sections.
  aligner.stages = {2, 1};
  // The translation of the first match becomes 1 + 0.5 - 0.5 = 1, then 0.25 - 0.125 = 0.125 and
  // -1.5 + 0.75 = -0.75. The second match has stage 1 and stays out of the inlier sections.
  aligner.similarity.t[0] = -0.5;
  aligner.WriteMatchInfo();
  EXPECT_EQ(ReadAll(folder.path() + "vip-match.txt"),
            "All Scaling\n2 \n\nAll Rotation\n0 0 0\n0 0 0\n"
            "\r\nInlier Scaling\n2 \n\nInlier Rotation\n0 0 0\n\n\nTranslation\n1 0.125 -0.75\n");

  // No match: no file.
  platform::RemoveFile(folder.path() + "vip-match.txt");
  aligner.matches.clear();
  aligner.WriteMatchInfo();
  EXPECT_LT(platform::FileSize(folder.path() + "vip-match.txt"), 0);
}

// An image of the two-wall scene with its depth grid, step 2.
Image3D* LoadWalls(ModelAligner& aligner, int m, const std::string& photo) {
  auto* image = new Image3D(nullptr);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(image->LoadDepthModel(photo.c_str(), false, false));
  aligner.models[m].images.push_back(image);
  return image;
}

TEST_F(AlignmentReportsTest, AModelAgainstItselfHasNoResidual) {
  const VipTestScene scene = VipTestScene::TwoWalls();
  VipWriteOptions options;
  options.step = 2;
  const std::string photo = scene.Write(folder.path(), options);
  LoadWalls(aligner, 0, photo);
  LoadWalls(aligner, 1, photo);
  const VIPRecord v = MakeVIP(1, 1, 0);
  // Five flagged matches are the fewest that make FindImagePairs return the pair. The VIPs
  // themselves play no part in the depth residuals.
  aligner.matches.assign(5, VIPPair{&v, &v});
  aligner.image_pairs.assign(5, {0, 0});
  aligner.flags.assign(5, 1);
  Similarity3D identity;
  aligner.EvaluateAlignment(identity);
  EXPECT_TRUE(log.Has(", median 0.00000\r\n")) << log.text();
  EXPECT_TRUE(log.Has("mean 0.00000")) << log.text();

  // A shift of 0.05 along x leaves about that much.
  log.Reset();
  Similarity3D shifted;
  shifted.t[0] = 0.05;
  std::vector<double> distances;
  DepthResiduals(*aligner.models[0].images[0], *aligner.models[1].images[0], shifted, distances);
  const double median = ReportDistanceStats(distances);
  // The bounds are loose because the nearest of the four cells need not be the one the point came
  // from. The count below makes sure the median rests on many cells.
  EXPECT_GT(median, 0.01);
  EXPECT_LT(median, 0.06);
  EXPECT_GT(distances.size(), 1000u);
}

TEST_F(AlignmentReportsTest, PlaneFitMeasuresTheCellsAgainstTheirPlanes) {
  const VipTestScene scene = VipTestScene::FrontalWall(80, 60, 50, 4);
  const std::string photo = scene.Write(folder.path(), {});
  for (int m = 0; m < 2; ++m) {
    Image3D* image = LoadWalls(aligner, m, photo);
    Plane3D plane = scene.PlaneOf(0);
    // The wall faces the camera, so moving the plane along z puts each cell exactly 0.25 from it.
    plane.origin[2] += m * 0.25;  // B's plane a quarter off
    image->planes = {plane};
    // Label 1 everywhere assigns all 80 x 60 = 4800 cells to planes[0].
    image->labelGrid.AllocateFilled(image->depthGrid.width, image->depthGrid.height, 1);
  }
  // Drops what loading logged, so that the whole text can be compared.
  log.Reset();
  aligner.ReportPlaneFit();
  EXPECT_EQ(log.text(), "Plane Stat\r\n4800pt: mean 0.00000, median 0.00000\r\n"
                        "4800pt: mean 0.25000, median 0.25000\r\n");
}

TEST_F(AlignmentReportsTest, SaveMatchesMatchesFirstAndWritesBesideTheModel) {
  VipAlignScene scene(aligner, 1, 0);
  scene.truth.t[0] = scene.truth.t[1] = scene.truth.t[2] = 0;
  scene.AddImage(0);
  scene.AddImage(0);
  scene.AddImage(1);
  for (int k = 0; k < 6; ++k) scene.AddTwin(1, 0);
  // This one must find no partner: six matches are expected, not seven.
  scene.AddUnrelated(0, 0);
  aligner.load_folder = folder.path();
  aligner.SaveMatches(aligner.ResolveOutputPath("match.txt").c_str());
  ASSERT_EQ(aligner.matches.size(), 6u);
  EXPECT_EQ(aligner.flags, std::vector<int>(6, 1));
  EXPECT_EQ(aligner.inliers.size(), 6u);
  EXPECT_TRUE(log.Has("Final Inliers 6, "));
  const std::vector<std::string> lines = ReadLines(folder.path() + "match.txt");
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "2 1");
  // Image 1 of the first model with image 0 of the second, then plane 0 on both sides.
  EXPECT_EQ(lines[1].substr(0, 8), "1 0 0 0 ");

  // With matches, only the file is written again.
  log.Reset();
  aligner.SaveMatches((folder.path() + "again.txt").c_str());
  EXPECT_FALSE(log.Has("Total number of matches"));
  EXPECT_EQ(ReadLines(folder.path() + "again.txt"), lines);
}

TEST_F(AlignmentReportsTest, SaveMatchesFitsTheShiftWithinTheModelsMeanUnit) {
  // Units 0.1 and 0.3: a tolerance of 0.2. Six twins moved by (0.5, 0, 0),
  // three more 0.3 further off.
  VipAlignScene scene(aligner, 1, 0);
  scene.truth.t[0] = 0.5;
  scene.truth.t[1] = scene.truth.t[2] = 0;
  scene.AddImage(0);
  scene.AddImage(1)->maxDepth = 45;
  for (int k = 0; k < 6; ++k) scene.AddTwin(0, 0);
  // These still match, but 0.3 exceeds the tolerance of 0.2, so they end with flag 0 and must not
  // pull the fitted translation away from 0.5.
  for (int k = 0; k < 3; ++k) scene.AddTwin(0, 0, 0, 0.3);
  aligner.SaveMatches((folder.path() + "match.txt").c_str());
  ASSERT_EQ(aligner.matches.size(), 9u);
  EXPECT_EQ(aligner.flags, (std::vector<int>{1, 1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_NEAR(aligner.ground_truth_translation[0], 0.5, 1e-6);
  EXPECT_NEAR(aligner.ground_truth_translation[1], 0, 1e-6);
}

}  // namespace
}  // namespace marovane
