// Records of the dense repetition results. The dense stage itself is not in
// this build; the records stay because the cache file, the exports and the
// drawing read them. Owned by the analyzer, changed under its window lock.
#pragma once

#include <cstdint>
#include <vector>

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

class RepFileReader;
class RepFileWriter;

struct DenseRegion {
  std::vector<int> labels;  // per cell, row by row: interval - min_interval
  int aux_a = 0;
  int aux_b = 0;
  int stage_a = 0, stage_b = 0;
  int min_interval = 0;
  int max_interval = 0;
  int origin_column = 0;
  int origin_row = 0;
  int columns = 0;
  int rows = 0;
  int label_limit = 0;
  int reserved = 0;

  bool WriteDmap(RepFileWriter& out) const;
  // False for a short or inconsistent block; a header that is not "DMAP"
  // leaves the region unchanged.
  bool ReadDmap(RepFileReader& in);
};

struct DenseResult {
  int grid_columns = 0;
  int grid_rows = 0;
  int count = 0;
  int element_width = 0;
  int element_height = 0;
  float y_origin = 0;
  float x_origin = 0;
  float y_scale = 1.0f;
  float axis_offset = 0;
  uint8_t mirror_available = 0;
  FloatMatrix cost, depth, confidence, smoothed;  // of the dense stage
  std::vector<float> interval_depth;
  IntMatrix interval_index;
  IntMatrix labels, occlusion, support;  // of the dense stage

  // Frees every matrix, empties the depths, count 0 and scale 1.
  void Clear();
};

struct DenseMaps {
  int present = 0;
  int kind = 0;
  IntMatrix occlusion;             // negative: occluded
  Matrix2D<uint32_t> colours;      // RGBA bytes per cell
};

}  // namespace marovane
