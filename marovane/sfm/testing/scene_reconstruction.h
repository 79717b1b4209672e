// Reconstructs a rendered scene the way a user's batch run does ("sfm"
// option word, the frames' folder, an NVM file beside them) inside the
// calling process, and measures its largest model against the truth.
// Test and benchmark code only; one call at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "marovane/sfm/config/sfm_params.h"
#include "marovane/sfm/testing/camera_accuracy.h"

namespace marovane {

struct SceneRunSettings {
  std::string option = "sfm";          // the batch option word, e.g. "sfm+k=360,160,360,120" or "sfm+pairs"
  std::string userData;                // e.g. "@10" with "+pairs"
  std::function<void(SfmParams&)> tune;  // changes to the vi.var defaults
  uint32_t seed = 1;
};

struct SceneRunFigures {
  bool ran = false;  // the batch driver reported success
  int images = 0, models = 0, points = 0;  // registered: accuracy.registered
  CameraAccuracy accuracy;
  // The largest median rotation error of any model of three or more
  // cameras: a model started from a wrong pair ends far off, the largest
  // or not.
  double worstModelRotationDeg = 0;
  double seconds = 0;

  // "images=120 models=1 points=... worst_model_rot_deg=... registered=... rot_med_deg=..."
  std::string Text() const;
};

// folder holds the scene's frames (CopyFrames), and .sift/.mat files when an
// earlier run left them; the model is written to folder + "scene.nvm".
SceneRunFigures ReconstructScene(const RenderedScene& scene, const std::string& folder,
                                 const SceneRunSettings& settings);

// The same through the "Marovane sfm" program of the calling program's
// folder (ProgramFolder) under MAROVANE_SEED = seed, as a user runs it: its
// own detection and matching with our feature library, from whatever the
// folder holds. The saved models are measured as above; the program's log
// goes to folder + "log.txt".
SceneRunFigures RunSceneProgram(const RenderedScene& scene, const std::string& folder, uint32_t seed);

}  // namespace marovane
