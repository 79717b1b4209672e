#include "marovane/sfm/scene/model_stats.h"

namespace marovane {

void ModelStats::Reset() {
  busy = 0;
  newPoints = newProjections = merges = 0;
  memoryWarned = allocFailed = 0;
  fullPassCameras = fullPassStartCameras = 0;
}

void ModelStats::Start() {
  imageStatus.clear();
  featureStatus.clear();
}

}  // namespace marovane
