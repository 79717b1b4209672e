// camera_error SCENE_FOLDER MODEL.nvm: the accuracy of every model of a saved
// NVM file against the true cameras of a scene that render_truth_scene wrote
// (its cameras.txt), one line per model.
#include <cstdio>
#include <string>

#include "marovane/features/base/app_paths.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/testing/camera_accuracy.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

using namespace marovane;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: camera_error SCENE_FOLDER MODEL.nvm\n");
    return 2;
  }
  const std::vector<TruthCamera> truth = ReadSceneCameras(argv[1]);
  if (truth.empty()) {
    std::fprintf(stderr, "ERROR: no cameras in %s/cameras.txt\n", argv[1]);
    return 1;
  }
  const double size = CentreSpread(truth);
  InitializeDll(1, 0);
  SfmWorkspace workspace;
  workspace.params.skipMatchLoading = 1;
  workspace.LoadWorkspaceFile(argv[2]);
  int index = 0;
  for (const auto& model : workspace.models) {
    if (!model || model->cameraList.empty()) continue;
    const CameraAccuracy a = EvaluateCameras(truth, ModelTruthCameras(workspace, *model), size);
    std::printf("model=%d points=%d %s\n", index++, model->pointSlots - 1, a.Text().c_str());
  }
  return index > 0 ? 0 : 1;
}
