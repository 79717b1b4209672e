/*
 * Measures a row of repeated elements, edits its ends, drops overlapping duplicates and turns the
 * survivors into output rectangles. A row is a list of x positions about half an interval apart,
 * with first_index and last_index counting those half steps; even indices are elements and odd
 * ones the axes between them. Positions, support and kinds are parallel arrays, so each edit must
 * change all three alike, and the index range separately. The fitted interval drives the edges,
 * which in turn feed the overlap test used for duplicates.
 */
#include "marovane/rep/repetition.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/base/log.h"

namespace marovane {
namespace {

// d split into the whole number (at least 1) of fitted intervals nearest it.
float SplitSpacing(float d, float fitted) {
  // Rounds to the nearest whole count, so 130 against a fitted 64 gives k = 2 and returns 65. The
  // negated test also catches NaN, which a plain k < 1 would let through.
  double k = std::floor(static_cast<double>(d) / fitted + 0.5);
  if (!(k >= 1)) k = 1;
  return static_cast<float>(d / k);
}

}  // namespace

float Repetition::GetFittedInterval() const {
  // At least two half steps are needed for a measured value; shorter rows fall back to the stored
  // interval. Positions 100 to 228 over indices 0 to 4 give 128 * 2 / 4 = 64.
  if (first_index + 1 < last_index && !positions.empty()) {
    return (positions.back() - positions.front()) * 2 / (last_index - first_index);
  }
  return interval;
}

float Repetition::GetLeftInterval() const {
  if (positions.size() < 4) return GetFittedInterval();
  // Skips the outermost position and measures between the second and fourth. At a spacing of 32
  // the doubled distance is 128, which splits into two intervals of 64.
  return SplitSpacing(2 * (positions[3] - positions[1]), GetFittedInterval());
}

float Repetition::GetRightInterval() const {
  const size_t n = positions.size();
  if (n < 4) return GetFittedInterval();
  return SplitSpacing(2 * (positions[n - 2] - positions[n - 4]), GetFittedInterval());
}

float Repetition::GetLeftEdge() const {
  if (positions.empty()) return 0;
  // An odd end already lies midway between elements, so it is the edge itself; an even end is an
  // element centre and needs half an interval more. A nonzero narrow_level always takes the wider
  // form.
  if (first_index % 2 != 0 && narrow_level == 0) return positions.front();
  return positions.front() - GetFittedInterval() / 2;
}

float Repetition::GetRightEdge() const {
  if (positions.empty()) return 0;
  if (last_index % 2 != 0 && narrow_level == 0) return positions.back();
  return positions.back() + GetFittedInterval() / 2;
}

// One-sided test that q is the lesser copy of this row: q must reach within one interval of its
// extent, and this row's mid-height must fall inside q's rows. With ip = 80, q goes if its
// interval differs by under 4 and it has fewer elements, or if it is smaller by under 16 and has
// at least three fewer. Equal counts never cover each other.
bool Repetition::Covers(const Repetition& q) const {
  if (positions.empty() || q.positions.empty()) return false;
  const float ip = GetFittedInterval(), iq = q.GetFittedInterval();
  if (!(q.positions.back() < GetRightEdge() + ip && q.positions.front() > GetLeftEdge() - ip)) return false;
  const float centre = (top + bottom) / 2;
  if (!(centre > q.top && centre < q.bottom)) return false;
  const int np = ElementCount(), nq = q.ElementCount();
  if (std::fabs(ip - iq) < std::max(3.0f, 0.05f * ip) && nq < np) return true;
  return ip - iq > 0 && ip - iq < 0.2f * ip && np - 3 >= nq;
}

void Repetition::AddStripPair(int code, FeatureData* left, FeatureData* right) {
  strip_pairs.push_back({code, left, right});
}

void RemoveDuplicateRepetitions(std::vector<Repetition>& repetitions, int candidate) {
  int start = static_cast<int>(repetitions.size());
  while (start > 0 && repetitions[start - 1].candidate_index == candidate) --start;
  // Only the trailing run sharing this candidate is compared. Erasing q moves row p down to p - 1,
  // so the next pass tests the same row again against the rest. The break is required, since both
  // references are stale after an erase.
  for (int p = static_cast<int>(repetitions.size()) - 1; p >= start; --p) {
    for (int q = p - 1; q >= start; --q) {
      const Repetition& rp = repetitions[p];
      const Repetition& rq = repetitions[q];
      if (rp.Covers(rq)) {
        LogPrintf("Duplicate detected [%.3f, %.1f] [%d -> %d]\r\n", rq.interval, rp.interval, q, p);
        repetitions.erase(repetitions.begin() + q);
        break;
      }
      if (rq.Covers(rp)) {
        LogPrintf("Duplicate detected [%.1f, %.1f] [%d -> %d]\r\n", rp.interval, rq.interval, p, q);
        repetitions.erase(repetitions.begin() + p);
        break;
      }
    }
  }
}

void BuildRepRectangles(const std::vector<Repetition>& repetitions, bool groups_only,
                        std::vector<RepRectangle>& out) {
  out.clear();
  for (size_t i = 0; i < repetitions.size(); ++i) {
    const Repetition& r = repetitions[i];
    const float e = r.GetFittedInterval();
    const std::vector<ElementGroup>& groups = r.element_groups;
    for (size_t j = 0; j < groups.size(); ++j) {
      const ElementGroup& g = groups[j];
      // Bounds are fences around cells: 11 boundaries make 10 elements, and fewer than two enclose
      // nothing.
      if (g.split != 0 || g.boundaries.size() < 2 || g.row_bounds.size() < 2) continue;
      RepRectangle rect;
      rect.repetition = static_cast<int>(i);
      rect.group = static_cast<int>(j);
      rect.element_count = static_cast<int>(g.boundaries.size()) - 1;
      rect.row_count = static_cast<int>(g.row_bounds.size()) - 1;
      rect.left = g.boundaries.front();
      rect.right = g.boundaries.back();
      rect.top = g.row_bounds.front();
      rect.bottom = g.row_bounds.back();
      rect.column_top = g.row_bounds.front();
      const ElementGroup& first = groups.front();
      // A single-row group at the last group's level, above level 0, stretches its column up to
      // the first group's top; its own top stays unchanged.
      if (g.level > 0 && rect.row_count == 1 && g.level == groups.back().level && !first.row_bounds.empty()) {
        rect.column_top = first.row_bounds.front();
      }
      rect.column_bottom = g.row_bounds.back();
      rect.interval = e;
      rect.vertical_interval = r.vertical_interval;
      rect.grid = r.grid;
      out.push_back(rect);
    }
    // With groups_only, having groups at all suppresses the whole-row rectangle, even if each of
    // them was skipped above.
    if ((groups_only && !groups.empty()) || r.positions.empty()) continue;
    RepRectangle rect;
    rect.repetition = static_cast<int>(i);
    const bool narrow = r.narrow_level != 0;
    rect.left = r.positions.front() - (r.first_index % 2 == 0 || narrow ? e / 2 : 0);
    rect.right = r.positions.back() + (r.last_index % 2 == 0 || narrow ? e / 2 : 0);
    rect.top = r.top;
    rect.bottom = r.bottom;
    rect.interval = e;
    rect.element_count = r.ElementCount();
    if (narrow) {
      rect.full_width = 0;
      // For e = 80 and narrow_level 2 this is 80 * 1.5 / 8 = 15.
      rect.element_width = e * (r.narrow_level - 0.5f) * 0.125f;
    } else {
      rect.full_width = 1;
    }
    rect.has_groups = groups.empty() ? 0 : 1;
    rect.grid = r.grid;
    out.push_back(rect);
  }
}

}  // namespace marovane

namespace marovane {
namespace {

bool IsOdd(int i) { return i % 2 != 0; }

// Swaps the roles of elements and in-between axes without moving a position: index i at start_x +
// i * interval / 2 becomes i - 1 from a start half an interval further right. The pair with null
// features records the shift under its code.
void ShiftByHalf(Repetition& r, int code) {
  --r.last_index;
  --r.first_index;
  r.start_x += r.interval / 2;
  r.AddStripPair(code, nullptr, nullptr);
}

// The last strip pair of the code goes (none when there is none).
void RemoveLastStripPair(Repetition& r, int code) {
  for (size_t i = r.strip_pairs.size(); i-- > 0;) {
    if (r.strip_pairs[i].code == code) {
      r.strip_pairs.erase(r.strip_pairs.begin() + static_cast<long>(i));
      return;
    }
  }
}

}  // namespace

// The caller keeps first_index and last_index in step; they are not touched here.
void Repetition::AppendElement(float position, int support, int kind) {
  positions.push_back(position);
  position_support.push_back(support);
  position_kinds.push_back(kind);
}

void Repetition::PrependElement(float position, int support, int kind) {
  positions.insert(positions.begin(), position);
  position_support.insert(position_support.begin(), support);
  position_kinds.insert(position_kinds.begin(), kind);
  ++prepended;
}

void Repetition::CentreOnElement() {
  if (IsOdd(last_index) && IsOdd(first_index)) {
    ShiftByHalf(*this, 100);
    LogPrintf("Center adjusted by half interval\r\n");
  }
  seed_x = start_x;
}

int Repetition::ShiftByHalfInterval() {
  // A narrow row spanning just two half steps is left as it is.
  if (narrow_level > 0 && last_index == first_index + 2) return 0;
  const bool fo = IsOdd(first_index), lo = IsOdd(last_index);
  if (fo && lo) {
    LogPrintf("Adjust interval by half interval #\r\n");
    ShiftByHalf(*this, 200);
    return 1;
  }
  if (!fo && !lo) return 0;
  if (position_support.empty() || position_kinds.empty()) return 0;
  const int e = position_support.front(), f = position_support.back();
  const int kf = position_kinds.front(), kl = position_kinds.back();
  bool shift = false;
  // Exactly one end is odd here. Shift if the odd end has more support than the even one, or
  // failing that, if the odd end has kind 0 and the even end does not.
  if (f < e && fo) {
    shift = true;
  } else if (f > e && lo) {
    shift = true;
  } else if ((kl != 0 && kf == 0 && fo) || (kl == 0 && kf != 0 && lo)) {
    shift = true;
  }
  if (!shift) return 0;
  LogPrintf("Adjust interval by half interval X [%dv%d]\r\n", e, f);
  ShiftByHalf(*this, 200);
  return 1;
}

void Repetition::DropWeakEndAxis() {
  if (last_index - first_index != 3) return;
  const size_t n = positions.size();
  if (n < 2 || position_support.size() != n || position_kinds.size() != n) return;
  const float b = 0.75f * interval;
  const int first = position_support.front(), last = position_support.back();
  // An end is dropped only if it sits nearer than 0.75 interval to its neighbour and has strictly
  // less support than the other end. At interval 80 a gap of 40 qualifies and a full 80 does not;
  // equal support keeps both.
  if (b > std::fabs(positions[n - 1] - positions[n - 2]) && last < first) {
    RemoveLastStripPair(*this, 1);
    position_kinds.pop_back();
    positions.pop_back();
    position_support.pop_back();
    --last_index;
    LogPrintf("Remove the last axis\r\n");
  } else if (b > std::fabs(positions[0] - positions[1]) && first < last) {
    RemoveLastStripPair(*this, -1);
    position_kinds.erase(position_kinds.begin());
    positions.erase(positions.begin());
    position_support.erase(position_support.begin());
    ++first_index;
    // Undoes the count made by PrependElement, along with the index step and the latest strip pair
    // of code -1.
    --prepended;
    LogPrintf("Remove the first axis\r\n");
  }
}

}  // namespace marovane
