// Plain records of the analyzer's lists: interval candidates, symmetry axes,
// column symmetry tests and the entropy state of the vanishing-point
// refinement. Values owned by the analyzer; lists refer to each other by
// index.
#pragma once

#include <vector>

#include "marovane/features/detection/feature_data.h"

namespace marovane {

class RepFileReader;
class RepFileWriter;

struct IntervalCandidate {
  int kind = 0;  // 0 horizontal, 1 vertical
  int support = 0;
  float interval = 0;
  float vertical_interval = 0;
  int multiple_of = -1;
  int parent = -1;
  int first_test = -1, end_test = -1;
  std::vector<int> members;  // (left, right) feature index pairs

  bool Write(RepFileWriter& out) const;
  bool Read(RepFileReader& in);
};

struct SymmetryAxis {
  float x = 0;
  float width = 0;
  int support = 0;
  int pair_count = 0;
  std::vector<int> pairs;  // (first, second) feature index pairs

  bool Write(RepFileWriter& out) const;
  bool Read(RepFileReader& in);
};

// Samples of a vertical strip (three per row) and what the test found.
struct ColumnSymmetryTest : FeatureData {
  float centre_x = 0;
  float top = 0;
  float end = 0;
  float strip_width = 0;
  int side_matches = 0;
  int centre_matches = 0;
  float quartile_similarity = 0;
};

// A line a x + b y + c = 0 (unit 3-vector) with its end points.
struct LineSegment {
  double a = 0, b = 0, c = 0;
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct EntropyRecord {
  int count = 0;
  std::vector<float> spacings;
  std::vector<float> axis_positions;
  std::vector<float> offsets;
  std::vector<float> vertical_extents;

  void Clear() {
    count = 0;
    spacings.clear();
    axis_positions.clear();
    offsets.clear();
    vertical_extents.clear();
  }
  // Entropies of spacings, axis positions and offsets into parts; their
  // mean weighted by the list lengths.
  double CombinedEntropy(double parts[3]) const;
};

}  // namespace marovane
