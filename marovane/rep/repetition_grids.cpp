// The dense descriptor grid of a repetition and its verification: samples
// over the elements and the rows above and below, compared whole elements
// apart; the supported rows become the repetition's rows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// With the six shifted copies per sample that row mode 3 adds, this cap gives 24,000,000 samples,
// so the int products n and n * copies stay in range.
constexpr int kMaxGridSamples = 4000000;

}  // namespace

// Clears the descriptors before the GPU call and again when it fails, so partly written samples
// cannot remain. BuildRepetitionGrid ignores the result and carries on with zeros.
bool RepetitionAnalyzer::DescribeSamples(FeatureData& f) {
  if (f.count <= 0 || !f.descriptors) return false;
  std::memset((*f.descriptors)[0], 0, static_cast<size_t>(f.count) * 128);
  if (GpuDescribeFeatures(f, f.count)) return true;
  // Zeroed samples match nothing, so no repetition stands on them.
  std::memset((*f.descriptors)[0], 0, static_cast<size_t>(f.count) * 128);
  if (!describe_error_logged) {
    LogPrintf("ERROR: the detector could not describe %d samples of the rectified image\r\n", f.count);
    describe_error_logged = 1;
  }
  return false;
}

// Maps a point of the rectified image back to the photo through rectify_h. A point with z == 0
// lies at infinity and counts as outside; the negated range test does the same for NaN.
bool RepetitionAnalyzer::OutsidePhoto(float x, float y) const {
  const int w = original_image->PhotoINFO::width, h = original_image->PhotoINFO::height;
  if (w <= 0 || h <= 0) return false;
  const double* H = rectify_h;
  const double z = H[6] * x + H[7] * y + H[8];
  if (z == 0) return true;
  const double u = (H[0] * x + H[1] * y + H[2]) / z, v = (H[3] * x + H[4] * y + H[5]) / z;
  return !(u >= 0 && u <= w && v >= 0 && v <= h);
}

bool RepetitionAnalyzer::BuildRepetitionGrid(Repetition& R, RepetitionGrid& G) {
  const float I = R.GetFittedInterval();
  const int P = std::max(1, settings().interval_mult.load());
  // P steps cover one interval: I = 32 and P = 8 give s = 4, and three elements take 3 * 8 + 1 =
  // 25 columns.
  const float s = I / P;
  const int W = rectified_image->PhotoINFO::width, Ht = rectified_image->PhotoINFO::height;
  if (!(s > 0) || !std::isfinite(s) || R.positions.empty() || !(R.bottom >= R.top)) return false;
  const int E = R.ElementCount();
  const int columns = E * P + 1;
  const double inside = std::ceil((R.bottom - R.top) / s) + 1;
  // With s = 4, top = 20, bottom = 50 and Ht = 100 there are 4 rows above, 9 inside and 11 below,
  // sampled from y = 4 to y = 96. The repetition's own rows are then 4 to 12, with last_row = 13
  // as the exclusive end.
  const int above = std::max(0, static_cast<int>(std::floor((R.top - s) / s)));
  const int below = std::max(0, static_cast<int>(std::floor((Ht - s - R.bottom) / s)));
  const double rows_d = above + inside + below;
  if (E < 1 || !(rows_d * columns <= kMaxGridSamples)) return false;
  const int rows = static_cast<int>(rows_d);
  G.columns = columns;
  G.rows = rows;
  G.first_row = G.initial_first_row = above;
  G.last_row = G.initial_last_row = rows - below;
  G.first_column = 0;
  G.last_column = columns;
  G.period = P;
  G.element_count = E;
  G.grid_kind = 1;
  G.left = R.GetLeftEdge();
  G.right = R.GetRightEdge();
  G.grid_top = R.top - above * s;
  G.grid_bottom = R.top + (rows - above) * s;
  G.step_x = G.step_y = s;
  const int n = rows * columns;
  if (!G.Resize(n, 5, 128)) return false;
  for (int a = 0; a < rows; ++a) {
    for (int c = 0; c < columns; ++c) {
      float* l = (*G.locations)[a * columns + c];
      l[0] = G.left + c * s;
      l[1] = G.grid_top + a * s;
      l[2] = 0;
      l[3] = s / 6;
      l[4] = 0;
    }
  }
  DescribeSamples(G);
  int k = settings().row_mode.load();
  if (k != 0) {
    k = std::min(3, std::max(0, k));
    manager->settings.row_mode.store(k);
  }
  // Mode k uses the first k pairs of shifts: k = 2 gives four copies, I / 3 and I / 5 to either
  // side.
  const int copies = 2 * k;
  if (copies > 0 && G.shifted_samples.Resize(n * copies, 5, 128)) {
    const float shifts[6] = {-I / 3, I / 3, -I / 5, I / 5, -I / 7, I / 7};
    for (int i = 0; i < n; ++i) {
      const float* l = (*G.locations)[i];
      for (int j = 0; j < copies; ++j) {
        float* c = (*G.shifted_samples.locations)[i * copies + j];
        std::memcpy(c, l, 5 * sizeof(float));
        c[0] += shifts[j];
      }
    }
    DescribeSamples(G.shifted_samples);
  }
  for (int i = 0; i < n; ++i) {
    const float* l = (*G.locations)[i];
    // Has to precede the comparisons below, which would otherwise score samples taken where the
    // photo has no content.
    if (OutsidePhoto(l[0], l[1])) std::memset((*G.descriptors)[i], 0, 128);
  }
  // The last P columns have no partner one element to the right, hence the smaller width. Pairs
  // skipped below are not written, so the zeros set here stand for them.
  if (G.next_period_similarity.width != columns - P || G.next_period_similarity.height != rows) {
    G.next_period_similarity.Allocate(columns - P, rows);
  }
  for (int a = 0; a < rows; ++a)
    for (int c = 0; c < columns - P; ++c) G.next_period_similarity[a][c] = 0;
  const int kmax = std::min(E, settings().max_rows.load());
  for (int kk = 1; kk <= kmax; ++kk) {
    for (int a = 0; a < rows; ++a) {
      const float y = G.grid_top + a * s;
      if (!(y >= 0 && y <= Ht)) continue;
      // With P = 8 and 25 columns, kk = 1 pairs columns 0 to 16 with 8 to 24, while kk = 3 leaves
      // just the pair 0 and 24.
      for (int c = 0; c + kk * P < columns; ++c) {
        const float x0 = G.left + c * s, x1 = G.left + (c + kk * P) * s;
        if (!(x0 >= 0 && x0 <= W && x1 >= 0 && x1 <= W)) continue;
        const long s0 = static_cast<long>(a) * columns + c, s1 = s0 + kk * P;
        const float sim = G.Similarity(s0, s1);
        G.RaiseValue(s0, sim);
        G.RaiseValue(s1, sim);
        if (kk == 1) G.next_period_similarity[a][c] = sim;
      }
    }
  }
  return true;
}

bool RepetitionAnalyzer::VerifyRepetition(Repetition& R) {
  std::unique_ptr<RepetitionGrid> G(new RepetitionGrid);
  if (!BuildRepetitionGrid(R, *G)) return false;
  SetGridOccupancy(R, *G, static_cast<float>(settings().ct_floor.load()));
  ScoreRepetitionGrid(*G);
  AdjustSupportRange(R, *G);
  AdjustRowRange(R, *G, nullptr);
  FindRowEdges(*G);
  if (!(R.top < R.bottom)) return false;
  ScopedGLMutex lock(gl_window);
  G->grid_index = static_cast<int>(grids.size());
  R.grid = G.get();
  grids.push_back(std::move(G));
  MarkChanged();
  return true;
}

// Without Q the repetition's own rows are adjusted, with Q the two row bounds of that group.
// Either way a run of supported rows must reach m, for example 4 * 8 / 8 = 4 rows, and
// RefineRowRun must succeed. Otherwise the range is emptied.
void RepetitionAnalyzer::AdjustRowRange(Repetition& R, RepetitionGrid& G, ElementGroup* Q) {
  const int m = settings().grid_step.load() * G.period / 8;
  int a = 0, b = 0;
  if (!Q) {
    const int f = G.first_row, l = G.last_row;
    if (LongestProfileRun(G, f, l, &a, &b, 1.0f) >= m) {
      int f2 = f, l2 = l;
      if (RefineRowRun(R, G, &f2, &l2)) {
        if (f2 == f && l2 == l) return;
        LogPrintf("Range adjustment # [%d, %d] -> [%d, %d]\r\n", f, l, f2, l2);
        R.top = G.RowY(f2);
        R.bottom = G.RowY(l2);
        G.first_row = f2;
        G.last_row = l2;
        return;
      }
    }
    R.bottom = R.top;
    LogPrintf("Range adjustment #:  [%d-%d] DELETED\r\n", f, l);
    return;
  }
  if (Q->row_bounds.size() != 2) return;
  const int f = G.RowIndexOf(Q->row_bounds[0]);
  // The second bound names a row that still belongs to the group, so one is added to get an
  // exclusive end.
  const int l = std::min(G.RowIndexOf(Q->row_bounds[1]) + 1, G.last_row);
  if (LongestProfileRun(G, f, l, &a, &b, settings().tol_gain.load()) > m) {
    int f2 = f, l2 = l;
    if (RefineRowRun(R, G, &f2, &l2)) {
      // A group above level 0 may not grow upwards, and one at level 0 may not grow downwards.
      if (Q->level > 0) f2 = std::max(f2, f);
      if (Q->level == 0) l2 = std::min(l2, l);
      if (f2 == f && l2 == l) return;
      LogPrintf("Range adjustment $ [%d, %d] -> [%d, %d]\r\n", f, l, f2, l2);
      Q->row_bounds[0] = G.RowY(f2);
      Q->row_bounds[1] = G.RowY(l2);
      return;
    }
  }
  // Empty bounds mark the group as dropped; a later call returns at the size check.
  Q->row_bounds.clear();
  LogPrintf("Range adjustment $: [%d-%d] DELETED\r\n", f, l);
}

// The caller provides n + 1 entries in h. The flag inside picks the part to count: the rows from
// first_row to last_row, or for grid kind 0 the columns between the first and last edge.
void AccumulateHistogram(const RepetitionGrid& G, float* h, bool distance, int n, bool inside) {
  if (!h || n <= 0) return;
  for (int i = 0; i <= n; ++i) h[i] = 0;  // h[n] too: it receives the top value
  const int lines = G.rows, positions = G.columns;
  const int vf = G.row_edges_a.empty() ? 0 : G.row_edges_a.front();
  const int vl = G.row_edges_a.empty() ? 0 : G.row_edges_a.back();
  for (int r = 0; r < lines; ++r) {
    if (G.grid_kind != 0 && (r >= G.first_row && r < G.last_row) != inside) continue;
    for (int c = 0; c < positions; ++c) {
      if (G.grid_kind == 0 && (c >= vf && c < vl) != inside) continue;
      const float v = G.Value(static_cast<long>(r) * positions + c);
      if (v == 0) continue;
      double e;
      if (distance) {
        // Distance of two unit vectors whose dot product is v, times 100: v = 0.98 gives 20.
        // Capping v at 1 keeps rounding from making the root's argument negative.
        e = 100 * std::sqrt(2 * (1 - std::min(v, 1.0f)));
        if (e >= n) continue;
      } else {
        e = std::min(100.0, 100.0 * v);
      }
      if (e < 0) continue;
      const int g = static_cast<int>(std::floor(e));
      if (g > n) continue;
      // Splits the count between two neighbouring bins: e = 20.25 adds 0.75 to h[20] and 0.25 to
      // h[21].
      h[g] += static_cast<float>(g + 1 - e);
      if (g < n) h[g + 1] += static_cast<float>(e - g);
    }
  }
}

}  // namespace marovane
