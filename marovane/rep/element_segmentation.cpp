// Element groups of the repetitions: by the floors of the vertical grid, by
// gaps of unsupported rows, or by columns of element gaps whose cell scores
// drop (another kind of element further down the facade).
#include <algorithm>
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

ElementGroup MakeGroup(int elements, int floors, int level, const std::vector<float>& boundaries, float top,
                       float bottom) {
  ElementGroup g;
  g.group_elements = elements;
  g.floors = floors;
  g.level = level;
  g.boundaries = boundaries;
  g.row_bounds = {top, bottom};
  return g;
}

bool ValidGroup(const Repetition& R, int k) { return k >= 0 && k < static_cast<int>(R.element_groups.size()); }

struct SplitRun {
  int column, top, end;
};

}  // namespace

void RepetitionAnalyzer::SegmentRepeatingElements() {
  LogPrintf("\r\nSegment repeating elements ...\r\n");
  // Runs backwards because a repetition may be erased, which shifts just the ones already handled.
  // The lock is taken anew for each, so it is free between them.
  for (int i = static_cast<int>(repetitions.size()) - 1; i >= 0; --i) {
    ScopedGLMutex lock(gl_window);
    SegmentElements(i);
    Repetition& R = repetitions[static_cast<size_t>(i)];
    NarrowElementBoundary(R, R.grid);
    if (R.narrow_level == -1) repetitions.erase(repetitions.begin() + i);
    MarkChanged();
  }
}

// Tries three sources in turn: floors of the vertical grid (group_state 1), gaps of weak rows (2),
// then column breaks (3). The first that yields groups ends the search. Narrowed repetitions and
// those whose candidate has a parent are left alone.
void RepetitionAnalyzer::SegmentElements(int index) {
  if (index < 0 || index >= static_cast<int>(repetitions.size())) return;
  Repetition& R = repetitions[static_cast<size_t>(index)];
  const IntervalCandidate* cand = CandidateOf(R);
  if (R.narrow_level != 0 || (cand && cand->parent >= 0) || !R.grid) return;
  RepetitionGrid& G = *R.grid;
  const int E = R.ElementCount();
  if (E > 3) ScoreGridCells(G);
  std::vector<float> boundaries;
  const RepetitionGrid* S = R.second_grid;
  // More than two edges means at least two floors.
  if (S && S->row_edges_a.size() > 2) {
    const float t = S->RowEdgeY(0), b = S->RowEdgeY(static_cast<int>(S->row_edges_a.size()) - 1);
    const float f = 2 * S->step_y;
    R.group_state = 1;
    std::vector<float> floors;
    S->RowEdgesToY(floors);
    ComputeElementBoundaries(R, boundaries);
    if (R.top + f < t) {
      R.element_groups.push_back(MakeGroup(E, 1, 0, boundaries, R.top, floors.front()));
      RefineElementGroup(R, static_cast<int>(R.element_groups.size()) - 1);
    }
    // The level comes from the current list size because refining the top group may have removed
    // it or split it in two.
    ElementGroup middle = MakeGroup(E, static_cast<int>(S->row_edges_a.size()) - 1,
                                    static_cast<int>(R.element_groups.size()), boundaries, 0, 0);
    middle.row_bounds = floors;
    R.element_groups.push_back(middle);
    if (b < R.bottom - f) {
      R.element_groups.push_back(MakeGroup(E, 1, static_cast<int>(R.element_groups.size()), boundaries, floors.back(), R.bottom));
      RefineElementGroup(R, static_cast<int>(R.element_groups.size()) - 1);
    }
    return;
  }
  // Even when no gap splits the repetition, this call may have trimmed the grid's rows and R.top
  // or R.bottom, which the code below then uses.
  if (SplitAtGaps(R, G.first_row, G.last_row, -1, settings().seg_enable.load()) || E < 5 || R.higher_level) return;
  ComputeElementBoundaries(R, boundaries);
  // A provisional group over the whole repetition; it is erased again unless a column split
  // replaces it.
  R.element_groups.push_back(MakeGroup(E, 1, 0, boundaries, R.top, R.bottom));
  const int gaps = E - 1;
  if (gaps > 2) {
    for (size_t gi = 0; gi < R.element_groups.size(); ++gi) {
      ElementGroup& group = R.element_groups[gi];
      if (group.split != 0 || group.floors >= 2 || group.group_elements <= 3 || group.row_bounds.size() < 2) continue;
      const int r0 = G.RowIndexOf(group.row_bounds.front()), r1 = G.RowIndexOf(group.row_bounds.back());
      std::vector<SplitRun> runs;
      bool reaches_bottom = false;
      int most_breaks = 0;
      // The first and last gaps are left out, so the outermost parts keep at least two elements
      // each: with E = 6, k runs from 1 to 3.
      for (int k = 1; k <= gaps - 2; ++k) {
        int run_start = -1, breaks = 0;
        // Scans upwards. A cell below -0.2 is a break, a positive one closes the run, and one in
        // between neither counts nor closes it, except at row 0.
        for (int row = r1 - 1; row >= r0; --row) {
          const float cell = G.CellScore(row, k);
          if (cell < -0.2f) {
            if (run_start < 0) run_start = row;
            ++breaks;
            most_breaks = std::max(most_breaks, breaks);
            continue;
          }
          if (run_start < 0 || !(row == 0 || cell > 0)) continue;
          int end = run_start;
          while (end + 1 < r1 && !(G.CellScore(end + 1, k) > 0)) ++end;
          // row lies just above the run, so end - row is its length and eight rows are the least
          // that pass.
          if (end - row > 7) {
            int top = row + 1;
            // Both extensions may leave the group's rows but not the grid. The end grows just
            // where r1 had stopped it, the top just where row 0 closed the run.
            for (int n = 0; n < 4 && end + 1 < G.rows && !(G.CellScore(end + 1, k) > 0); ++n) ++end;
            for (int n = 0; n < 4 && top - 1 >= 0 && !(G.CellScore(top - 1, k) > 0); ++n) --top;
            runs.push_back({k, top, end});
            // Equivalent to end - r0 > 0.8 (r1 - r0): for rows 0 to 40 the run must end at row 33
            // or lower. One such column is enough for the whole group.
            if (r0 + 4 * r1 < 5 * end) reaches_bottom = true;
            // One run per column, the lowest that qualifies, so runs stay in strictly rising
            // column order, as the partition below needs.
            break;
          }
          run_start = -1;
          breaks = 0;
        }
      }
      // most_breaks counts real breaks without the in-between cells, so a long run of mostly
      // neutral cells does not split.
      if (!reaches_bottom || most_breaks < 8) {
        R.element_groups.erase(R.element_groups.begin() + static_cast<long>(gi));
        // At index 0 this wraps around, which is defined for size_t, and the loop's increment
        // brings it back to 0.
        --gi;
        continue;
      }
      int largest_top = 0;
      for (const SplitRun& run : runs) {
        LogPrintf("SegX at col %d [%d - %d] [%d]\r\n", run.column, run.top, run.end, run.end - run.top + 1);
        largest_top = std::max(largest_top, run.top);
      }
      // Cuts where the last of the runs begins, so below Y all recorded columns have started to
      // break.
      const float Y = largest_top * G.step_y + G.grid_top;
      // A copy, because group refers into the vector that is changed below.
      const ElementGroup whole = group;
      std::vector<ElementGroup> parts;
      parts.push_back(MakeGroup(whole.group_elements, whole.floors, whole.level, whole.boundaries,
                                whole.row_bounds.front(), Y));
      int from = 0;
      // One more part than runs, and neighbours share a boundary. With E = 6 and a run at column
      // 2, the parts hold elements 0-2 with boundaries 0-3 and elements 3-5 with boundaries 3-6.
      for (size_t n = 0; n <= runs.size(); ++n) {
        const int to = n < runs.size() ? runs[n].column + 1 : E;
        ElementGroup part;
        part.level = 1;
        part.sub_index = static_cast<int>(n);
        part.group_elements = to - from;
        part.floors = 1;
        const size_t b0 = std::min(static_cast<size_t>(from), whole.boundaries.size());
        const size_t b1 = std::min(static_cast<size_t>(to) + 1, whole.boundaries.size());
        part.boundaries.assign(whole.boundaries.begin() + static_cast<long>(b0), whole.boundaries.begin() + static_cast<long>(std::max(b0, b1)));
        part.row_bounds = {Y, whole.row_bounds.back()};
        if (n == 0) part.end_mark = -1;
        if (n == runs.size()) part.end_mark = 1;
        parts.push_back(part);
        from = to;
      }
      R.element_groups.erase(R.element_groups.begin() + static_cast<long>(gi));
      R.element_groups.insert(R.element_groups.end(), parts.begin(), parts.end());
      break;
    }
  }
  if (!R.element_groups.empty()) R.group_state = 3;
}

// With k below 0 it splits the whole repetition and builds its groups; otherwise it splits group
// k, whose upper part stays at k while the lower part is appended. Returns 1 if a gap was found. m
// is the least number of rows a part needs.
int RepetitionAnalyzer::SplitAtGaps(Repetition& R, int f, int l, int k, int recursive) {
  if (!R.grid) return 0;
  RepetitionGrid& G = *R.grid;
  const int m = settings().grid_step.load() * G.period / 8;
  if (k >= 0) {
    if (!ValidGroup(R, k)) return 0;
    int g0 = f, g1 = l;
    if (AdjustGapRange(R, &g0, &g1, k)) {
      ElementGroup copy = R.element_groups[static_cast<size_t>(k)];
      copy.level += 1;
      if (copy.row_bounds.size() >= 2) copy.row_bounds.front() = G.RowY(g1);
      // Fetched only after the copy is made, and not used past the push_back, which may move the
      // groups.
      ElementGroup& group = R.element_groups[static_cast<size_t>(k)];
      if (group.row_bounds.size() >= 2) group.row_bounds.back() = G.RowY(g0);
      R.element_groups.push_back(copy);
      const int c = static_cast<int>(R.element_groups.size()) - 1;
      if (recursive) {
        // Passing 0 ends the recursion one level down: the halves may split once more, and their
        // parts are only trimmed.
        SplitAtGaps(R, f, g0, k, 0);
        SplitAtGaps(R, g1, l, c, 0);
      } else {
        int a = f, b = g0;
        // Called for its trimming of the group's row_bounds; the gap it reports in a and b is
        // dropped.
        AdjustGapRange(R, &a, &b, k);
        a = g1;
        b = l;
        AdjustGapRange(R, &a, &b, c);
      }
      return 1;
    }
    const ElementGroup& group = R.element_groups[static_cast<size_t>(k)];
    // No gap here, but trimming may have left the group too short to keep.
    if (group.row_bounds.size() >= 2 &&
        G.RowIndexOf(group.row_bounds.back()) - G.RowIndexOf(group.row_bounds.front()) < m) {
      R.element_groups.erase(R.element_groups.begin() + k);
    }
    return 0;
  }
  int g0 = G.first_row, g1 = G.last_row;
  if (!AdjustGapRange(R, &g0, &g1, -1)) return 0;
  LogPrintf("Found gap [%d-%d] in [%d-%d]\r\n", g0, g1, G.first_row, G.last_row);
  R.group_state = 2;
  std::vector<float> boundaries;
  ComputeElementBoundaries(R, boundaries);
  const int E = R.ElementCount();
  // A side with fewer than m rows gets no group. The first group replaces the whole list, the
  // second is appended.
  if (g0 - G.first_row + 1 >= m) {
    R.element_groups.assign(1, MakeGroup(E, 1, 0, boundaries, R.top, G.RowY(g0)));
    if (recursive) SplitAtGaps(R, G.first_row, g0, 0, 1);
  }
  if (G.last_row - g1 + 1 >= m) {
    R.element_groups.push_back(MakeGroup(E, 1, 0, boundaries, G.RowY(g1), R.bottom));
    if (recursive) SplitAtGaps(R, g1, G.last_row, static_cast<int>(R.element_groups.size()) - 1, 1);
  }
  // The recursive splits hand out overlapping levels, so they are renumbered in list order.
  for (size_t i = 0; i < R.element_groups.size(); ++i) R.element_groups[i].level = static_cast<int>(i);
  return 1;
}

// May remove group k or append a further one, so indices and references into element_groups must
// be taken again afterwards.
void RepetitionAnalyzer::RefineElementGroup(Repetition& R, int k) {
  if (!R.grid || !ValidGroup(R, k)) return;
  AdjustRowRange(R, *R.grid, &R.element_groups[static_cast<size_t>(k)]);
  const ElementGroup& group = R.element_groups[static_cast<size_t>(k)];
  if (group.row_bounds.size() < 2) {
    R.element_groups.erase(R.element_groups.begin() + k);
    return;
  }
  SplitAtGaps(R, R.grid->RowIndexOf(group.row_bounds.front()), R.grid->RowIndexOf(group.row_bounds.back()), k,
              settings().seg_enable.load());
}

// Looks for a gap with at least m strong rows on both sides. A weak side is cut off, from the
// group or from the grid and repetition, and the search repeats in what is left. On 0 the caller's
// range is unchanged, but the cuts remain.
int RepetitionAnalyzer::AdjustGapRange(Repetition& R, int* first, int* last, int k) {
  if (!R.grid) return 0;
  RepetitionGrid& G = *R.grid;
  const int m = settings().grid_step.load() * G.period / 8;
  int f = *first, l = *last;
  while (l - f > 1) {
    int g0 = f, g1 = l;
    if (FindLongestGap(R, &g0, &g1) < 0) return 0;
    ElementGroup* group = ValidGroup(R, k) ? &R.element_groups[static_cast<size_t>(k)] : nullptr;
    if (k >= 0 && (!group || group->row_bounds.size() < 2)) return 0;
    // g1 is the gap's exclusive end, thus the first row of the lower side.
    const int below = group ? G.CountStrongRows(g1, l) : G.CountStrongRows(g1, G.last_row);
    if (below < m) {
      if (group) {
        group->row_bounds.back() = G.RowY(g0);
      } else {
        LogPrintf("Range adjustment G [%d, %d] -> [%d, %d]\r\n", G.first_row, G.last_row, G.first_row, g0);
        G.last_row = g0;
        R.bottom = G.RowY(g0);
      }
      if (g0 >= l) return 0;
      l = g0;
      continue;
    }
    const int above = group ? G.CountStrongRows(f, g0) : G.CountStrongRows(G.first_row, g0 + 1);
    if (above >= m) {
      *first = g0;
      *last = g1;
      return 1;
    }
    if (group) {
      group->row_bounds.front() = G.RowY(g1);
    } else {
      LogPrintf("Range adjustment G [%d, %d] -> [%d, %d]\r\n", G.first_row, G.last_row, g1, G.last_row);
      G.first_row = g1;
      R.top = G.RowY(g1);
    }
    // Without progress the loop would find the same gap again, so it gives up.
    if (g1 <= f) return 0;
    f = g1;
  }
  return 0;
}

}  // namespace marovane
