// The dense sample grid of a repetition: its samples are the keypoints
// (row after row, sample = row x columns + column; the value column holds the
// best similarity found), with the working data of the scoring. Owned by the
// analyzer's grids, pointed at by the repetitions; changed under the window
// lock like every list the renderer reads. Every read of a sample, a profile
// value or an occupancy goes through the checked accessors below: a missing
// entry reads as absent (false) or 0.
#pragma once

#include <cstdint>
#include <vector>

#include "marovane/features/detection/feature_data.h"
#include "marovane/features/geometry/matrix2d.h"
#include "marovane/rep/feature_clustering.h"

namespace marovane {

// v[i] into out when i is inside v.
inline bool ValueAt(const std::vector<float>& v, long i, float* out) {
  if (i < 0 || i >= static_cast<long>(v.size())) return false;
  *out = v[static_cast<size_t>(i)];
  return true;
}
// v[i] >= t, false for a missing i; AboveAt for >, BelowAt for <, AtMost for <=.
inline bool AtLeastAt(const std::vector<float>& v, long i, float t) {
  float x;
  return ValueAt(v, i, &x) && x >= t;
}
inline bool AboveAt(const std::vector<float>& v, long i, float t) {
  float x;
  return ValueAt(v, i, &x) && x > t;
}
inline bool BelowAt(const std::vector<float>& v, long i, float t) {
  float x;
  return ValueAt(v, i, &x) && x < t;
}
inline bool AtMostAt(const std::vector<float>& v, long i, float t) {
  float x;
  return ValueAt(v, i, &x) && x <= t;
}

// Descriptor similarity min(1, dot / 2^18); 0 when either is missing.
inline float SampleSimilarity(const uint8_t* a, const uint8_t* b) {
  return a && b ? static_cast<float>(DescriptorSimilarity(a, b)) : 0.0f;
}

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

  int SampleCount() const { return locations && descriptors ? count : 0; }
  // Value column of sample s, 0 when missing.
  float Value(long s) const;
  void SetValue(long s, float v);
  void RaiseValue(long s, float v);
  const float* Location(long s) const;
  const uint8_t* Descriptor(long s) const;
  // Copy j of sample s in shifted_samples (copies per sample given).
  const uint8_t* ShiftedDescriptor(long s, int j, int copies) const;
  float Similarity(long a, long b) const { return SampleSimilarity(Descriptor(a), Descriptor(b)); }
  int Occupied(long s) const {
    return s >= 0 && s < static_cast<long>(occupancy.size()) ? occupancy[static_cast<size_t>(s)] : 0;
  }
  // Occupancy of the sample nearest the rectified pixel; 0 outside the grid
  // or on a grid without occupancy.
  int OccupancyAt(int x, int y) const;
  // Next-period similarity of (row, column), 0 when missing.
  float NextPeriodSimilarity(int row, int column) const;
  float CellScore(int line, int gap) const;

  // Row of y, clamped to [0, rows].
  int RowIndexOf(float y) const;
  float RowEdgeY(int i) const;
  int RowEdgesToY(std::vector<float>& out) const;
  // Rows in [start, end) whose profile is at least 1.
  int CountStrongRows(int start, int end) const;
  // y of a row boundary: (row - 0.5) x step_y + grid_top.
  float RowY(int row) const { return (row - 0.5f) * step_y + grid_top; }
};

// Interpolated histogram of the sample values (n + 1 bins): distances
// 100 sqrt(2 (1 - v)) or similarities 100 v, rows inside or outside the range.
void AccumulateHistogram(const RepetitionGrid& grid, float* h, bool distance, int n, bool inside);
// In place, for at least 3 values: interior peaks clipped to the larger
// neighbour, dips filled to the smaller (the left neighbour as changed).
void ClipSinglePeaks(std::vector<float>& v);
void FillSingleDips(std::vector<float>& v);
// Rising and falling steps of the profile into edges, between from and to.
void FindProfileEdges(const std::vector<float>& profile, std::vector<int>& edges, int from, int to, float low,
                      float high, float tol_gain);
// Moving means of window a, k passes; the ends keep their values.
void SmoothProfile(float* v, int n, int a, int k);
// Cubic (L >= 5), line (3, 4) or trivial fit of L = m + 2c + 1 samples
// centred on the window's middle part.
void FitLocalPolynomial(const float* s, int c, int m, double coefficients[4]);

}  // namespace marovane
