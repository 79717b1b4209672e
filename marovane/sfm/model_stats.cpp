/*
 * Puts the counters and flags named here back to zero.
 */
#include "marovane/sfm/model_stats.h"

void ModelStats::Reset() {
  busy = 0;
  newPoints = newProjections = merges = 0;
  memoryWarned = allocFailed = 0;
  fullPassCameras = fullPassStartCameras = 0;
}
