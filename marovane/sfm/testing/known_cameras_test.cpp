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
  SceneRunSettings settings;
  int registeredMin;       // of the largest model
  double rotationMedianMax;  // degrees
  double rotationMaxMax;
  double focalMedianMax;   // relative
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
    if (scene) {
      SceneRunSettings first;
      ReconstructScene(*scene, scene->folder, first);
    }
    return prepared[key] = scene;
  }

  void RunCases(const SceneOptions& options, const std::vector<AccuracyCase>& cases) {
    if (TexturePhotographs().empty()) GTEST_SKIP() << "no test photographs (scripts/setup fetches them)";
    const RenderedScene* scene = Prepared(options);
    ASSERT_NE(scene, nullptr);
    for (const AccuracyCase& c : cases) {
      TempFolder folder("mv_known_");
      ASSERT_TRUE(CopyFrames(*scene, folder.path(), true));
      const SceneRunFigures figures = ReconstructScene(*scene, folder.path(), c.settings);
      std::printf("%s, %s: %s %.1fs\n", options.Key().c_str(), c.what, figures.Text().c_str(), figures.seconds);
      std::fflush(stdout);
      const CameraAccuracy& a = figures.accuracy;
      EXPECT_TRUE(figures.ran) << c.what;
      EXPECT_GE(a.registered, c.registeredMin) << c.what;
      EXPECT_LE(a.rotationMedianDeg, c.rotationMedianMax) << c.what;
      EXPECT_LE(a.rotationMaxDeg, c.rotationMaxMax) << c.what;
      EXPECT_LE(a.focalMedian, c.focalMedianMax) << c.what;
    }
  }
};

SceneRunSettings Tuned(std::function<void(SfmParams&)> tune, const char* option = "sfm") {
  SceneRunSettings s;
  s.option = option;
  s.tune = std::move(tune);
  return s;
}

TEST_F(KnownCameras, WideLoop) {
  SceneOptions scene;
  scene.kind = SceneKind::kWideLoop;
  RunCases(scene, {
                      {"defaults", {}, 36, 1, 1, 1},
                      {"stop mse 0", Tuned([](SfmParams& p) { p.bundleStopMse = 0; }), 36, 1, 1, 1},
                  });
}

TEST_F(KnownCameras, Video) {
  SceneOptions scene;
  scene.kind = SceneKind::kVideo;
  RunCases(scene, {
                      {"defaults", {}, 100, 5, 5, 1},
                  });
}

TEST_F(KnownCameras, VideoWithBarrelDistortion) {
  SceneOptions scene;
  scene.kind = SceneKind::kVideo;
  scene.form = DistortionForm::kProjection;
  scene.distortion = -0.25;
  RunCases(scene, {
                      {"defaults", {}, 100, 5, 5, 1},
                  });
}

}  // namespace
}  // namespace marovane
