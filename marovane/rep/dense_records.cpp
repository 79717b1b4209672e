/*
 * Empties a dense result for reuse, leaving its grid size, element size, origins and mirror flag
 * unchanged.
 */
#include "marovane/rep/dense_records.h"

namespace marovane {

void DenseResult::Clear() {
  for (FloatMatrix* m : {&cost, &depth, &confidence, &smoothed}) m->Release();
  for (IntMatrix* m : {&interval_index, &labels, &occlusion, &support}) m->Release();
  interval_depth.clear();
  count = 0;
  y_scale = 1.0f;
}

}  // namespace marovane
