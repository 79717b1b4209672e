// Row ranges of repetition grids: strong and weak rows of the row profile,
// the longest run and gap, the refinement of a run's ends and the support
// range; and two generic profile operations of the histogram drawing.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {

// Rounds to the nearest row: with grid_top 10 and step_x 2, y = 15 gives floor(2.5 + 0.5) = 3. The
// result runs from 0 to rows inclusive, so it may be one past the last row. The negated tests send
// NaN to 0.
int RepetitionGrid::RowIndexOf(float y) const {
  if (!(step_x > 0)) return 0;
  const double r = std::floor((y - grid_top) / step_x + 0.5);
  if (!(r > 0)) return 0;
  return r > rows ? rows : static_cast<int>(r);
}

float RepetitionGrid::RowEdgeY(int i) const {
  if (i < 0 || i >= static_cast<int>(row_edges_a.size())) return grid_top;
  // A stored index c marks the step between rows c and c + 1, so the half row puts the edge midway
  // between them.
  return (row_edges_a[static_cast<size_t>(i)] + 0.5f) * step_x + grid_top;
}

int RepetitionGrid::RowEdgesToY(std::vector<float>& out) const {
  out.clear();
  for (size_t i = 0; i < row_edges_a.size(); ++i) out.push_back(RowEdgeY(static_cast<int>(i)));
  return static_cast<int>(out.size());
}

int RepetitionGrid::CountStrongRows(int start, int end) const {
  int n = 0;
  for (int r = start; r < end; ++r) n += AtLeastAt(row_profile, r, 1.0f);
  return n;
}

// The loop runs on to r == count, which closes a run that reaches the end. Both ends are
// inclusive, and of equal runs the earlier stays. Without a run the ends are 0 and 0 and the
// result is 1.
int RepetitionAnalyzer::LongestProfileRun(const RepetitionGrid& g, int a, int count, int* first, int* last, float x) {
  int best_first = 0, best_last = 0, best = 0, start = -1;
  for (int r = a; r <= count; ++r) {
    if (r < count && AboveAt(g.row_profile, r, x)) {
      if (start < 0) start = r;
      continue;
    }
    if (start >= 0 && r - start > best) {
      best = r - start;
      best_first = start;
      best_last = r - 1;
    }
    start = -1;
  }
  *first = best_first;
  *last = best_last;
  return best_last - best_first + 1;
}

int RepetitionAnalyzer::FindLongestGap(const Repetition& R, int* first, int* last) {
  const RepetitionGrid* g = R.grid;
  if (!g) return -1;
  const float gs = settings().gs.load();
  const int b = g->period * settings().grid_step.load() / 8;
  // The first run starts at the scan, not before it: rows above the range
  // were never tested and are no gap.
  int run_start = std::max(g->first_row, *first), best_start = -1, best_end = -1;
  for (int x = *first; x <= *last; ++x) {
    const bool weak = x < *last && AtMostAt(g->row_profile, x, gs);
    if (weak) continue;
    if (x > run_start) {
      // A gap that starts at most b rows after the best one is joined to it, stronger rows between
      // included: with b = 2, weak rows 3 to 6 and 8 to 12 give [3, 7) and then [3, 13), a length
      // of 10.
      if (best_start >= 0 && run_start - best_end <= b) {
        best_end = x;
      } else if (best_start < 0 || x - run_start > best_end - best_start) {
        best_start = run_start;
        best_end = x;
      }
    }
    run_start = x + 1;
  }
  if (best_start < 0) return -1;
  *first = best_start;
  *last = best_end;
  return best_end - best_start;
}

int RepetitionAnalyzer::RefineRowRun(const Repetition&, const RepetitionGrid& g, int* first, int* last) {
  const std::vector<float>& q = g.row_profile;
  const float rj = settings().rj.load(), t = settings().tol_gain.load();
  const int a0 = *first, b0 = *last;
  // Starts one row further in unless the first two rows are both strong enough. A start at rj or
  // more then moves up, even above the given range; a weaker one moves down to a row of rj
  // followed by one above t, or returns to a0.
  int a = AtLeastAt(q, a0, rj) && AboveAt(q, a0 + 1, rj) ? a0 : std::min(b0 - 1, a0 + 1);
  if (AtLeastAt(q, a, rj)) {
    while (AtLeastAt(q, a - 1, rj)) --a;
  } else {
    while (!(AtLeastAt(q, a, rj) && AboveAt(q, a + 1, t))) {
      ++a;
      if (a >= b0 - 1) {
        a = a0;
        break;
      }
    }
  }
  if (!(b0 - a > 3)) return 0;
  int l = b0 - 1;
  if ((!AtLeastAt(q, b0 - 1, rj) || !AboveAt(q, b0 - 2, rj)) && a0 + 1 >= b0 - 1) l = a0 + 1;
  // Mirrors the search for the start, but l leaves as an exclusive end, hence the l + 1 below.
  // Reaching g.rows or a0 restores b0.
  if (AtLeastAt(q, l, rj)) {
    while (l < g.rows && AtLeastAt(q, l, rj)) ++l;
    if (l >= g.rows) l = b0;
  } else {
    while (!(AtLeastAt(q, l, rj) && AboveAt(q, l - 1, t))) {
      --l;
      if (l <= a0) break;
    }
    l = l <= a0 ? b0 : l + 1;
  }
  if (!(l - a > 3)) return 0;
  // Clipping at 1 makes full rows equal, so the ends stop at the first of them: 0.4, 0.7, 1.3, 1.6
  // is read as 0.4, 0.7, 1, 1 and start moves two rows instead of climbing on to 1.6.
  auto clipped = [&](long i, float* v) {
    if (!ValueAt(q, i, v)) return false;
    *v = std::min(*v, 1.0f);
    return true;
  };
  int start = a;
  for (;; ++start) {
    float v0, v1;
    if (!clipped(start, &v0) || !clipped(start + 1, &v1)) break;
    if (v1 <= v0) break;
  }
  int end = l - 1;
  for (;; --end) {
    float v0, v1;
    if (!clipped(end, &v0) || !clipped(end - 1, &v1)) break;
    if (v1 <= v0) break;
  }
  ++end;
  int strong = 0;
  for (int r = start; r < end; ++r) strong += AtLeastAt(q, r, rj);
  if (strong <= 3) return 0;
  int f = 0, e = 0;
  if (LongestProfileRun(g, start, end + 1, &f, &e, t) <= 3) return 0;
  *first = start;
  *last = end;
  return 1;
}

void RepetitionAnalyzer::AdjustSupportRange(Repetition& R, RepetitionGrid& g) {
  const float rj = settings().rj.load();
  const int P = g.period, E = g.element_count, rows = g.rows;
  std::vector<int> support(static_cast<size_t>(std::max(rows, 0)), 0);
  for (int r = 0; r < rows; ++r) {
    if (!AtLeastAt(g.row_profile, r, rj)) continue;
    int best = 0;
    for (int e = 0; e < E; ++e) {
      int n = 0;
      for (int p = e * P; p <= e * P + P && p < g.columns; ++p) n += g.Occupied(static_cast<long>(r) * g.columns + p);
      best = std::max(best, n);
    }
    support[static_cast<size_t>(r)] = best;
  }
  const int reach = g.step_x > 0 ? static_cast<int>(P * g.step_y / g.step_x) : P;
  // With P = 16 a run starts at 10 occupied samples, or at 4 for a narrow repetition or one of two
  // elements. It goes on through rows of 4 or more and may bridge up to reach - 1 weaker rows.
  const int entry = P * ((R.narrow_level != 0 || R.ElementCount() == 2) ? 2 : 5) / 8, stay = P * 2 / 8;
  std::vector<std::pair<int, int>> runs;  // [start, end)
  for (int r = 0; r < rows;) {
    if (support[static_cast<size_t>(r)] < entry) {
      ++r;
      continue;
    }
    int end = r;
    for (int k = r + 1; k < rows && k - end <= reach; ++k) {
      if (support[static_cast<size_t>(k)] >= stay) end = k;
    }
    if (end > r) runs.push_back({r, end + 1});
    r = end + 1;
  }
  int longest = 0;
  for (const auto& run : runs) longest = std::max(longest, run.second - run.first);
  int nf = rows, nl = 0;
  for (const auto& run : runs) {
    const int len = run.second - run.first;
    // With a longest run of 20 rows, one of 5 counts and one of 4 does not. The new range spans
    // the counted runs from the first start to the last end.
    if (4 * len >= longest && len > 3) {
      nf = std::min(nf, run.first);
      nl = std::max(nl, run.second);
    }
  }
  if (nf != g.first_row || nl != g.last_row) {
    LogPrintf("Range adjustment S[%d, %d] -> [%d, %d]\r\n", g.first_row, g.last_row, nf, nl);
  }
  if (nf + 1 < nl) {
    // nl is exclusive, so nl - 0.5 lies half a row below the last row, as nf - 0.5 lies half a row
    // above the first.
    R.top = g.grid_top + (nf - 0.5f) * g.step_y;
    R.bottom = g.grid_top + (nl - 0.5f) * g.step_y;
    g.first_row = nf;
    g.last_row = nl;
  } else {
    R.bottom = R.top;
  }
}

void SmoothProfile(float* v, int n, int a, int k) {
  if (!v || n <= 2) return;
  const int h = a / 2;
  std::vector<float> copy(static_cast<size_t>(n));
  for (int pass = 0; pass < std::max(k, 1); ++pass) {
    std::copy(v, v + n, copy.begin());
    auto mean = [&](int from, int to) {
      double s = 0;
      for (int i = from; i <= to; ++i) s += copy[static_cast<size_t>(i)];
      return static_cast<float>(s / (to - from + 1));
    };
    // Near the ends the window shrinks to stay centred: with a = 7, entry 1 averages 0 to 2 and
    // entry 2 averages 0 to 4. The two end values stay as they are.
    for (int i = 1; i < h && 2 * i < n; ++i) {
      v[i] = mean(0, 2 * i);
      v[n - 1 - i] = mean(n - 1 - 2 * i, n - 1);
    }
    for (int i = std::max(h, 1); i <= n - h - 1 && i < n - 1; ++i) v[i] = mean(i - h, i + h);
  }
}

void FitLocalPolynomial(const float* s, int c, int m, double coefficients[4]) {
  const int L = m + 2 * c + 1;
  for (int i = 0; i < 4; ++i) coefficients[i] = 0;
  if (!s || L <= 0) return;
  if (L == 1) {
    coefficients[0] = s[0];
    return;
  }
  if (L == 2) {
    coefficients[0] = (s[0] + s[1]) / 2.0;
    coefficients[1] = s[1] - s[0];
    return;
  }
  // Five or more samples get a cubic, three or four a line, whose higher coefficients stay 0.
  const int unknowns = L >= 5 ? 5 : 3;
  // Rows (-s, 1, x, x^2, x^3), row-major.
  std::vector<double> a(static_cast<size_t>(L) * unknowns);
  for (int j = 0; j < L; ++j) {
    const double x = -m / 2.0 + (j - c);
    double p = 1;
    double* row = &a[static_cast<size_t>(j) * unknowns];
    row[0] = -s[j];
    for (int u = 1; u < unknowns; ++u) {
      row[u] = p;
      p *= x;
    }
  }
  double z[5] = {0, 0, 0, 0, 0};
  SolveNullSpaceTransposed(a.data(), z, L, unknowns);
  if (z[0] == 0) return;
  // A row times z is zero when z[0] * s equals z[1] + z[2] * x and so on, so dividing by z[0]
  // gives the coefficients of s.
  for (int u = 1; u < unknowns; ++u) coefficients[u - 1] = z[u] / z[0];
}

}  // namespace marovane
