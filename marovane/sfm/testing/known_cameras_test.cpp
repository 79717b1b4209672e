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
      const RenderedScene* scene = Prepared(c.scene);
      ASSERT_NE(scene, nullptr) << c.what;
      TempFolder folder("mv_known_");
      ASSERT_TRUE(CopyFrames(*scene, folder.path(), true));
      const SceneRunFigures figures = ReconstructScene(*scene, folder.path(), c.settings);
      std::printf("%s: %s %.1fs\n", c.what, figures.Text().c_str(), figures.seconds);
      std::fflush(stdout);
      const CameraAccuracy& a = figures.accuracy;
      EXPECT_TRUE(figures.ran) << c.what;
      EXPECT_GE(a.registered, c.registeredMin) << c.what;
      EXPECT_LE(a.rotationMedianDeg, c.rotationMedianMax) << c.what;
      EXPECT_LE(a.rotationMaxDeg, c.rotationMaxMax) << c.what;
      EXPECT_LE(a.focalMedian, c.focalMedianMax) << c.what;
      EXPECT_LE(a.centreMedian, c.centreMedianMax) << c.what;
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

TEST_F(KnownCameras, WideLoop) {
  RunCases({
      {"loop, defaults", Scene(kLoop), {}, 36, 1, 1, 1, 1},
      {"loop, stop mse 0", Scene(kLoop), StopMseZero(), 36, 1, 1, 1, 1},
      {"loop, measurement distortion 0.15", Scene(kLoop, kMeasurement, 0.15), {}, 36, 1, 1, 1, 1},
  });
}

TEST_F(KnownCameras, Video) {
  RunCases({
      {"video, defaults", Scene(kVideo), {}, 120, 5, 5, 1, 1},
      {"video, stop mse 0", Scene(kVideo), StopMseZero(), 120, 5, 5, 1, 1},
      {"video, fixed calibration", Scene(kVideo), FixedCalibration("360,160,360,120"), 120, 5, 5, 1, 1},
  });
}

TEST_F(KnownCameras, VideoWithDistortion) {
  RunCases({
      {"video, measurement distortion 0.25", Scene(kVideo, kMeasurement, 0.25), {}, 120, 5, 5, 1, 1},
      {"video, barrel projection distortion -0.25", Scene(kVideo, kProjection, -0.25), {}, 120, 5, 5, 1, 1},
      {"video, barrel, stop mse 0", Scene(kVideo, kProjection, -0.25), StopMseZero(), 120, 5, 5, 1, 1},
  });
}

}  // namespace
}  // namespace marovane
