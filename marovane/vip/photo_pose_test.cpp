/*
 * Tests posing a photo against VIPs, from the single-match estimator on made-up data up to a
 * rendered photo that becomes the other model of an aligner. PoseScene works backwards from a
 * known camera to VIPs and features that agree with it, so a found pose can be compared with the
 * true one. The fixtures keep their files in a temporary folder. Whether photo.posx exists there
 * decides if a pose is read or computed, and the log line "Pose from single" shows which path ran.
 */
#include "marovane/vip/photo_pose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/testing/log_lines.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/vip/model_aligner.h"
#include "marovane/vip/testing/vip_test_scene.h"
#include "marovane/vip/vip_model.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {
namespace {

std::string ReadText(const std::string& path) {
  // Binary mode keeps line ends as they are in the file, so a check for a newline or a trailing
  // blank sees the real bytes.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Angle (degrees) of R_a^T R_b.
double RotationErrorDegrees(const double* a, const double* b) {
  double trace = 0;
  for (int r = 0; r < 3; ++r) {
    // The sum of elementwise products is the trace of a^T b, so the product matrix itself is not
    // needed.
    for (int k = 0; k < 3; ++k) trace += a[3 * r + k] * b[3 * r + k];
  }
  // Rounding can push the cosine slightly past 1 for equal rotations, and acos would then return
  // NaN; the clamp gives 0 degrees.
  return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180 / M_PI;
}

void RotationOf(const double* Rt, double* R) {
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) R[3 * r + k] = Rt[4 * r + k];
  }
}

void CentreOf(const double* Rt, double* C) {
  // C = -R^T t: column k of R is read from elements k, 4 + k and 8 + k of the 3x4 matrix.
  for (int k = 0; k < 3; ++k) C[k] = -(Rt[k] * Rt[3] + Rt[4 + k] * Rt[7] + Rt[8 + k] * Rt[11]);
}

double Distance(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// A camera (K, [R | t]) and VIPs that agree with it: each VIP's frame is
// Rz(theta)^T R, so that its feature's orientation theta turns it into the
// camera's rotation, and its size spans the feature's scale at its depth.
// Outliers sit at random places, their scales claiming twice the depth.
struct PoseScene {
  double K[9] = {500, 0, 320, 0, 500, 240, 0, 0, 1};
  double Rt[12];
  double C[3] = {0.5, -0.3, -8};
  std::vector<VIPRecord> vips;
  std::vector<std::array<float, 5>> features;
  std::vector<uint8_t> descriptors;  // VIP k matches feature k alone

  // outliers is the total and outliersFirst the part of it placed before the inliers: 8, 3, 2
  // gives two outliers, eight inliers and one more outlier.
  PoseScene(int inliers, int outliers, int outliersFirst) {
    const double w[3] = {0.1, -0.2, 0.05};
    double R[9];
    AxisAngleToRotation(w, R);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) Rt[4 * r + k] = R[3 * r + k];
      Rt[4 * r + 3] = -(R[3 * r] * C[0] + R[3 * r + 1] * C[1] + R[3 * r + 2] * C[2]);
    }
    // A fixed seed puts the outliers in the same places on every run.
    platform::SeedRand15(3);
    for (int o = 0; o < outliersFirst; ++o) AddOutlier(R);
    for (int i = 0; i < inliers; ++i) {
      const double theta = 0.7 * i - 1.0, depth = 10, size = 0.2;
      // Six VIPs to a row, 1.1 apart, all at depth 10. With size 0.2 each inlier has a scale of
      // 500 * 0.2 / 10 = 10 pixels, which the estimator turns back into depth 10.
      const double Xc[3] = {-3 + 1.1 * (i % 6), -2 + 0.9 * (i / 6), depth};
      AddVIP(R, Xc, theta, size, static_cast<float>(500 * size / depth), true);
    }
    for (int o = outliersFirst; o < outliers; ++o) AddOutlier(R);
  }

  void AddOutlier(const double* R) {
    const double Xc[3] = {platform::Rand15() % 600 / 100.0 - 3, platform::Rand15() % 400 / 100.0 - 2, 10};
    // A scale of 5 instead of 10 reads as depth 500 * 0.2 / 5 = 20, outside the band around 10, so
    // outliers do not disturb the inliers' mean depth.
    AddVIP(R, Xc, platform::Rand15() % 600 / 100.0, 0.2, 5, false);
  }

  // The VIP at camera point Xc; a false agree shifts its feature by 40 pixels.
  void AddVIP(const double* R, const double* Xc, double theta, double size, float scale, bool agree) {
    VIPRecord v{};
    double p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = 0;
      // The inverse of Xc = R p + t, that is p = R^T (Xc - t).
      for (int r = 0; r < 3; ++r) p[k] += R[3 * r + k] * (Xc[r] - Rt[4 * r + 3]);
      v.position[k] = static_cast<float>(p[k]);
    }
    const double c = std::cos(theta), s = std::sin(theta);
    const double RzT[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
    float* rows[3] = {v.axis, v.secondAxis, v.normal};
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        // Rz(theta) times this frame gives R back, which is the product HypothesisRotation forms.
        // The third row is that of R, so all the normals lie along the camera's viewing axis.
        rows[r][k] = static_cast<float>(RzT[3 * r] * R[k] + RzT[3 * r + 1] * R[3 + k] + RzT[3 * r + 2] * R[6 + k]);
      }
    }
    v.size = static_cast<float>(size);
    // The shift of 40 pixels makes a squared error of 1600 under the true camera, far above the
    // limit of 8.
    const float x = static_cast<float>(K[0] * Xc[0] / Xc[2] + K[2]) + (agree ? 0 : 40);
    const float y = static_cast<float>(K[4] * Xc[1] / Xc[2] + K[5]);
    features.push_back({x, y, 0, scale, static_cast<float>(theta)});
    vips.push_back(v);
    const size_t k = vips.size() - 1;
    descriptors.resize(128 * vips.size(), 0);
    // Eight bytes of 181: nearly unit length (angle 0.02 with itself),
    // orthogonal to the other VIPs' for up to 15 of them.
    for (size_t j = 0; j < 8; ++j) descriptors[128 * k + (8 * k + j) % 128] = 181;
  }

  // The pointers lead into vips, so the list has to be taken after the last AddVIP, which may move
  // the elements. FeatureList has the same rule.
  std::vector<const VIPRecord*> VIPList() const {
    std::vector<const VIPRecord*> list;
    for (const VIPRecord& v : vips) list.push_back(&v);
    return list;
  }
  std::vector<const float*> FeatureList() const {
    std::vector<const float*> list;
    for (const auto& f : features) list.push_back(f.data());
    return list;
  }

  // The features as a photo's (named path, not loaded) with the VIPs' descriptors.
  void FillPhoto(BasicImage& photo, const std::string& path) const {
    photo.SetPath(path);
    const int n = static_cast<int>(features.size());
    // A fatal assertion returns from this helper only; the calling test goes on.
    ASSERT_TRUE(photo.Resize(n, 5, 128));
    photo.count = n;
    for (int f = 0; f < n; ++f) {
      std::copy(features[f].begin(), features[f].end(), (*photo.locations)[f]);
      std::copy(&descriptors[128 * f], &descriptors[128 * f] + 128, (*photo.descriptors)[f]);
    }
    // Same focal length as in K, so the normalised threshold stands for the same 8 squared pixels.
    photo.focalLength = static_cast<float>(K[0]);
  }

  // An image of the model holding the VIPs.
  Image3D* MakeImage() const {
    auto* image = new Image3D(nullptr);
    // The image gets its own copies, so matches point into the image's vips and not into the
    // scene's.
    image->vips = vips;
    image->descriptors = descriptors;
    return image;
  }

  void ExpectPose(const double* pose, double degrees, double distance) const {
    double R[9], Rtrue[9], Cfound[3];
    RotationOf(pose, R);
    RotationOf(Rt, Rtrue);
    // Centres are compared rather than translations: t = -R C mixes the rotation error, enlarged
    // by the length of C, into the position error.
    CentreOf(pose, Cfound);
    EXPECT_LT(RotationErrorDegrees(R, Rtrue), degrees);
    EXPECT_LT(Distance(Cfound, C), distance);
  }
};

TEST(SingleMatchPoseTest, EachCorrespondenceProposesACamera) {
  struct Case {
    const char* what;
    int inliers, outliers, outliersFirst;
    // A feature without scale is neither a hypothesis nor counted for the others: four inliers
    // with one scale of 0 give 3, although the fourth would reproject too.
    int zeroScale;  // features whose scale becomes 0 (from the end)
    int count;
  };
  const Case cases[] = {
      {"none", 0, 0, 0, 0, 0},
      {"one: its own hypothesis", 1, 0, 0, 0, 1},
      {"the first best survives outliers before it", 8, 3, 2, 0, 8},
      {"a scale of 0 gives no depth and is left out", 4, 0, 0, 1, 3},
      {"only scales of 0", 2, 0, 0, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoseScene scene(c.inliers, c.outliers, c.outliersFirst);
    for (int z = 0; z < c.zeroScale; ++z) scene.features[scene.features.size() - 1 - z][3] = 0;
    double pose[12];
    // A pose that is never written keeps the -7 values, which are finite but fail ExpectPose.
    std::fill(pose, pose + 12, -7.0);
    EXPECT_EQ(EstimatePoseFromSingleMatches(scene.VIPList(), scene.FeatureList(), scene.K, pose), c.count);
    if (c.count == 0) continue;
    for (double v : pose) ASSERT_TRUE(std::isfinite(v));
    // In the case with outliers, two wrong hypotheses come first and score lower; the first inlier
    // then reaches 8, and later equal counts do not replace it.
    scene.ExpectPose(pose, 0.05, 1e-4);
  }
}

TEST(SingleMatchPoseTest, ADepthOutsideTheBandLeavesTheMeanDepth) {
  // A ninth correspondence in the right place whose scale claims 1.3 times
  // the depth: outside every other hypothesis' band [z / 1.15, 1.15 z], it
  // moves no mean depth, and it reprojects under the pose they give.
  PoseScene scene(8, 0, 0);
  double R[9];
  RotationOf(scene.Rt, R);
  const double Xc[3] = {0.4, 0.3, 10};
  // The scale of 100 / 13 = 7.69 pixels reads back as depth 13. Its own band starts at 13 / 1.15 =
  // 11.3, so it does not take in the eight depths of 10 either.
  scene.AddVIP(R, Xc, 0.2, 0.2, static_cast<float>(500 * 0.2 / 13), true);
  double pose[12];
  EXPECT_EQ(EstimatePoseFromSingleMatches(scene.VIPList(), scene.FeatureList(), scene.K, pose), 9);
  scene.ExpectPose(pose, 0.05, 1e-4);
}

// A model image holding the synthetic VIPs and a photo with their features.
class PhotoPoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // scene_ was already built from its own seed when this runs; this seed covers the random draws
    // that come later.
    platform::SeedRand15(21);
    model_.images.push_back(scene_.MakeImage());
    scene_.FillPhoto(photo_, folder_ / "photo.jpg");
  }

  // The cache name replaces the photo's extension instead of following it: photo.jpg goes with
  // photo.posx.
  std::string PosePath() const { return folder_ / "photo.posx"; }

  TempFolder folder_{"mv_photo_pose_"};
  PoseScene scene_{8, 3, 1};
  VIPModel model_;
  BasicImage photo_{nullptr, true, true};
  LogLines log_;
};

TEST_F(PhotoPoseTest, PoseIsFoundWrittenAndReadBack) {
  double pose[12];
  ASSERT_TRUE(model_.EstimatePhotoPose(&photo_, scene_.K, pose));
  // The three outliers are in neither count. The two numbers agree because every feature here has
  // a scale above 0.
  EXPECT_TRUE(log_.Has("Pose from single SIFT-VIP:  8/8\r\n")) << log_.text();
  scene_.ExpectPose(pose, 0.05, 1e-4);
  const std::string text = ReadText(PosePath());
  std::istringstream in(text);
  double values[12];
  for (double& v : values) ASSERT_TRUE(in >> v) << text;
  for (int k = 0; k < 12; ++k) EXPECT_NEAR(values[k], pose[k], 1e-5 * (1 + std::fabs(pose[k])));
  // Each number is followed by a blank, the last one included, and the twelve stand on a single
  // line.
  EXPECT_EQ(text.back(), ' ');
  EXPECT_EQ(text.find('\n'), std::string::npos);

  log_.Reset();
  double again[12];
  ASSERT_TRUE(model_.EstimatePhotoPose(&photo_, scene_.K, again));
  EXPECT_FALSE(log_.Has("Pose from single")) << "read from the file";
  // Exact equality holds because both sides were parsed from the same text.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(again[k], values[k]);
}

TEST_F(PhotoPoseTest, MalformedPoseFilesAreComputedAgainAndRewritten) {
  // In order: nothing, eleven numbers, a NaN, a value too large for a double, a decimal comma and
  // a thirteenth number. Each file exists, so ReadPoseFile returns 0 rather than -1 and the
  // warning is logged.
  const char* texts[] = {
      "",
      "1 0 0 0 0 1 0 0 0 0 1",
      "1 0 0 0 0 1 0 0 0 0 1 nan",
      "1 0 0 0 0 1 0 0 0 0 1 1e999",
      "1 0 0 0 0 1 0 0 0 0 1 2,5",
      "1 0 0 0 0 1 0 0 0 0 1 2 3",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // Overwrites the good file that the previous round left behind; otherwise that one would be
    // read.
    ASSERT_TRUE(VipTestScene::WriteText(PosePath(), text));
    log_.Reset();
    double pose[12];
    ASSERT_TRUE(model_.EstimatePhotoPose(&photo_, scene_.K, pose));
    EXPECT_TRUE(log_.Has("WARNING: ")) << log_.text();
    EXPECT_TRUE(log_.Has("Pose from single SIFT-VIP:"));
    scene_.ExpectPose(pose, 0.05, 1e-4);
    double read[12];
    // A result of 1 shows that the malformed file was replaced and not just ignored.
    ASSERT_EQ(ReadPoseFile(PosePath(), read), 1);
    for (int k = 0; k < 12; ++k) EXPECT_NEAR(read[k], pose[k], 1e-5 * (1 + std::fabs(pose[k])));
  }
}

// A locale that writes and reads "2,5".
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST_F(PhotoPoseTest, PoseFilesUsePointDecimalsWhateverTheLocale) {
  // The locale takes over the new facet and deletes it with its last copy, so there is no delete
  // here.
  const std::locale saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
  // Written so that every value reads back exactly.
  const double pose[12] = {0.5, 0.1, 0, 1.25, 0, 1, 0, -2.5, 0, 0, 1, 1234567.125};
  const bool written = WritePoseFile(PosePath(), pose);
  double read[12] = {};
  const int result = ReadPoseFile(PosePath(), read);
  // Restored before the first assertion, so that a failing one cannot leave the comma locale to
  // the tests after it.
  std::locale::global(saved);
  ASSERT_TRUE(written);
  // 0.1 shows its seventeen digits, while values exact in binary stay short. The last number has
  // neither digit grouping nor an exponent.
  EXPECT_EQ(ReadText(PosePath()), "0.5 0.10000000000000001 0 1.25 0 1 0 -2.5 0 0 1 1234567.125 ");
  ASSERT_EQ(result, 1);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(read[k], pose[k]) << k;
  EXPECT_EQ(ReadPoseFile(folder_ / "none.posx", read), -1);

  log_.Reset();
  EXPECT_FALSE(WritePoseFile(folder_ / "no/such/folder.posx", pose));
  EXPECT_TRUE(log_.Has("ERROR: ")) << log_.text();
}

TEST_F(PhotoPoseTest, FailuresWriteNoFile) {
  struct Case {
    const char* what;
    bool singularK, noFeatures, unrelated;
    // Text the log must contain; null leaves the log unchecked.
    const char* line;
  };
  const Case cases[] = {
      {"singular calibration", true, false, false, "ERROR: "},
      {"a photo without features", false, true, false, nullptr},
      {"no correspondence", false, false, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.Reset();
    BasicImage photo(nullptr, true, true);
    // Each case uses the same path, so a pose file left by one would be read by the next and turn
    // its failure into a success.
    scene_.FillPhoto(photo, folder_ / "photo.jpg");
    if (c.noFeatures) {
      photo.Resize(0, 5, 128);
      photo.count = 0;
    }
    if (c.unrelated) {
      // Bytes no VIP uses.
      for (int f = 0; f < photo.count; ++f) {
        uint8_t* d = (*photo.descriptors)[f];
        std::fill(d, d + 128, 0);
        // The fixture's 11 VIPs occupy bytes 0 to 87 in blocks of eight, so this last block is
        // orthogonal to each of them and nothing matches.
        std::fill(d + 120, d + 128, 181);
      }
    }
    double K[9];
    std::copy(scene_.K, scene_.K + 9, K);
    // Clears the last column and with it the bottom row, which makes the determinant exactly 0.
    if (c.singularK) K[8] = K[2] = K[5] = 0;
    double pose[12];
    EXPECT_FALSE(model_.EstimatePhotoPose(&photo, K, pose));
    // A negative size means that there is no file.
    EXPECT_LT(platform::FileSize(PosePath()), 0);
    if (c.line) {
      EXPECT_TRUE(log_.Has(c.line)) << log_.text();
    }
  }
}

TEST_F(PhotoPoseTest, ExcludedAndCameraOnlyImagesGiveNoCorrespondence) {
  struct Setting {
    int excluded, planeGuided;
    bool matched;
  };
  // These follow the image added by SetUp, so the third setting becomes images[3]. The last one
  // shows that either mark is enough to leave an image out.
  const Setting settings[] = {{1, 0, false}, {0, -1, false}, {0, 1, true}, {1, -1, false}};
  for (const Setting& s : settings) {
    Image3D* image = scene_.MakeImage();
    image->excluded = s.excluded;
    image->planeGuided = s.planeGuided;
    model_.images.push_back(image);
  }
  PhotoCorrespondences lists;
  model_.MatchPhotoToVIPs(&photo_, lists);
  const int n = static_cast<int>(scene_.vips.size());
  // Two images take part with all of their VIPs. The outliers count as well, since matching
  // compares descriptors and knows nothing of positions.
  ASSERT_EQ(lists.size(), 2 * n);
  const Image3D* expected[2] = {model_.images[0], model_.images[3]};
  ASSERT_EQ(lists.points.size(), 2 * lists.vips.size());
  ASSERT_EQ(lists.positions.size(), 3 * lists.vips.size());
  for (int i = 0; i < lists.size(); ++i) {
    // Matches come image by image and in feature order within each, so entry i belongs to feature
    // i % n of image i / n.
    const int k = i % n;
    EXPECT_EQ(lists.vips[i], &expected[i / n]->vips[k]);
    EXPECT_EQ(lists.features[i], (*photo_.locations)[k]);
    EXPECT_EQ(lists.points[2 * i], scene_.features[k][0]);
    EXPECT_EQ(lists.points[2 * i + 1], scene_.features[k][1]);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lists.positions[3 * i + c], scene_.vips[k].position[c]);
  }
}

TEST_F(PhotoPoseTest, PhotoFeaturesMeetTheVIPsThroughTheStrictMatcher) {
  // One feature, two VIPs at descriptor angles 0.40 and 0.45: the strict
  // ratio 0.95 takes the nearer alone (0.8 would take both), and its
  // maximum angle 0.5175 leaves a lone VIP at 0.55 out.
  auto descriptorAt = [](double angle, uint8_t* d) {
    std::fill(d, d + 128, 0);
    // Against the feature's four bytes of 255 (nearly unit length).
    const int a = static_cast<int>(std::lround(262144 * std::cos(angle) / 1020));
    // For 0.40 a is 237: the dot product with the feature is 4 * 255 * 237 = 241740, and divided
    // by 512^2 = 262144 that is 0.922, about cos 0.40.
    std::fill(d, d + 4, static_cast<uint8_t>(a));
    // These four bytes lie where the feature is 0, so they bring the length to 512 without
    // changing the dot product: a = 237 goes with 97.
    std::fill(d + 64, d + 68, static_cast<uint8_t>(std::lround(std::sqrt(65536.0 - a * a))));
  };
  struct Case {
    std::vector<double> angles;
    int matches;
  };
  const Case cases[] = {{{0.40, 0.45}, 1}, {{0.55}, 0}, {{0.50}, 1}};
  for (const Case& c : cases) {
    BasicImage photo(nullptr, true, true);
    scene_.FillPhoto(photo, folder_ / "photo.jpg");
    // Limits the query to the first row although the photo still holds the whole scene.
    photo.count = 1;
    uint8_t* feature = (*photo.descriptors)[0];
    std::fill(feature, feature + 128, 0);
    std::fill(feature, feature + 4, 255);
    VIPModel model;
    Image3D* image = scene_.MakeImage();
    image->vips.resize(c.angles.size());
    image->descriptors.assign(128 * c.angles.size(), 0);
    for (size_t k = 0; k < c.angles.size(); ++k) descriptorAt(c.angles[k], &image->descriptors[128 * k]);
    model.images.push_back(image);
    PhotoCorrespondences lists;
    model.MatchPhotoToVIPs(&photo, lists);
    ASSERT_EQ(lists.size(), c.matches) << c.angles[0];
    if (c.matches) {
      // The VIP at the smaller angle has index 0.
      EXPECT_EQ(lists.vips[0], &image->vips[0]);
    }
  }
}

// The photo image of the two walls: its pose read from a pose file, the
// planes of the model's first image that belong to a group.
class PhotoImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SeedRand15(4);
    scene_ = VipTestScene::TwoWalls();
    VipWriteOptions options;
    options.name = "photo";
    options.depth = false;
    options.features = {{20, 20}, {60, 60}, {100, 30}};
    photoPath_ = scene_.Write(folder_.path(), options);
    ASSERT_FALSE(photoPath_.empty());
    photo_.LoadImageAndFeatures(photoPath_.c_str(), (folder_ / "photo.sift").c_str(), 24);
    ASSERT_EQ(photo_.count, 3);
    photo_.focalLength = 100;
    // The file makes EstimatePhotoPose return before it matches anything. The model images of
    // these tests hold no VIPs, so without it there would be no pose.
    ASSERT_TRUE(WritePoseFile(folder_ / "photo.posx", scene_.cameras[0].Rt));
  }

  // A model image with the scene's planes, a group each as given.
  Image3D* ModelImage(const std::vector<int>& groups) {
    auto* image = new Image3D(nullptr);
    // The planes alternate between the two walls, so a kept plane can be told from its neighbour.
    for (size_t k = 0; k < groups.size(); ++k) image->planes.push_back(scene_.PlaneOf(static_cast<int>(k % 2)));
    image->planeGroup = groups;
    const float origin[3] = {1, 2, 3};
    std::copy(origin, origin + 3, image->origin);
    return image;
  }

  TempFolder folder_{"mv_photo_image_"};
  VipTestScene scene_;
  std::string photoPath_;
  BasicImage photo_{nullptr, true, true};
  LogLines log_;
};

TEST_F(PhotoImageTest, OnlyGroupedPlanesReachThePhotoImage) {
  struct Case {
    std::vector<int> groups;
    std::vector<int> kept;
  };
  // Group numbers go with the indices of the planes that must arrive. The middle case has no
  // grouped plane at all and still gives an image.
  const Case cases[] = {{{0, -1, 1}, {0, 2}}, {{-1, -1}, {}}, {{1, 0}, {0, 1}}};
  for (const Case& c : cases) {
    VIPModel model;
    model.images.push_back(ModelImage(c.groups));
    // MakePhotoImage hands over ownership, so the test has to free the image.
    std::unique_ptr<Image3D> image(model.MakePhotoImage(&photo_));
    ASSERT_NE(image, nullptr);
    EXPECT_FALSE(log_.Has("Pose from single")) << "the pose comes from the file";
    EXPECT_EQ(image->modelLoaded, 1);
    EXPECT_EQ(image->GetFullPath(), photoPath_);
    EXPECT_EQ(image->camera.initialFocal, 100);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(image->origin[k], k + 1);
      EXPECT_NEAR(image->camera.C[k], scene_.cameras[0].C[k], 1e-5);
    }
    double K[9];
    image->camera.GetK(K);
    EXPECT_NEAR(K[0], 100, 1e-6);
    EXPECT_NEAR(K[2], 80, 1e-6);
    ASSERT_EQ(image->planes.size(), c.kept.size());
    for (size_t k = 0; k < c.kept.size(); ++k) {
      EXPECT_EQ(std::memcmp(&image->planes[k], &model.images[0]->planes[c.kept[k]], sizeof(Plane3D)), 0);
    }
  }
}

TEST_F(PhotoImageTest, ThePhotoBecomesTheOtherModel) {
  // Runs both ways round: the photo goes into model 1 when model 0 is current, and into model 0
  // when model 1 is.
  for (int current : {0, 1}) {
    SCOPED_TRACE(current);
    ModelAligner aligner;
    aligner.current_model = current;
    VIPModel& model = aligner.models[current];
    VIPModel& other = aligner.models[1 - current];
    model.images.push_back(ModelImage({-1}));
    model.size = 7;
    model.display_scale = 42;
    const float box[6] = {-1, 1, -2, 2, -3, 3}, offset[3] = {0.5, 0.25, 0.125};
    std::copy(box, box + 6, model.box);
    std::copy(offset, offset + 3, model.reference_offset);
    // An image from before, which must be gone once the photo has taken over.
    other.images.push_back(new Image3D(nullptr));
    aligner.MatchImageToModel(&photo_);
    ASSERT_EQ(other.images.size(), 1u);
    EXPECT_EQ(other.images[0]->GetFullPath(), photoPath_);
    EXPECT_TRUE(other.images[0]->vips.empty()) << "no grouped plane, no VIP";
    EXPECT_EQ(other.size, 7);
    EXPECT_EQ(other.display_scale, 42);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(other.box[k], box[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(other.reference_offset[k], offset[k]);
    EXPECT_EQ(model.images.size(), 1u);

    // A photo without features changes nothing.
    BasicImage empty(nullptr, true, true);
    // The same pointer afterwards proves that the image was neither replaced nor built again:
    // MakePhotoImage returns null for a count of 0 before the aligner clears anything.
    Image3D* before = other.images[0];
    aligner.MatchImageToModel(&empty);
    ASSERT_EQ(other.images.size(), 1u);
    EXPECT_EQ(other.images[0], before);
  }
}

// The real chain: a model of the room corner with VIPs from the console
// detector, and a photo of it from another place detected the same way.
class PhotoPoseChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both globals are saved before the possible skip, because GoogleTest runs TearDown after a
    // skipped SetUp too and would otherwise restore wrong values.
    savedAdapter_ = HasGpuAdapter;
    savedDetector_ = DetectorProgramPath;
    HasGpuAdapter = 0;
    DetectorProgramPath = platform::ProgramFolder() + "tarnwick";
    if (platform::FileSize(DetectorProgramPath) < 0) GTEST_SKIP() << "no detector program";
    platform::SeedRand15(8);
  }
  void TearDown() override {
    HasGpuAdapter = savedAdapter_;
    DetectorProgramPath = savedDetector_;
  }

  TempFolder folder_{"mv_photo_chain_"};
  int savedAdapter_ = 1;
  std::string savedDetector_;
  LogLines log_;
};

TEST_F(PhotoPoseChainTest, ARenderedPhotoIsPosedAgainstTheModel) {
  VipTestScene scene = VipTestScene::RoomCorner();
  const double C[3] = {0.2, -0.1, 0.2}, target[3] = {-1.3, 0.1, 5};
  // This becomes camera 1, the photo's viewpoint; the model is written from camera 0.
  scene.cameras.push_back(VipTestScene::LookAt(C, target, 640, 480, 512));
  VipWriteOptions modelOptions;
  modelOptions.name = "model";
  const std::string modelPath = scene.Write(folder_.path(), modelOptions, 0);
  VipWriteOptions photoOptions;
  photoOptions.name = "photo";
  photoOptions.depth = false;
  const std::string photoPath = scene.Write(folder_.path(), photoOptions, 1);
  ASSERT_FALSE(modelPath.empty());
  ASSERT_FALSE(photoPath.empty());

  ModelAligner aligner;
  ASSERT_TRUE(aligner.models[0].Load(modelPath.c_str()));
  ASSERT_GT(aligner.models[0].CountVIPs(), 50);
  BasicImage photo(nullptr, true, true);
  photo.LoadImageAndFeatures(photoPath.c_str(), (folder_ / "photo.sift").c_str(), 24);
  photo.ComputeFeatures();
  ASSERT_GT(photo.count, 50);
  // The focal length given to LookAt above, so that the calibration fits the rendered picture.
  photo.focalLength = 512;

  log_.Reset();
  aligner.MatchImageToModel(&photo);
  EXPECT_TRUE(log_.Has("Pose from single SIFT-VIP:"));
  ASSERT_EQ(aligner.models[1].images.size(), 1u);
  const Image3D& image = *aligner.models[1].images[0];
  const float* origin = aligner.models[0].images[0]->origin;
  // Model coordinates are the scene's moved by the model's origin.
  const double expected[3] = {C[0] + origin[0], C[1] + origin[1], C[2] + origin[2]};
  double Rtrue[9];
  RotationOf(scene.cameras[1].Rt, Rtrue);
  EXPECT_LT(RotationErrorDegrees(image.camera.R, Rtrue), 0.5);
  // The tolerance is one percent of the model's size, so it follows the scale of the scene.
  EXPECT_LT(Distance(image.camera.C, expected), 0.01 * aligner.models[0].size);
  const Image3D& first = *aligner.models[0].images[0];
  const size_t grouped = static_cast<size_t>(
      std::count_if(first.planeGroup.begin(), first.planeGroup.end(), [](int g) { return g >= 0; }));
  EXPECT_GT(grouped, 0u);
  // Each grouped plane of the model's first image, and no other, is carried over to the photo.
  EXPECT_EQ(image.planes.size(), grouped);
  EXPECT_GT(image.vips.size(), 0u) << "VIPs on the model's planes";
  double pose[12];
  ASSERT_EQ(ReadPoseFile(folder_ / "photo.posx", pose), 1);

  // Again: the pose comes from the file.
  log_.Reset();
  aligner.MatchImageToModel(&photo);
  EXPECT_FALSE(log_.Has("Pose from single"));
  ASSERT_EQ(aligner.models[1].images.size(), 1u);
  // The image is fetched anew, since the second run has put another one in the place of the one
  // that image refers to.
  EXPECT_LT(Distance(aligner.models[1].images[0]->camera.C, expected), 0.01 * aligner.models[0].size);
}

}  // namespace
}  // namespace marovane
