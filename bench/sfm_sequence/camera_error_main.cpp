// camera_error SCENE_FOLDER MODEL.nvm: the accuracy of every model of a saved
// NVM file against the true cameras of a scene that render_truth_scene wrote
// (its cameras.txt), one line per model.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
  std::ifstream in(std::string(argv[1]) + "/cameras.txt");
  std::vector<TruthCamera> truth;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    TruthCamera c;
    words >> c.name >> c.focal;
    for (double& v : c.R) words >> v;
    for (double& v : c.C) words >> v;
    if (!words) continue;
    std::string d;  // the measurement form's distortion, "nan" where none compares
    if (words >> d) c.distortion = d == "nan" ? std::nan("") : std::atof(d.c_str());
    truth.push_back(c);
  }
  if (truth.empty()) {
    std::fprintf(stderr, "ERROR: no cameras in %s/cameras.txt\n", argv[1]);
    return 1;
  }
  double mean[3] = {}, spread = 0;
  for (const TruthCamera& c : truth) {
    for (int k = 0; k < 3; ++k) mean[k] += c.C[k] / truth.size();
  }
  for (const TruthCamera& c : truth) {
    for (int k = 0; k < 3; ++k) spread += (c.C[k] - mean[k]) * (c.C[k] - mean[k]) / truth.size();
  }
  InitializeDll(1, 0);
  SfmWorkspace workspace;
  workspace.params.skipMatchLoading = 1;
  workspace.LoadWorkspaceFile(argv[2]);
  int index = 0;
  for (const auto& model : workspace.models) {
    if (!model || model->cameraList.empty()) continue;
    const CameraAccuracy a = EvaluateCameras(truth, ModelTruthCameras(workspace, *model), std::sqrt(spread));
    std::printf("model=%d points=%d %s\n", index++, model->pointSlots - 1, a.Text().c_str());
  }
  return index > 0 ? 0 : 1;
}
