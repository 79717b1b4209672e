// The dense sample grid of a repetition: its samples are the keypoints
// (row after row, sample = row x columns + column; the value column holds the
// best similarity found), with the working data of the scoring. Owned by the
// analyzer's grids, pointed at by the repetitions; changed under the window
// lock like every list the renderer reads.
#pragma once

#include <vector>

#include "marovane/features/detection/feature_data.h"
#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

class RepetitionGrid : public FeatureData {
 public:
  FeatureData shifted_samples;
  std::vector<int> occupancy;
  std::vector<float> sample_scores;
  std::vector<int> row_edges_a, row_edges_b, column_edges;
  std::vector<float> row_profile, column_profile;
  FloatMatrix next_period_similarity;
  FloatMatrix cell_scores_copy, cell_scores;
  float left = 0, right = 0;
  float grid_top = 0, grid_bottom = 0;
  float step_x = 0, step_y = 0;
  float occupancy_threshold = 0;
  int columns = 0, rows = 0;
  int element_count = 0;
  int initial_first_row = 0, initial_last_row = 0;
  int first_row = 0, last_row = 0;
  int first_column = 0, last_column = 0;
  int grid_kind = 1;  // 1 repetition, 0 vertical repetition, 2 reflective symmetry
  int grid_index = 0;
  int period = 0;
};

}  // namespace marovane
