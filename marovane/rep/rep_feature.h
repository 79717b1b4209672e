// REP features (one element cell of a repetition with its multi-level
// gradient descriptor) and the element-feature records that group the REP
// features of an element's copies. Plain values owned by the analyzer.
#pragma once

#include <cstdint>
#include <vector>

namespace marovane {

struct REPFeature {
  int repetition_index = 0;
  int element_count = 0;
  int row_count = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  int grid_columns = 0, grid_rows = 0;
  int level_count = 0;
  int rectangle_index = 0;
  int other_analyzer = 0;  // belongs to the other analyzer of a parent/child pair
  int has_groups = 0;
  std::vector<uint8_t> descriptor;  // all levels, level 0 first
};

struct ElementFeatureSet {
  int reserved_a = 0;
  float element_interval = 0;
  int group_count = 0;
  int reserved_b = 0;
  int group_base = 0;
  std::vector<int> member_indices;  // into rep_feature_data, group after group
  std::vector<int> group_starts;    // group_count + 1 entries
};

}  // namespace marovane
