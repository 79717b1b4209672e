// How close reconstructed cameras are to the true ones: the similarity that
// best maps the estimated centres onto the true centres (least squares,
// proper rotation), then per camera the angle between true and estimated
// orientations, the centre distance over the scene size and the relative
// focal error. Cameras are matched by name. Test and benchmark code only.
#pragma once

#include <string>
#include <vector>

#include "marovane/sfm/testing/rendered_scene.h"

namespace marovane {

class SfmModel;
class SfmWorkspace;

struct CameraAccuracy {
  int total = 0;       // true cameras
  int registered = 0;  // estimated cameras that have a true one
  double rotationMedianDeg = 0, rotationMaxDeg = 0;
  double centreMedian = 0, centreMax = 0;  // over the scene size
  double focalMedian = 0, focalMax = 0;    // |f - f_true| / f_true
  double distortionMedian = 0;             // |d - d_true|, where d_true is known
  double scale = 0;                        // of the fitted similarity
  std::string worst;                       // the camera of the largest rotation error

  // "registered=33/36 rot_med_deg=0.012 ..." for logs and benchmarks.
  std::string Text() const;
};

// Needs three registered cameras with centres that are not all on one line;
// otherwise the errors stay 0 and only the counts are set.
CameraAccuracy EvaluateCameras(const std::vector<TruthCamera>& truth, const std::vector<TruthCamera>& estimated,
                               double sceneSize);

// The cameras of a model, named by their images' file names.
std::vector<TruthCamera> ModelTruthCameras(const SfmWorkspace& workspace, const SfmModel& model);

}  // namespace marovane
