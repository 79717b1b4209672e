/*
 * Runs loading and saving of vi.var against real files in a temporary folder and compares the
 * results byte by byte with a stored copy of the default file. The fixture points the default path
 * at that folder, puts the process-wide settings back to their defaults and installs recording
 * hooks, because a load changes state that outlives the test. Tests detect a rewrite through the
 * file's text: a text without the current version is replaced after a load, while one that is
 * current or holds a bad value stays as it was.
 */
#include "marovane/sfm/config/vi_var.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/sfm/config/sfm_params.h"

using namespace marovane;

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The angle thresholds tested with this are kept as squared cosines: 4 degrees gives about
// 0.99513. forwardDotThreshold is the exception and is compared with a plain cosine.
double Cos2(double degrees) {
  double c = std::cos(degrees * kPi / 180.0);
  return c * c;
}

// Binary mode keeps CR LF visible to the comparisons. A file that cannot be opened gives an empty
// text, which the test with parallel writers counts as a mismatch.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The file as the program writes it with every default, one entry per line.
std::vector<std::string> GoldenLines() {
  // getline drops the line feed and JoinCrLf adds CR LF, so the stored copy needs plain LF ends
  // wherever text mode does not translate them.
  std::ifstream in(std::string(MAROVANE_SOURCE_DIR) + "/marovane/sfm/config/testdata/vi_var_defaults.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The golden file with the key's value replaced.
std::vector<std::string> GoldenWith(std::vector<std::string> lines, const std::string& key,
                                    const std::string& value) {
  // The blank after the key is part of the match; without it param_sift_max_dist would also
  // replace the line of param_sift_max_dist_ratio. A key that is not found leaves the lines
  // unchanged.
  for (std::string& line : lines)
    if (line.compare(0, key.size() + 1, key + " ") == 0) line = key + " " + value;
  return lines;
}

// The hooks are plain function pointers and cannot carry a test object, so the recorders below
// leave what they were called with in globals.
int detectionCalls, detectionMode, matcherCalls, matcherMode, matcherToggle, matcherMutual;
const char* detectionParams;

int RecordDetection(int mode, const char* params) {
  ++detectionCalls;
  detectionMode = mode;
  detectionParams = params;
  return 1;
}
void RecordMatcher(int mode, int toggle, int mutual) {
  ++matcherCalls;
  matcherMode = mode;
  matcherToggle = toggle;
  matcherMutual = mutual;
}

// Gives each test a folder of its own, default settings and zeroed call counts. The version last
// read is not reset, so a test that asks for it has to load a file with a version first.
class ViVarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GetConfigFilePath appends "vi.var" directly, so the slash has to be supplied here.
    SetConfigFolder(dir_.string() + "/");
    ApplyConfigDefaults(GpuSectionKeyTable(), GetFeatureSettings());
    // The cap is derived by Load and has no key in the table, so applying the defaults does not
    // reset it.
    GetFeatureSettings().ransacIterationCap = 300;
    detectionCalls = matcherCalls = 0;
    SetDetectionModeHook = RecordDetection;
    SetMatcherModeHook = RecordMatcher;
  }

  fs::path ConfigPath() const { return dir_ / "vi.var"; }

  // Loads `text` as the program folder's vi.var.
  void LoadText(const std::string& text) {
    WriteText(ConfigPath(), text);
    params_.Load(nullptr);
  }

  // Must stay declared before dir_, which is initialised from its path.
  const TempFolder temp_{"vi_var_test_"};
  const fs::path dir_ = fs::path(temp_.path()).parent_path();
  SfmParams params_;
};

// The first section of the text comes from the process-wide settings, not from params, so whatever
// the last load left there shows up too.
std::string WrittenText(const SfmParams& params, const fs::path& path) {
  params.Write(path.string().c_str());
  return ReadText(path);
}

TEST_F(ViVarTest, MissingFileIsWrittenWithDefaultsAndReadsBackEqual) {
  // A given path that cannot be opened falls back to the program folder's file.
  params_.Load((dir_ / "absent.var").string().c_str());
  ASSERT_TRUE(fs::exists(ConfigPath()));
  EXPECT_FALSE(fs::exists(dir_ / "absent.var"));
  EXPECT_EQ(ReadText(ConfigPath()), JoinCrLf(GoldenLines()));
  // Guards the stored copy itself: if it could not be opened, GoldenLines would be empty.
  EXPECT_EQ(GoldenLines().size(), 130u);
  // Load returns right after writing a missing file, so the cap keeps the 300 of SetUp and neither
  // hook is called.
  EXPECT_EQ(GetFeatureSettings().ransacIterationCap, 300);
  EXPECT_EQ(detectionCalls + matcherCalls, 0);

  // Reading the file back restores every value that was changed meanwhile,
  // and a current file is not rewritten.
  std::string written = ReadText(ConfigPath());
  // The writer knows nothing of this extra line, so its survival below shows that the file was not
  // rewritten.
  WriteText(ConfigPath(), written + "#mine\r\n");
  SfmParams changed;
  changed.pairInlierMin = 99;
  changed.newTrackAngleCos2 = 0.5;
  changed.defaultFocalRatio = changed.focalRatioCopy = 3.0f;
  GetFeatureSettings().siftMaxDist = 0.1;
  GetFeatureSettings().customDetectorParams = "x";
  changed.Load(nullptr);
  EXPECT_EQ(ReadText(ConfigPath()), written + "#mine\r\n");
  // Comparing the written texts checks all the written keys at once, the fields changed above
  // among them.
  EXPECT_EQ(WrittenText(changed, dir_ / "again.var"), written);
  EXPECT_EQ(changed.focalRatioCopy, 1.2f);
  // The default of 1000 samples is above the floor of 100 and becomes the cap as it is.
  EXPECT_EQ(GetFeatureSettings().ransacIterationCap, 1000);
  EXPECT_TRUE(IsConfigVersionCurrent());
  EXPECT_EQ(GetConfigFilePath(), dir_.string() + "/vi.var");
}

// Compares with exact equality. That works because int and float widen to double without loss:
// 1.2f is the same double on both sides, and minFocalRatio has to show the digits of the widened
// 0.2f.
TEST_F(ViVarTest, DefaultsInMemory) {
  SfmParams p;
  struct Case {
    const char* name;
    double actual, expected;
  } cases[] = {
      {"newTrackAngleCos2", p.newTrackAngleCos2, Cos2(4)},
      {"twoViewAngleCos2", p.twoViewAngleCos2, Cos2(2)},
      {"forwardDotThreshold", p.forwardDotThreshold, std::cos(2 * kPi / 180)},
      {"minFocalRatio", p.minFocalRatio, 0.20000000298023224},
      {"maxFocalRatio", p.maxFocalRatio, 20},
      {"defaultFocalRatio", p.defaultFocalRatio, 1.2f},
      {"focalRatioCopy", p.focalRatioCopy, 1.2f},
      {"pmvsThreshold", p.pmvsThreshold, 0.7f},
      {"poseThresholdNormalized", p.poseThresholdNormalized, 8e-6},
      {"projectionDistortion", double(p.projectionDistortion), 0},
      {"pointReaddFreq", p.pointReaddFreq, 0.25},
      {"mergeInlierThreshold", double(p.mergeInlierThreshold), 100},
      {"mergePointMinImage", double(p.mergePointMinImage), 3},
      {"mergeProjectionThreshold", p.mergeProjectionThreshold, 1600},
      {"partialKeepCount", double(p.partialKeepCount), 0},
      {"multiThreadedMatching", double(p.multiThreadedMatching), 2},
      {"pairsInFileOrder", double(p.pairsInFileOrder), 1},
      {"dropDuplicateMeasurements", double(p.dropDuplicateMeasurements), 1},
      {"strongPairCount", double(p.strongPairCount), 15},
      {"compressedIndexingLimit", double(p.compressedIndexingLimit), 200},
      {"deferPixelLoading", double(p.deferPixelLoading), 1},
      {"deferPairLoading", double(p.deferPairLoading), 1},
      {"forwardMotionMax", p.forwardMotionMax, 0.95},
      {"viewAxisCosMax", p.viewAxisCosMax, 0.99},
      {"gpsBaselineMin", p.gpsBaselineMin, 0.1},
      {"bundleTimeAll", p.bundleTimeAll, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;

  // The process-wide settings start as the table's defaults, plus the two
  // limits in force before any file is read.
  FeatureSettings fresh;
  EXPECT_EQ(fresh.ransacIterationCap, 300);
  EXPECT_EQ(fresh.matcherMaxFeatures, 4096);
  std::ostringstream initial, fromTable;
  WriteConfigLines(initial, GpuSectionKeyTable(), fresh, 34);
  ApplyConfigDefaults(GpuSectionKeyTable(), fresh);
  WriteConfigLines(fromTable, GpuSectionKeyTable(), fresh, 34);
  // The texts agree although matcherMaxFeatures goes from 4096 to 8192 in between: the mirrored
  // key writes gpuMatchMaxFeatures, and the second field does not appear in the file. Field
  // initialisers and table defaults must therefore be changed together.
  EXPECT_EQ(initial.str(), fromTable.str());
  EXPECT_EQ(fresh.matcherMaxFeatures, 8192);
}

// Each case loads one key and checks the rule applied to it, such as the range 0 to 2 of the
// radial distortion (7 becomes 2, -1 becomes 0) or the lower limit 0.02 of the focal ratio. The
// key's case varies to show that it does not matter.
TEST_F(ViVarTest, KeyRulesAndCaseInsensitiveKeys) {
  const FeatureSettings& settings = GetFeatureSettings();
  struct Case {
    const char* text;
    // std::function, because some of the checks capture the settings reference and so are no plain
    // function pointers.
    std::function<void(const SfmParams&)> check;
  } cases[] = {
      {"PARAM_RADIAL_DISTORTION 7", [](const SfmParams& p) { EXPECT_EQ(p.radialDistortion, 2); }},
      {"Param_Radial_Distortion -1", [](const SfmParams& p) { EXPECT_EQ(p.radialDistortion, 0); }},
      {"param_default_focal_ratio 0.01",
       [](const SfmParams& p) {
         EXPECT_EQ(p.defaultFocalRatio, 0.02f);
         EXPECT_EQ(p.focalRatioCopy, 0.02f);
       }},
      {"param_triangle_angle_min_new 6",
       [](const SfmParams& p) { EXPECT_DOUBLE_EQ(p.newTrackAngleCos2, Cos2(6)); }},
      {"param_forward_dot_threshold 10",
       [](const SfmParams& p) { EXPECT_DOUBLE_EQ(p.forwardDotThreshold, std::cos(10 * kPi / 180)); }},
      {"param_bundle_full_frequency 0", [](const SfmParams& p) { EXPECT_EQ(p.bundleFullFrequency, 1); }},
      {"param_point_readd_freq 0.5", [](const SfmParams& p) { EXPECT_EQ(p.pointReaddFreq, 0.5); }},
      {"param_ransac_max_sample 50", [&](const SfmParams&) { EXPECT_EQ(settings.ransacIterationCap, 100); }},
      {"param_ransac_max_sample 5000",
       [&](const SfmParams&) { EXPECT_EQ(settings.ransacIterationCap, 5000); }},
      {"PARAM_GPU_MATCH_FMAX 1000",
       [&](const SfmParams&) {
         EXPECT_EQ(settings.gpuMatchMaxFeatures, 1000);
         EXPECT_EQ(settings.matcherMaxFeatures, 1000);
       }},
      {"param_quillonmatch_fmax 2000",
       [&](const SfmParams&) {
         EXPECT_EQ(settings.gpuMatchMaxFeatures, 2000);
         EXPECT_EQ(settings.matcherMaxFeatures, 2000);
       }},
      {"param_pose_estimation_threshold_normalized 8e-006",
       [](const SfmParams& p) { EXPECT_EQ(p.poseThresholdNormalized, 8e-6); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    params_ = SfmParams();
    // The current version keeps Load from rewriting the file. The feature settings are not reset
    // between cases, so the two feature-limit cases use different numbers, 1000 and 2000.
    LoadText(std::string(c.text) + "\r\nparam_config_version 34\r\n");
    c.check(params_);
  }

  // An angle is written back in degrees.
  params_ = SfmParams();
  // The cases above changed settings of the first section, which the rewrite would otherwise carry
  // into the text compared below.
  ApplyConfigDefaults(GpuSectionKeyTable(), GetFeatureSettings());
  // Without a version the file is rewritten at once. The 6 is held as a squared cosine, about
  // 0.98907, and has to come back as exactly "6".
  LoadText("param_triangle_angle_min_new 6\r\n");
  EXPECT_EQ(ReadText(ConfigPath()),
            JoinCrLf(GoldenWith(GoldenLines(), "param_triangle_angle_min_new", "6")));
}

// An unknown word ends the reading of its line: "foo" hides the 99, and "trailing" hides the 7
// while the 20 before it counts. A word that merely begins with "#" works as a comment as well, so
// the angle keeps its default 2.
TEST_F(ViVarTest, UnknownKeysAndCommentsDiscardTheirLine) {
  LoadText(
      "foo param_pair_inlier_num_min 99\r\n"
      "#param_pair_inlier_num_min 98\r\n"
      "# x param_image_reuse_max 5\r\n"
      "param_pair_inlier_num_min 20 trailing param_image_reuse_max 7\r\n"
      "param_init_inlier_min\r\n40 #param_init_aa_min 9\r\n"
      "param_sift_max_dist 0.5 param_ransac_h_threshold 8\r\n"
      "param_config_version 34\r\n");
  EXPECT_EQ(params_.pairInlierMin, 20);
  EXPECT_EQ(params_.imageReuseMax, 10);
  EXPECT_EQ(params_.initInlierMin, 40);  // values are words: the next line serves
  EXPECT_EQ(params_.initAngleMin, 2);
  EXPECT_EQ(GetFeatureSettings().siftMaxDist, 0.5);
  // A key may follow a value on the same line.
  EXPECT_EQ(GetFeatureSettings().ransacHThreshold, 8);

  // A comment hides only the 255 characters after its "#" word: a key that
  // starts at the 256th is read, one that starts at the 255th is not.
  LoadText("# " + std::string(254, 'x') + " param_track_threshold 9\r\n" +
           "# " + std::string(252, 'x') + " param_harvest_threshold 1\r\n" +
           "param_config_version 34\r\n");
  EXPECT_EQ(params_.trackThreshold, 9);
  // Between "#" and this key stand 1 + 252 + 1 = 254 characters, so the key's first letter is the
  // last one hidden and the rest is no known key. The default 3200 remains.
  EXPECT_EQ(params_.harvestThreshold, 3200);
}

// A load changes just the fields whose keys it meets. The rewrite then saves the object as it is,
// so the 3 set beforehand reaches the file next to the 20 that was read.
TEST_F(ViVarTest, FileWithoutVersionIsRewrittenWithCurrentValues) {
  params_.imageReuseMax = 3;  // a current value that the file does not name
  LoadText("param_pair_inlier_num_min 20\n");
  EXPECT_EQ(params_.pairInlierMin, 20);
  EXPECT_EQ(params_.imageReuseMax, 3);
  auto expected = GoldenWith(GoldenLines(), "param_pair_inlier_num_min", "20");
  EXPECT_EQ(ReadText(ConfigPath()), JoinCrLf(GoldenWith(expected, "param_image_reuse_max", "3")));
}

TEST_F(ViVarTest, OldVersionIsRewritten) {
  auto lines = GoldenWith(GoldenLines(), "param_config_version", "33");
  lines = GoldenWith(lines, "param_sift_max_dist", "0.6");
  lines.push_back("#dropped by the rewrite");
  LoadText(JoinCrLf(lines));
  // The version recorded is the one read, 33, even though the file on disk already says 34. It
  // takes the second load below to make it current.
  EXPECT_FALSE(IsConfigVersionCurrent());
  EXPECT_EQ(ReadText(ConfigPath()),
            JoinCrLf(GoldenWith(GoldenLines(), "param_sift_max_dist", "0.6")));
  params_.Load(nullptr);
  EXPECT_TRUE(IsConfigVersionCurrent());
}

TEST_F(ViVarTest, CrLfAndLfReadAlike) {
  const std::string body =
      "param_pair_inlier_num_min 21\n"
      "param_use_quillon_customize -a 1 -b\n"
      "#comment\n"
      "param_bundle_stop_mse 0.5\n"
      "param_config_version 34\n";
  std::string crlf;
  // Builds the second variant from the first, so that the two differ in nothing but their line
  // ends.
  for (char c : body) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

  std::string written[2];
  for (int i = 0; i < 2; ++i) {
    params_ = SfmParams();
    // Cleared so that each round has to read the text itself instead of finding the one left by
    // the round before.
    GetFeatureSettings().customDetectorParams = "";
    LoadText(i ? crlf : body);
    EXPECT_EQ(params_.pairInlierMin, 21);
    EXPECT_EQ(params_.bundleStopMse, 0.5);
    // The value starts directly after the key, so the separating blank belongs to it.
    EXPECT_EQ(GetFeatureSettings().customDetectorParams, " -a 1 -b");
    written[i] = WrittenText(params_, dir_ / "out.var");
  }
  // A carriage return left at the end of the text value would make these two differ.
  EXPECT_EQ(written[0], written[1]);
  // The text keeps its one leading blank through a rewrite.
  EXPECT_NE(written[0].find("\r\nparam_use_quillon_customize -a 1 -b\r\n"), std::string::npos);
}

TEST_F(ViVarTest, CustomDetectorTextIsCutAt255Characters) {
  std::string longText(300, 'x');
  LoadText("param_use_quillon_customize " + longText + "\r\nparam_config_version 34");
  // The leading blank counts towards the limit: 1 + 254 = 255 characters.
  EXPECT_EQ(GetFeatureSettings().customDetectorParams, " " + longText.substr(0, 254));
  // The key as the file's last word gives an empty text.
  LoadText("param_config_version 34 param_use_quillon_customize");
  EXPECT_EQ(GetFeatureSettings().customDetectorParams, "");
}

// The main file leads to other.var, which in turn names third.var; that second redirect is
// ignored, so the 7 in third.var is not read. Neither of the first two files has a version, which
// shows which of them gets rewritten.
TEST_F(ViVarTest, ConfigFileRedirectsOnce) {
  fs::path other = dir_ / "other.var", third = dir_ / "third.var";
  WriteText(third, "param_init_aa_min 7\r\n");
  WriteText(other,
            "param_init_inlier_min 40\r\n"
            "CONFIG_FILE " + third.string() + "\r\n"
            "param_track_threshold 9\r\n"
            "param_sift_max_dist 0.5\r\n");
  const std::string main =
      "param_pair_inlier_num_min 20\r\n"
      "param_ransac_h_threshold 9\r\n"
      "config_file " + other.string() + "\r\n"
      "param_image_reuse_max 99\r\n";
  LoadText(main);
  EXPECT_EQ(params_.pairInlierMin, 20);   // read before the switch
  EXPECT_EQ(params_.imageReuseMax, 10);   // after it, in the first file
  EXPECT_EQ(params_.initInlierMin, 40);
  EXPECT_EQ(params_.trackThreshold, 9);   // the second config_file line is skipped
  EXPECT_EQ(params_.initAngleMin, 2);
  // The first section is read again from the start of the file switched to.
  EXPECT_EQ(GetFeatureSettings().siftMaxDist, 0.5);
  // The 9 stands before the redirect but belongs to the first section, which is read in the second
  // pass, and by then the stream is on other.var. The default 4 stays.
  EXPECT_EQ(GetFeatureSettings().ransacHThreshold, 4);
  // The version check rewrites the file that was read last.
  EXPECT_EQ(ReadText(ConfigPath()), main);
  std::string rewritten = ReadText(other);
  EXPECT_NE(rewritten.find("\r\nparam_init_inlier_min 40\r\n"), std::string::npos);
  EXPECT_NE(rewritten.find("\r\nparam_config_version 34\r\n"), std::string::npos);
}

// The key after the failed redirect is not read, so the default 15 remains, and the file is kept
// although it has no version. Load still goes on to the hooks, hence one detection call.
TEST_F(ViVarTest, ConfigFileThatCannotBeOpenedEndsReading) {
  const std::string main =
      "config_file " + (dir_ / "no" / "such.var").string() + "\r\nparam_pair_inlier_num_min 20\r\n";
  LoadText(main);
  EXPECT_EQ(params_.pairInlierMin, 15);
  EXPECT_EQ(ReadText(ConfigPath()), main);
  EXPECT_EQ(detectionCalls, 1);
}

// The bad values cover a flag other than 0 or 1, words in place of numbers, and 1e999, which is
// beyond the range of a double. The 20 stands before the bad line and is kept in each case.
TEST_F(ViVarTest, BadValueWarnsAndKeepsTheFile) {
  struct Case {
    const char* bad;
    const char* key;
  } cases[] = {
      {"param_merge_tracks 2", "param_merge_tracks"},
      {"param_image_reuse_max many", "param_image_reuse_max"},
      {"param_gps_variance 1e999", "param_gps_variance"},
      {"param_sift_max_dist x", "param_sift_max_dist"},
      {"param_config_version z", "param_config_version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    params_ = SfmParams();
    // Needed per case, since these settings outlive params_. It also leaves the H threshold at 4
    // after the last case, whose bad version ends the pass before the 6 is reached.
    ApplyConfigDefaults(GpuSectionKeyTable(), GetFeatureSettings());
    const std::string text = std::string("param_pair_inlier_num_min 20\r\n") + c.bad +
                             "\r\nparam_track_threshold 9\r\nparam_ransac_h_threshold 6\r\n"
                             "param_config_version 30\r\n";
    // The warning goes to standard output, so it is captured around the load alone.
    testing::internal::CaptureStdout();
    LoadText(text);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find(std::string("WARNING: bad value of ") + c.key), std::string::npos) << log;
    EXPECT_EQ(ReadText(ConfigPath()), text);  // version 30, but not rewritten
    EXPECT_EQ(params_.pairInlierMin, 20);
    EXPECT_TRUE(params_.mergeTracks);
    EXPECT_EQ(params_.imageReuseMax, 10);
  }
  // A bad value of the parameter block stops only its own pass: the first
  // section is read from the whole file, and the modes are still applied.
  params_ = SfmParams();
  LoadText("param_merge_tracks 2\r\nparam_track_threshold 9\r\nparam_ransac_h_threshold 6\r\n");
  // The 9 stands after the bad value, so the parameter pass no longer reaches it and the default 8
  // stays.
  EXPECT_EQ(params_.trackThreshold, 8);
  EXPECT_EQ(GetFeatureSettings().ransacHThreshold, 6);
  // Five cases and the load just above make six calls: a bad value does not keep the modes from
  // being applied.
  EXPECT_EQ(detectionCalls, 6);
  // A key without its value at the end of the file is a bad value too.
  LoadText("param_bundle_stop_mse");
  EXPECT_EQ(ReadText(ConfigPath()), "param_bundle_stop_mse");
}

TEST_F(ViVarTest, ModesReadAreApplied) {
  // Both modes differ from their default 1, so a hook given the defaults instead of the values
  // read would be noticed.
  LoadText("param_use_quillon 3\r\nparam_use_quillonmatcher 0\r\nparam_config_version 34\r\n");
  EXPECT_EQ(detectionCalls, 1);
  EXPECT_EQ(detectionMode, 3);
  EXPECT_EQ(detectionParams, nullptr);
  EXPECT_EQ(matcherCalls, 1);
  EXPECT_EQ(matcherMode, 0);
  EXPECT_EQ(matcherToggle, 0);
  EXPECT_EQ(matcherMutual, -1);
  EXPECT_EQ(GetFeatureSettings().matcherModeSetting, 0);
}

}  // namespace

namespace {

// The three writers save default parameters and share the unchanged feature settings, so each of
// them produces the same bytes as `whole`. Any other text that a reader gets, an empty one
// included, must come from a file caught in the middle of being replaced.
TEST_F(ViVarTest, ReadersNeverSeeAHalfWrittenFile) {
  const std::string whole = WrittenText(params_, ConfigPath());
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      SfmParams params;
      while (!stop) ASSERT_TRUE(params.Write(ConfigPath().string().c_str()));
    });
  }
  int partial = 0;
  for (int k = 0; k < 300; ++k) partial += ReadText(ConfigPath()) != whole;
  // Has to be set before the joins, because the writers loop until they see it.
  stop = true;
  for (auto& w : writers) w.join();
  EXPECT_EQ(partial, 0);
  // Nothing is left behind beside the file.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  // vi.var alone may remain, so the files that the writers put beside it must have been renamed or
  // removed.
  EXPECT_EQ(files, 1);
  // Write does not create folders; a path in a missing one makes it return false.
  EXPECT_FALSE(params_.Write((dir_ / "no" / "such" / "vi.var").string().c_str()));
}

}  // namespace

// The repetition folders are developer paths: read when present, never
// written, so the written file stays the golden one.
TEST_F(ViVarTest, RepetitionFoldersAreReadButNeverWritten) {
  struct Case {
    const char* text;
    const char* database;
    const char* experiment;
    const char* middlebury;
  };
  const Case cases[] = {
      {"param_rep_database_folder /data/zubud\r\nparam_rep_experiment_folder  /data/x y/\r\n"
       "PARAM_REP_MIDDLEBURY_FOLDER /m\n",
       " /data/zubud", "  /data/x y/", " /m"},
      {"param_image_reuse_max 10\r\n", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The folder keys are appended to a complete file of the current version, so the load does not
    // rewrite it.
    WriteText(ConfigPath(), JoinCrLf(GoldenLines()) + c.text);
    // A new object per case, so that the last case, which names no folder, has to find all three
    // empty.
    SfmParams p;
    p.Load(nullptr);
    EXPECT_EQ(p.repDatabaseFolder, c.database);
    EXPECT_EQ(p.repExperimentFolder, c.experiment);
    EXPECT_EQ(p.repMiddleburyFolder, c.middlebury);
    EXPECT_EQ(WrittenText(p, dir_ / "written.var"), JoinCrLf(GoldenLines()));
  }
}
