// REP features (one element cell of a repetition with its multi-level
// gradient descriptor) and the element-feature records that group the REP
// features of an element's copies. Plain values owned by the analyzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marovane {

struct RepetitionSettings;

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

  enum class ReadResult { kRead, kWrongSize, kBadCounts, kTruncated };
  // One feature of a ".rect" file from data[*offset, size); the offset moves
  // past it unless it is truncated. A feature stored without descriptor
  // keeps its level count; one whose levels would not fit its descriptor
  // is read without it (kWrongSize); element or row counts no rectangle
  // has give kBadCounts.
  ReadResult Read(const uint8_t* data, size_t size, size_t* offset);
  // Logs level l as "[b b ... ]".
  void PrintLevel(int level) const;
  // Grid (columns, rows) of level l: the finest grid with its longer side
  // halved L-1-l times; false when a halving is not whole.
  bool LevelGrid(int level, int* columns, int* rows) const;
  // Byte size S of level 0; level l starts at (2^l - 1) S.
  int LevelZeroBytes() const;
};

// Largest float, the distance of two features the size check rejects.
constexpr double kRejectedDistance = 3.4028234663852886e+38;

// 0 for equal descriptors up to sqrt(2) for unrelated ones, or
// kRejectedDistance when the size check refuses the pair.
double REPDistance(const REPFeature& a, const REPFeature& b, bool flip, bool all_levels, bool size_check);
double REPDistance(const REPFeature& a, const REPFeature& b, const RepetitionSettings& settings);

// The features of a ".rect" file (appended), every feature the file holds
// in its place; -1 when it does not open, else the number appended. A
// truncated feature ends the reading with a warning; a folder or a feature
// with impossible counts appends nothing and returns 0 with an error.
int ReadRectFile(const std::string& path, std::vector<REPFeature>& out);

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
