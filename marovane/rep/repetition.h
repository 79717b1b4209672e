// One horizontal row of repeated elements on the rectified facade: positions
// along x in half-interval steps (even index an element centre, odd a
// boundary), the rows it covers and the working data of the stages that
// found, grew and segmented it. Plain values owned by the analyzer's list;
// the grids are owned by the analyzer and only pointed at here.
#pragma once

#include <vector>

namespace marovane {

class FeatureData;
class RepFileReader;
class RepFileWriter;
class RepetitionGrid;

// Descriptor strips (feature sets of samples) compared while growing a
// repetition; the strips belong to the analyzer. Codes -2/-1 and 2/1: an interval or half-interval step to
// the left and right; 0 the both-sides test; 100 and 200 the corrections
// (null strips).
struct StripPair {
  int code = 0;
  FeatureData* left = nullptr;
  FeatureData* right = nullptr;
};

// Rows of elements of one repetition.
struct ElementGroup {
  int reserved = 0;
  int split = 0;  // replaced by sub-groups: no REP rectangle of its own
  int sub_index = 0;
  int level = 0;
  int end_mark = 0;
  int group_elements = 0;
  int floors = 0;
  std::vector<float> boundaries;  // x of the element boundaries
  std::vector<float> row_bounds;  // y bounds, top to bottom

  bool Write(RepFileWriter& out) const;
  bool Read(RepFileReader& in);
};

struct Repetition {
  float start_x = 0;
  float top = 0, bottom = 0;
  int first_index = 0, last_index = 0;
  int max_gap = 0;
  int narrow_level = 0;
  int reserved = 0;
  int prepended = 0;
  float seed_top = 0, seed_bottom = 0;
  float interval = 0;
  float vertical_interval = 0;
  int candidate_index = -1;
  int vertical_candidate_index = -1;
  float seed_x = 0;
  float gap = 0;
  std::vector<StripPair> strip_pairs;
  std::vector<float> positions;  // ascending
  std::vector<int> position_kinds;
  std::vector<int> position_support;
  RepetitionGrid* grid = nullptr;
  RepetitionGrid* second_grid = nullptr;
  std::vector<ElementGroup> element_groups;
  int group_state = 0;
  int higher_level = 0;

  bool Write(RepFileWriter& out) const;
  bool Read(RepFileReader& in);
  int ElementCount() const { return (last_index - first_index) / 2 + 1; }
  float GetFittedInterval() const;
  // From the spacing of the outer positions, k >= 1 intervals of it.
  float GetLeftInterval() const;
  float GetRightInterval() const;
  float GetLeftEdge() const;
  float GetRightEdge() const;
  // This repetition makes q redundant.
  bool Covers(const Repetition& q) const;
  void AddStripPair(int code, FeatureData* left, FeatureData* right);
  void AppendElement(float position, int support, int kind);
  // The new position is the smallest; raises prepended.
  void PrependElement(float position, int support, int kind);
  // Both end indices odd: moved by half an interval to centre on elements.
  void CentreOnElement();
  // 1 when the ends were moved by half an interval.
  int ShiftByHalfInterval();
  // Of four half-steps, the weaker end axis that lies too close goes.
  void DropWeakEndAxis();
  // Half intervals from a reference (mode 0 the seed position, 1 seed_x,
  // else start_x) to position i, rounded towards zero unless within 0.25
  // of the next integer; 0 for an interval of 0.
  int HalfIntervalOffset(int i, int mode) const;
};

// A rectangle handed to the element features and the REP descriptors.
struct RepRectangle {
  int repetition = 0;
  int group = -1;  // -1: the whole repetition
  int element_count = 1;
  int row_count = 1;
  int has_groups = 0;
  int full_width = 0;
  int reserved = 0;
  float left = 0, right = 0, top = 0, bottom = 0;
  float column_top = 0, column_bottom = 0;
  float interval = 0;
  float vertical_interval = 0;
  float element_width = 0;
  RepetitionGrid* grid = nullptr;
};

// The duplicates among the trailing repetitions of candidate c are erased
// (each pair logged); the grids stay where they are owned.
void RemoveDuplicateRepetitions(std::vector<Repetition>& repetitions, int candidate);
// Rectangles of the element groups (split groups skipped) and, unless
// groups_only holds for a repetition with groups, of the whole repetition.
// Groups with fewer than two boundaries or row bounds get none.
void BuildRepRectangles(const std::vector<Repetition>& repetitions, bool groups_only,
                        std::vector<RepRectangle>& out);

}  // namespace marovane
