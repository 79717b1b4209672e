/*
 * Runs a reconstruction over a folder of rendered frames, either inside the calling process or
 * through a child program, and turns the resulting models into figures. Both paths end with an
 * SfmWorkspace that holds the models and hand it to the same helper, so their figures are computed
 * alike; the measured seconds leave that evaluation out. The seed travels through process-wide
 * state, a global and the random generator on one path and the environment on the other, so calls
 * must not overlap.
 */
#include "marovane/sfm/testing/scene_reconstruction.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/random.h"

namespace marovane {

std::string SceneRunFigures::Text() const {
  char text[160];
  std::snprintf(text, sizeof text, "images=%d models=%d points=%d worst_model_rot_deg=%.2f ", images, models, points,
                worstModelRotationDeg);
  return text + accuracy.Text();
}

namespace {

// The models' count, the largest model's points and camera accuracy, and the
// worst model's rotation error.
void AddModelFigures(const RenderedScene& scene, const SfmWorkspace& workspace, SceneRunFigures& figures) {
  const SfmModel* largest = nullptr;
  for (const auto& model : workspace.models) {
    if (!model || model->cameraList.empty()) continue;
    ++figures.models;
    // The strict comparison keeps the earlier model when two have the same number of cameras.
    if (!largest || model->cameraList.size() > largest->cameraList.size()) largest = model.get();
    // Smaller models still count in models, but EvaluateCameras reports a rotation error of 0 for
    // two cameras, which would say nothing here.
    if (model->cameraList.size() >= 3) {
      const CameraAccuracy a = EvaluateCameras(scene.cameras, ModelTruthCameras(workspace, *model), scene.sceneSize);
      figures.worstModelRotationDeg = std::max(figures.worstModelRotationDeg, a.rotationMedianDeg);
    }
  }
  if (largest) {
    // Point ids start at 1, so 101 slots give 100 points.
    figures.points = largest->pointSlots - 1;
    figures.accuracy = EvaluateCameras(scene.cameras, ModelTruthCameras(workspace, *largest), scene.sceneSize);
  } else {
    // EvaluateCameras sets the total otherwise; without a model it is set here, so that the text
    // still shows how many cameras were to be found.
    figures.accuracy.total = static_cast<int>(scene.cameras.size());
  }
}

}  // namespace

SceneRunFigures ReconstructScene(const RenderedScene& scene, const std::string& folder,
                                 const SceneRunSettings& settings) {
  SceneRunFigures figures;
  const double start = platform::SteadySeconds();
  // The run's seed also seeds every pair's verification, as MAROVANE_SEED
  // does for a batch run.
  RunSeed = settings.seed;
  platform::SeedRand15(settings.seed);
  SfmWorkspace workspace;
  if (settings.tune) settings.tune(workspace.params);
  std::string input = folder;
  if (input.empty() || input.back() != '/') input += '/';
  const std::string output = input + "scene.nvm";
  figures.ran = workspace.RunBatch(settings.option.c_str(), input.c_str(), output.c_str(),
                                   settings.userData.empty() ? nullptr : settings.userData.c_str());
  figures.seconds = platform::SteadySeconds() - start;
  figures.images = workspace.CountImages();
  AddModelFigures(scene, workspace, figures);
  return figures;
}

SceneRunFigures RunSceneProgram(const RenderedScene& scene, const std::string& folder, uint32_t seed) {
  SceneRunFigures figures;
  const char* before = std::getenv("MAROVANE_SEED");
  // Copied before setenv, which may invalidate the string getenv returned; afterwards the pointer
  // only tells whether the variable was set.
  const std::string saved = before ? before : "";
  setenv("MAROVANE_SEED", std::to_string(seed).c_str(), 1);
  std::string input = folder;
  if (input.empty() || input.back() != '/') input += '/';
  const std::string nvm = input + "scene.nvm";
  const double start = platform::SteadySeconds();
  const platform::ProgramResult result = platform::RunProgramFor(
      {ProgramFolder + "Marovane", "sfm", input, nvm}, "", input + "log.txt", input + "log.txt");
  figures.seconds = platform::SteadySeconds() - start;
  if (before) {
    setenv("MAROVANE_SEED", saved.c_str(), 1);
  } else {
    unsetenv("MAROVANE_SEED");
  }
  figures.ran = result.started && !result.signalled && result.exit_code == 0;
  figures.images = static_cast<int>(scene.cameras.size());
  SfmWorkspace workspace;
  // Set before loading, since only cameras and points are measured and the matches are not needed.
  workspace.params.skipMatchLoading = 1;
  workspace.LoadWorkspaceFile(nvm);
  AddModelFigures(scene, workspace, figures);
  return figures;
}

}  // namespace marovane
