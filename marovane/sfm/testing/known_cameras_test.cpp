// Whole reconstructions of rendered scenes, measured against the cameras
// they were rendered from. Each scene is rendered, detected and matched once
// per test program; every case then reconstructs a copy of those files with
// its own settings, so the cases do not depend on each other or their order.
// The thresholds sit just outside what the reconstruction reaches today:
// a change that makes the cameras worse fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/testing/temp_folder.h"
#include "marovane/sfm/testing/rendered_scene.h"
#include "marovane/sfm/testing/scene_reconstruction.h"

namespace marovane {
namespace {

struct AccuracyCase {
  const char* what;
  SceneOptions scene;
  SceneRunSettings settings;
  int registeredMin;         // of the largest model
  double rotationMedianMax;  // degrees
  double rotationMaxMax;
  double focalMedianMax;     // relative
  double centreMedianMax;    // over the scene size
  double distortionMax = 1;  // median |d - d_true|
  double worstModelMax = 180;  // median rotation error of any model, degrees
  // The frames alone through the "Marovane sfm" program under
  // MAROVANE_SEED = settings.seed: its own detection, matching and
  // verification, as a user runs it.
  bool program = false;
};

class KnownCameras : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitializeDll(1, 0); }

  // The scene's frames with their .sift and .mat files, made once.
  static const RenderedScene* Prepared(const SceneOptions& options) {
    static std::map<std::string, const RenderedScene*> prepared;
    const std::string key = options.Key();
    auto found = prepared.find(key);
    if (found != prepared.end()) return found->second;
    const RenderedScene* scene = SharedScene(options);
    if (scene) ReconstructScene(*scene, scene->folder, SceneRunSettings{});
    return prepared[key] = scene;
  }

  void RunCases(const std::vector<AccuracyCase>& cases) {
    if (TexturePhotographs().empty()) GTEST_SKIP() << "no test photographs (scripts/setup fetches them)";
    for (const AccuracyCase& c : cases) {
      const RenderedScene* scene = c.program ? SharedScene(c.scene) : Prepared(c.scene);
      ASSERT_NE(scene, nullptr) << c.what;
      TempFolder folder("mv_known_");
      ASSERT_TRUE(CopyFrames(*scene, folder.path(), !c.program));
      const SceneRunFigures figures = c.program ? RunSceneProgram(*scene, folder.path(), c.settings.seed)
                                                : ReconstructScene(*scene, folder.path(), c.settings);
      std::printf("%s: %s %.1fs\n", c.what, figures.Text().c_str(), figures.seconds);
      std::fflush(stdout);
      const CameraAccuracy& a = figures.accuracy;
      EXPECT_TRUE(figures.ran) << c.what;
      EXPECT_GE(a.registered, c.registeredMin) << c.what;
      EXPECT_LE(a.rotationMedianDeg, c.rotationMedianMax) << c.what;
      EXPECT_LE(a.rotationMaxDeg, c.rotationMaxMax) << c.what;
      EXPECT_LE(a.focalMedian, c.focalMedianMax) << c.what;
      EXPECT_LE(a.centreMedian, c.centreMedianMax) << c.what;
      EXPECT_LE(a.distortionMedian, c.distortionMax) << c.what;
      EXPECT_LE(figures.worstModelRotationDeg, c.worstModelMax) << c.what;
    }
  }
};

SceneOptions Scene(SceneKind kind, DistortionForm form = DistortionForm::kNone, double distortion = 0) {
  SceneOptions options;
  options.kind = kind;
  options.form = form;
  options.distortion = distortion;
  return options;
}

// The loop's cameras high above the boxes, looking down on an almost flat
// scene.
SceneOptions Above(SceneOptions options) {
  options.height = 4;
  return options;
}

SceneRunSettings StopMseZero() {
  SceneRunSettings s;
  s.tune = [](SfmParams& p) { p.bundleStopMse = 0; };
  return s;
}

SceneRunSettings FixedCalibration(const char* k) {
  SceneRunSettings s;
  s.option = std::string("sfm+k=") + k;
  return s;
}

constexpr SceneKind kLoop = SceneKind::kWideLoop;
constexpr SceneKind kVideo = SceneKind::kVideo;
constexpr DistortionForm kMeasurement = DistortionForm::kMeasurement;
constexpr DistortionForm kProjection = DistortionForm::kProjection;

// Measured with seed 1 (errors: rotation median and max in degrees, focal
// and centre median, distortion median): defaults 0.015, 0.039, 0.0005,
// 0.0004, d 0.0011; stop mse 0 0.017, 0.036, 0.0005, 0.0005, d 0.0013;
// distortion 0.15 0.023, 0.034, 0.0007, 0.0005, d 0.0012; from above 0.33,
// 0.65, 0.0002, 0.004 (one camera a little off), d 0.0006. Wide baselines
// pin the focal lengths: with the uncorrected measurement residual only the
// view from above drifts in d (0.0027).
TEST_F(KnownCameras, WideLoop) {
  AccuracyCase distorted = {"loop, measurement distortion 0.15", Scene(kLoop, kMeasurement, 0.15), {},
                            36, 0.04, 0.08, 0.002, 0.0012};
  distorted.distortionMax = 0.002;
  AccuracyCase above = {"loop from above", Above(Scene(kLoop)), {}, 36, 0.5, 1.0, 0.002, 0.01};
  above.distortionMax = 0.0015;
  RunCases({
      {"loop, defaults", Scene(kLoop), {}, 36, 0.03, 0.08, 0.0015, 0.0012},
      {"loop, stop mse 0", Scene(kLoop), StopMseZero(), 36, 0.03, 0.08, 0.0015, 0.0012},
      distorted,
      above,
  });
}

// Seed 1: defaults 0.38, 0.44, 0.0030, 0.0017 (0.73 and 111 of 120 cameras
// with the uncorrected measurement residual); stop mse 0 0.35, 0.43, 0.0025,
// 0.0015 (1.11); a fixed calibration 0.16, 0.24, 0, 0.0013.
TEST_F(KnownCameras, Video) {
  RunCases({
      {"video, defaults", Scene(kVideo), {}, 120, 0.55, 0.65, 0.006, 0.004},
      {"video, stop mse 0", Scene(kVideo), StopMseZero(), 120, 0.5, 0.55, 0.006, 0.004},
      {"video, fixed calibration", Scene(kVideo), FixedCalibration("360,160,360,120"), 120, 0.25, 0.35, 0.001,
       0.003},
  });
}

// The video through the batch program from its frames alone under seed 1
// (the program detects and matches with our feature library, unlike the
// runs above): on the almost planar pair frame_0027-frame_0058 the
// verification settles early on a wrong essential matrix (E[150/211], its
// neighbours E[197/198]), and a model started from it ends mirrored, 172
// degrees off. Started from the thorough search's pose instead: 0.25, 0.31,
// 0.0035, 0.0021. One full run, about a minute.
TEST_F(KnownCameras, VideoProgramFromScratch) {
  AccuracyCase program = {"video, the program from scratch, seed 1", Scene(kVideo), {}, 120, 0.3, 0.4, 0.006,
                          0.004};
  program.program = true;
  program.worstModelMax = 5;
  RunCases({program});
}

// Seed 1: measurement distortion 0.25 0.43, 0.46, 0.0028, 0.0023 (the model
// breaks, 77 of 120 cameras at 160 degrees, with the uncorrected measurement
// residual); barrel distortion of the projection form 0.22, 0.29, 0.0058,
// 0.0029.
TEST_F(KnownCameras, VideoWithDistortion) {
  RunCases({
      {"video, measurement distortion 0.25", Scene(kVideo, kMeasurement, 0.25), {}, 120, 0.55, 0.6, 0.006, 0.004},
      {"video, barrel projection distortion -0.25", Scene(kVideo, kProjection, -0.25), {}, 120, 0.35, 0.45, 0.01,
       0.005},
  });
}

}  // namespace
}  // namespace marovane
