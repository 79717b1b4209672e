#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "marovane/sfm/workspace/growth_test_scene.h"
#include "marovane/sfm/workspace/workspace_test_support.h"
#include "platform/random.h"

namespace marovane {
namespace {

using workspacetest::QuietLog;
using workspacetest::WorkspaceTest;

constexpr double kPi = 3.14159265358979323846;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A verified pair with the pose (rotation about y, translation t).
void SetPose(ImagePair& pair, double degrees, const double* t, int pose, int putative, int h, float angle) {
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  const double R[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
  double E[9];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) E[3 * r + k] = tx[3 * r] * R[k] + tx[3 * r + 1] * R[3 + k] + tx[3 * r + 2] * R[6 + k];
  pair.SetEssential(E);
  for (int k = 0; k < 9; ++k) pair.geometry.R[k] = static_cast<float>(R[k]);
  for (int k = 0; k < 3; ++k) pair.geometry.t[k] = static_cast<float>(t[k]);
  pair.geometry.fInliers = pair.geometry.poseInliers = pose;
  pair.putativeCount = putative;
  pair.geometry.hInliers = h;
  pair.geometry.triangulationAngle = angle;
}

TEST_F(WorkspaceTest, TheInitialPairAvoidsPlanarForwardAndRotatingPairs) {
  SfmWorkspace& w = Make();
  for (int i = 0; i < 6; ++i) Add("p" + std::to_string(i), 4);
  const double side[3] = {1, 0, 0}, ahead[3] = {0, 0, 1};
  SetPose(*w.GetPair(0, 1), 10, side, 200, 300, 120, 6);  // planar: H / F 0.6
  SetPose(*w.GetPair(0, 2), 1, side, 250, 300, 10, 1.2f);  // nearly a rotation
  SetPose(*w.GetPair(1, 2), 10, ahead, 220, 300, 10, 6);   // forward
  SetPose(*w.GetPair(2, 3), 10, side, 150, 300, 10, 6);    // wide
  SetPose(*w.GetPair(3, 4), 0, side, 190, 300, 10, 6);     // parallel optical axes
  SetPose(*w.GetPair(4, 5), 10, side, 160, 170, 10, 6);    // too many of its matches are inliers
  int a = -1, b = -1;
  {
    QuietLog quiet;
    ASSERT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 0), 1);
  }
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 3);
  ClearLog();
  w.CountPairsWithGeometry();
  // Six posed pairs, six with a fundamental matrix; the forward one is not
  // counted among those below the forward-motion limit.
  const std::string summary = Log();
  EXPECT_EQ(summary.rfind("6(", 0), 0u) << summary;
  EXPECT_NE(summary.find(" pairs have essential matrices\r\n6("), std::string::npos);
  EXPECT_EQ(summary.find("6(6) pairs have essential"), std::string::npos);
  // Without the wide pair the strict pass finds nothing; the relaxed one
  // takes the pair with the most pose inliers that passes the basic tests.
  w.imageModelCount[3] = 1;
  ASSERT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 0), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  // Relaxing the ratio admits the planar pair.
  w.imageModelCount[2] = 1;
  ASSERT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 1), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(w.params.initHomographyRatio, 0.4);  // restored after the search
  EXPECT_NE(Log().find("Initialization: Th = 0.800, Ti = 30.\r\n"), std::string::npos);
  // Photos 5 cm apart never start a model.
  w.imageModelCount[4] = 1;
  w.images[0]->latitude = w.images[1]->latitude = 48;
  w.images[0]->longitude = 11;
  w.images[1]->longitude = 11 + 4.5e-7;
  EXPECT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 1), 0);
  const struct {
    int pose, F, H;
    float angle;
    int accepted;
  } rule[] = {{100, 100, 40, 3, 100}, {100, 100, 41, 3, -1}, {29, 100, 0, 3, -1}, {30, 100, 0, 1.9f, -1}};
  for (const auto& c : rule) {
    ImagePair pair(nullptr, nullptr);
    pair.geometry.poseInliers = c.pose;
    pair.geometry.fInliers = c.F;
    pair.geometry.hInliers = c.H;
    pair.geometry.triangulationAngle = c.angle;
    EXPECT_EQ(AcceptInitialPair(w.params, pair), c.accepted) << c.H;
  }
}

// The angle between two rotations, degrees.
double TurnDegrees(const double* R, const float* Q) {
  double trace = 0;
  for (int k = 0; k < 9; ++k) trace += R[k] * Q[k];
  return std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180 / kPi;
}

// A pair whose verification stopped early on a wrong essential matrix (on
// almost planar video) records fewer inliers and another pose than its
// matches allow: a model started from it takes the thorough search's pose
// and inliers, and the pair's record stays as it was.
TEST_F(WorkspaceTest, APairWhosePoseAThoroughSearchBeatsStartsFromTheThoroughPose) {
  SfmWorkspace& w = Make();
  growthtest::GrowthSceneOptions options;
  options.cameras = 4;
  options.arcStep = 0.4;
  options.visibleAngle = 1.0;
  options.wrongShare = 0.4;  // a start needs matches beyond its inliers
  options.pairRange = 3;
  growthtest::GrowthScene scene;
  scene.Build(w, folder.path(), options);
  // Only (0, 1) and the narrower (0, 3) may start; (0, 1) first.
  for (int i = 0; i < 4; ++i) {
    for (int j = i + 1; j < 4; ++j) {
      ImagePair* pair = w.GetPair(i, j);
      if (pair && !(i == 0 && (j == 1 || j == 3))) pair->geometry.poseInliers = 0;
    }
  }
  ImagePair& early = *w.GetPair(0, 1);
  int a = -1, b = -1;
  ClearLog();
  ASSERT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 0), 1);
  ASSERT_EQ(a, 0);
  ASSERT_EQ(b, 1);
  // Its verification stopped early too (four in ten matches are wrong), but
  // on the true pose: a few more inliers of the same pose do not beat it.
  EXPECT_FALSE(w.StartPoseBeaten(0, 1));
  EXPECT_EQ(Log().find("thorough"), std::string::npos) << Log();
  // The wrong start: three quarters of the inliers, the rotation turned 35
  // degrees (wrong starts of the video are 33 to 47 degrees off).
  float truth[9];
  std::copy(early.geometry.R, early.geometry.R + 9, truth);
  const int all = early.geometry.poseInliers;
  const int kept = 3 * all / 4;
  early.geometry.fInliers = early.geometry.poseInliers = kept;
  early.inliers.Shrink(kept, 2);
  early.points.Release();
  const double turn = 35 * kPi / 180;
  const float R[9] = {static_cast<float>(std::cos(turn)), 0, static_cast<float>(std::sin(turn)), 0, 1, 0,
                      static_cast<float>(-std::sin(turn)), 0, static_cast<float>(std::cos(turn))};
  float turned[9];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k)
      turned[3 * r + k] = R[3 * r] * truth[k] + R[3 * r + 1] * truth[3 + k] + R[3 * r + 2] * truth[6 + k];
  std::copy(turned, turned + 9, early.geometry.R);
  const PairGeometry recorded = early.geometry;
  ClearLog();
  const uint32_t stream = platform::Rand15State();
  ThoroughPose better;
  EXPECT_TRUE(w.StartPoseBeaten(0, 1, &better));
  EXPECT_EQ(platform::Rand15State(), stream) << "the run's draws go on where they stood";
  ASSERT_TRUE(better.posed);
  EXPECT_GE(better.inliers, all - 2);
  EXPECT_EQ(better.matches.size(), 2 * static_cast<size_t>(better.inliers));
  EXPECT_NE(Log().find("0000 and 0001: E["), std::string::npos) << Log();
  // It is still the start, from the thorough pose, and says nothing wrong;
  // for the later searches the record is the verified one.
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "chosen by hand" : "searched");
    w.imageModelCount.assign(4, 0);
    if (manual) w.initPair = IndexPair{0, 1};
    SfmModel& m = *w.CurrentModel();
    m.Reset();
    m.AddNewTrack(w.ImageCount(), 2000);
    std::vector<int32_t> used(w.ImageCount(), 0);
    ClearLog();
    ASSERT_TRUE(w.InitializeModel(&m, used)) << Log();
    EXPECT_NE(Log().find("Initialize with"), std::string::npos) << Log();
    EXPECT_NE(Log().find("the start takes the thorough pose"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("WARNING"), std::string::npos) << Log();
    EXPECT_EQ(m.cameraList.size(), 2u);
    EXPECT_GT(m.pointSlots - 1, kept);
    EXPECT_LT(TurnDegrees(m.cameras[1].R, truth), 3) << Log();
    EXPECT_EQ(std::memcmp(&early.geometry, &recorded, sizeof(PairGeometry)), 0) << "the record stays as it was";
    EXPECT_EQ(early.inliers.width, kept);
  }
  // A thorough pose that fails the start's own checks starts a model chosen
  // by hand, with one warning.
  w.imageModelCount.assign(4, 0);
  w.initPair = IndexPair{0, 1};
  w.params.initAngleMin = 89;
  SfmModel& m = *w.CurrentModel();
  m.Reset();
  m.AddNewTrack(w.ImageCount(), 2000);
  std::vector<int32_t> used(w.ImageCount(), 0);
  ClearLog();
  w.InitializeModel(&m, used);
  EXPECT_NE(Log().find("Using manually selected initialization pair\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find("Initialize with"), std::string::npos) << Log();
  EXPECT_EQ(CountOf(Log(), "WARNING: "), 1u) << Log();
}

TEST_F(WorkspaceTest, TwoImagesArePairedWithoutTests) {
  SfmWorkspace& w = Make();
  Add("x", 4);
  Add("y", 4);
  int a = -1, b = -1;
  EXPECT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 0), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  w.imageModelCount[1] = 1;
  EXPECT_EQ(w.FindInitialPair(w.imageModelCount, a, b, 0), 0);
}

TEST_F(WorkspaceTest, TwoViewStartMakesRoomForEveryInlierAndFailsWithoutAngle) {
  SfmWorkspace& w = Make();
  growthtest::GrowthSceneOptions options;
  options.cameras = 3;
  options.points = 400;
  options.visibleAngle = 3;  // every point in every photo
  growthtest::GrowthScene scene;
  scene.Build(w, folder.path(), options);
  ImagePair* pair = w.GetPair(0, 1);
  ASSERT_GT(pair->geometry.poseInliers, 300);
  for (bool narrow : {false, true}) {
    SfmModel& m = *w.CurrentModel();
    m.Reset();
    ASSERT_EQ(m.pointCapacity, 0);  // nothing reserved
    if (narrow) w.params.newTrackAngleCos2 = std::pow(std::cos(40 * kPi / 180), 2);
    ClearLog();
    const int ok = m.InitializeFromPair(0, 1, 0);
    EXPECT_EQ(ok, narrow ? 0 : 1);
    if (!narrow) {
      EXPECT_EQ(m.pointSlots - 1, pair->geometry.poseInliers);
      EXPECT_EQ(pair->modelInliers, m.pointSlots - 1);
      EXPECT_EQ(m.cameraList, (std::vector<int32_t>{0, 1}));
      EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
    } else {
      EXPECT_NE(Log().find("Failed to initialize with the chosen pair\r\n"), std::string::npos);
      EXPECT_TRUE(m.cameraList.empty());
      EXPECT_EQ(m.pointSlots, 1);
      EXPECT_FALSE(m.HasCamera(0));
    }
  }
}

// Matching without the mutual test (param_quillonmatch_mbm 0) and imported
// matches can pair one feature with two: it must start one point, not two
// that both claim it.
TEST_F(WorkspaceTest, TwoViewStartGivesAFeatureMatchedTwiceOnePoint) {
  SfmWorkspace& w = Make();
  growthtest::GrowthSceneOptions options;
  options.cameras = 3;
  options.points = 200;
  options.visibleAngle = 3;
  growthtest::GrowthScene scene;
  scene.Build(w, folder.path(), options);
  ImagePair* pair = w.GetPair(0, 1);
  const int pose = pair->geometry.poseInliers;
  ASSERT_GT(pose, 100);
  ASSERT_EQ(pair->GetTriangulatedInliers().height, pose);
  pair->inliers[1][1] = pair->inliers[1][0];  // two features of image 0, one of image 1
  SfmModel& m = *w.CurrentModel();
  m.Reset();
  QuietLog quiet;
  ASSERT_EQ(m.InitializeFromPair(0, 1, 1), 1);
  EXPECT_EQ(m.pointSlots - 1, pose - 1);
  EXPECT_TRUE(SfmTestScene::IndexConsistent(m));
}

// Pairs that failed to start a model stay excluded for the later models of
// the run: the caller's list keeps their marks, also when it is the per-image
// model counts (the first model), whose copy the later models start from.

TEST_F(WorkspaceTest, FailedInitialPairsStayExcludedForLaterModels) {
  SfmWorkspace& w = Make();
  growthtest::GrowthSceneOptions options;
  options.cameras = 4;
  options.points = 300;
  options.visibleAngle = 3;
  growthtest::GrowthScene scene;
  scene.Build(w, folder.path(), options);
  w.params.newTrackAngleCos2 = std::pow(std::cos(80 * kPi / 180), 2);  // no pair can start
  SfmModel& m = *w.CurrentModel();
  m.Reset();
  m.AddNewTrack(w.ImageCount(), 2000);
  std::vector<int32_t> used(w.ImageCount(), 0);
  ClearLog();
  EXPECT_FALSE(w.InitializeModel(&m, used));
  const size_t tried = CountOf(Log(), "Initialize with");
  EXPECT_GE(tried, 1u);
  EXPECT_GE(std::count(used.begin(), used.end(), 1), 2);
  ClearLog();
  EXPECT_FALSE(w.InitializeModel(&m, used));
  EXPECT_EQ(CountOf(Log(), "Initialize with"), 0u);
  // The model counts as the list: marked there too until the next recount.
  ClearLog();
  EXPECT_FALSE(w.InitializeModel(&m, w.imageModelCount));
  EXPECT_EQ(CountOf(Log(), "Initialize with"), tried);
  EXPECT_GE(std::count(w.imageModelCount.begin(), w.imageModelCount.end(), 1), 2);
  std::vector<int32_t> next = w.imageModelCount;
  ClearLog();
  EXPECT_FALSE(w.InitializeModel(&m, next));
  EXPECT_EQ(CountOf(Log(), "Initialize with"), 0u);
  w.RecountImageModels();
  EXPECT_EQ(std::count(w.imageModelCount.begin(), w.imageModelCount.end(), 0), w.ImageCount());
}

struct PoseCase {
  const char* name;
  int focalState;
  double priorFocal;
  const char* calibration;
};

TEST_F(WorkspaceTest, ResectionRecoversAKnownPoseFromThirtyPercentWrongMatches) {
  const double f = 1600;
  const PoseCase cases[] = {
      {"trusted EXIF", 2, f, nullptr},
      {"no EXIF", 0, 1.25 * f, nullptr},
      {"fixed calibration", 0, 1.25 * f, "1600 800 1600 600"},
  };
  for (const PoseCase& c : cases) {
    SfmWorkspace& w = Make();
    const std::string path = WriteImage("r", 4, 1600, 1200);
    {
      QuietLog quiet;
      w.AddImage(path.c_str(), nullptr, 1);
    }
    if (c.calibration) w.SetFixedCalibration(c.calibration);
    BasicImage& image = *w.images[0];
    image.focalState = c.focalState;
    image.focalLength = static_cast<float>(c.priorFocal);
    const double C[3] = {0.7, 0.3, -6};
    const ModelCamera truth = growthtest::GrowthScene::LookAtOrigin(C);
    platform::SeedRand15(99);
    const int n = 400;
    DoubleMatrix points2D(2, n), points3D(3, n);
    for (int i = 0; i < n; ++i) {
      double X[3], xy[2];
      do {
        for (double& v : X) v = 4 * (growthtest::Uniform() - 0.5);
        truth.Project(X, xy);
      } while (std::fabs(xy[0]) > 780 || std::fabs(xy[1]) > 580);
      std::copy(X, X + 3, points3D[i]);
      const bool wrong = i % 10 < 3;
      points2D[i][0] = wrong ? 1500 * (growthtest::Uniform() - 0.5) : xy[0] + 0.5 * growthtest::Gaussian();
      points2D[i][1] = wrong ? 1100 * (growthtest::Uniform() - 0.5) : xy[1] + 0.5 * growthtest::Gaussian();
    }
    std::vector<unsigned char> inliers(n);
    ModelCamera camera;
    int k;
    {
      QuietLog quiet;
      k = w.EstimateCameraPose(camera, 0, n, points2D, points3D, inliers.data());
    }
    // A P3P camera is taken as the best sample left it; the DLT one is refined.
    const bool refined = c.focalState == 0 && !c.calibration;
    EXPECT_GE(k, static_cast<int>((refined ? 0.65 : 0.6) * n)) << c.name;
    EXPECT_LE(k, static_cast<int>(0.7 * n)) << c.name;
    double d = 0, trace = 0;
    for (int a = 0; a < 3; ++a) d += (camera.C[a] - C[a]) * (camera.C[a] - C[a]);
    for (int a = 0; a < 9; ++a) trace += camera.R[a] * truth.R[a];
    EXPECT_LT(std::sqrt(d), refined ? 0.02 : 0.1) << c.name;
    EXPECT_LT(std::acos(std::min(1.0, (trace - 1) / 2)) * 180 / kPi, refined ? 0.2 : 1.0) << c.name;
    EXPECT_NEAR(camera.focal, f, 0.01 * f) << c.name;
    int wrongAccepted = 0;
    for (int i = 0; i < n; ++i) wrongAccepted += i % 10 < 3 && inliers[i];
    EXPECT_LT(wrongAccepted, 3) << c.name;
  }
  // Too few correspondences: nothing.
  SfmWorkspace& w = Make();
  Add("s", 4);
  DoubleMatrix two(2, 2), three(3, 2);
  unsigned char mask[2];
  ModelCamera camera;
  QuietLog quiet;
  EXPECT_EQ(w.EstimateCameraPose(camera, 0, 2, two, three, mask), 0);
}

}  // namespace
}  // namespace marovane
