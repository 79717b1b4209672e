// Refinement of the vanishing points by the entropy of what the
// rectification makes of the repetition pairs and segments: spacings of
// horizontal pairs, mirror axes, and offsets that vanish when rows are level
// and columns upright.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/histogram_entropy.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

// A pattern search that keeps finding better trials ends here.
constexpr int kMaxEvaluations = 100000;

// Scores how well two vanishing points level the photograph and moves them to lower that score.
// RefineVanishingPoints runs the sequence and empties vanishing_points if it fails;
// RunEntropyRefinement gathers pairs and segments, measures them once, fixes a reference spacing
// and then optimizes the two points in turn. Each trial sets up a rectification and then measures
// it, so ComputeEntropy describes whichever rectification was set up last. The reference indices
// must be chosen before the search, since they make the scores of different trials comparable.
Vec3f UnitVp(const double* p) {
  const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  return {static_cast<float>(p[0] / n), static_cast<float>(p[1] / n), static_cast<float>(p[2] / n)};
}

}  // namespace

// Averages the three entropies weighted by sample count: 2 spacings, 1 axis and 3 offsets give (2
// hA + hB + 3 hC) / 6. vertical_extents takes no part. parts receives the unweighted values, even
// when there are no samples and the result is kWorstEntropy.
double EntropyRecord::CombinedEntropy(double parts[3]) const {
  std::vector<float> histogram;
  const double hA = SmoothedHistogramEntropy(false, spacings, histogram);
  const double hB = SmoothedHistogramEntropy(false, axis_positions, histogram);
  const double hC = SmoothedHistogramEntropy(true, offsets, histogram);
  parts[0] = hA, parts[1] = hB, parts[2] = hC;
  const double nA = spacings.size(), nB = axis_positions.size(), nC = offsets.size();
  if (nA + nB + nC == 0) return kWorstEntropy;
  return (nA * hA + nB * hB + nC * hC) / (nA + nB + nC);
}

// Maps the pairs and segments through the rectification in force and scores the result. The
// lengths are first scaled so that the reference pair keeps its recorded spacing; otherwise a
// rectification that merely shrinks the image would bring the values together and look better.
double RepetitionAnalyzer::ComputeEntropy(EntropyRecord& record) {
  EntropyRecord fresh;
  const LocationMatrix* loc = original_image->locations.get();
  // Without locations n is 0 and valid rejects every pair, so map never reads through a null loc.
  // Segments still count, as they carry their own coordinates.
  const int n = loc ? original_image->count : 0;
  auto valid = [n](const std::pair<int, int>& p) { return p.first >= 0 && p.first < n && p.second >= 0 && p.second < n; };
  auto map = [&](int i, float* u, float* v) { ToRectified((*loc)[i][0], (*loc)[i][1], u, v); };
  bool collapsed = false;
  double s_h = 1, s_v = 1;
  if (ref_h_index >= 0 && ref_h_index < static_cast<int>(h_pairs.size()) && valid(h_pairs[ref_h_index])) {
    float u1, v1, u2, v2;
    map(h_pairs[ref_h_index].first, &u1, &v1);
    map(h_pairs[ref_h_index].second, &u2, &v2);
    const double d = std::fabs(u1 - u2);
    // With a recorded spacing of 40 and the reference pair now 50 apart, s_h is 0.8 and a pair 100
    // apart counts as 80.
    if (d > 0) s_h = ref_h_spacing / d; else collapsed = true;
  }
  const int nv = static_cast<int>(v_pairs.size());
  // The index runs through v_pairs first and v_segments after them: with 3 pairs, index 4 is
  // v_segments[1].
  if (ref_v_index >= 0 && ref_v_index < nv + static_cast<int>(v_segments.size())) {
    float u1, v1, u2, v2;
    if (ref_v_index < nv) {
      if (valid(v_pairs[ref_v_index])) {
        map(v_pairs[ref_v_index].first, &u1, &v1);
        map(v_pairs[ref_v_index].second, &u2, &v2);
      } else {
        // Equal ends give a distance of 0, so an unusable reference pair ends in kWorstEntropy
        // like a collapsed one.
        v1 = v2 = 0;
      }
    } else {
      const LineSegment& s = v_segments[ref_v_index - nv];
      ToRectified(s.x1, s.y1, &u1, &v1);
      ToRectified(s.x2, s.y2, &u2, &v2);
    }
    const double d = std::fabs(v1 - v2);
    if (d > 0) s_v = ref_v_value / d; else collapsed = true;
  }
  const double half = original_image->PhotoINFO::width / 2.0;
  // Scales about the middle of the width, which stays fixed: with half 500 and s_h 0.8, u 600
  // becomes 580.
  auto scaled_u = [&](float u) { return static_cast<float>((u - half) * s_h + half); };
  for (const auto& p : h_pairs) {
    if (!valid(p)) continue;
    float u1, v1, u2, v2;
    map(p.first, &u1, &v1);
    map(p.second, &u2, &v2);
    fresh.spacings.push_back(static_cast<float>(s_h * std::fabs(u1 - u2)));
    fresh.offsets.push_back(static_cast<float>(s_v * (v1 - v2)));
  }
  for (const LineSegment& s : h_segments) {
    float u1, v1, u2, v2;
    ToRectified(s.x1, s.y1, &u1, &v1);
    ToRectified(s.x2, s.y2, &u2, &v2);
    fresh.offsets.push_back(static_cast<float>(s_v * (v1 - v2)));
  }
  // An upright pair has equal u at both ends, so the difference in u is its offset. Two
  // vertical_extents are stored per item, the middle u and then the height;
  // ChooseReferenceSpacings reads them by that stride. Pairs must be added before segments to
  // match the numbering of ref_v_index.
  auto add_vertical = [&](float u1, float v1, float u2, float v2) {
    const float a = scaled_u(u1), b = scaled_u(u2);
    fresh.offsets.push_back(a - b);
    fresh.vertical_extents.push_back((a + b) / 2);
    fresh.vertical_extents.push_back(static_cast<float>(s_v * std::fabs(v1 - v2)));
  };
  for (const auto& p : v_pairs) {
    if (!valid(p)) continue;
    float u1, v1, u2, v2;
    map(p.first, &u1, &v1);
    map(p.second, &u2, &v2);
    add_vertical(u1, v1, u2, v2);
  }
  for (const LineSegment& s : v_segments) {
    float u1, v1, u2, v2;
    ToRectified(s.x1, s.y1, &u1, &v1);
    ToRectified(s.x2, s.y2, &u2, &v2);
    add_vertical(u1, v1, u2, v2);
  }
  for (const auto& p : symmetry_pairs) {
    if (!valid(p)) continue;
    float u1, v1, u2, v2;
    map(p.first, &u1, &v1);
    map(p.second, &u2, &v2);
    // The midpoint of two mirrored features lies on their axis, so pairs sharing an axis give one
    // position.
    fresh.axis_positions.push_back((scaled_u(u1) + scaled_u(u2)) / 2);
    fresh.offsets.push_back(static_cast<float>(s_v * (v1 - v2)));
  }
  // A reference of length 0 would scale everything to infinity.
  const double e = collapsed ? kWorstEntropy : fresh.CombinedEntropy(entropy_parts);
  // The lists are built aside and only swapped under the lock. fresh was declared earlier, so the
  // old contents are freed after the lock is released.
  ScopedGLMutex lock(gl_window);
  std::swap(record.spacings, fresh.spacings);
  std::swap(record.axis_positions, fresh.axis_positions);
  std::swap(record.offsets, fresh.offsets);
  std::swap(record.vertical_extents, fresh.vertical_extents);
  record.count = 0;
  MarkChanged();
  return e;
}

// P holds the horizontal point in its first three entries and the vertical one in the last three;
// null scores the rectification already in force. A trial's rectification stays in force
// afterwards, so callers set up their own again. A failed setup or a non-finite score counts as
// kWorstEntropy, which keeps NaN out of the comparisons of the search.
double RepetitionAnalyzer::EvaluateEntropy(const double* P) {
  EntropyRecord trial;
  if (!P) return ComputeEntropy(trial);
  // The trial points stay off vanishing_points, which the window draws: only
  // a result of the search is published there, under the window lock.
  double e = kWorstEntropy;
  if (SetupRectification(UnitVp(P), UnitVp(P + 3), false)) e = ComputeEntropy(trial);
  return std::isfinite(e) ? e : kWorstEntropy;
}

// Needs entropy_records[0] measured with both reference indices at -1, so that its lengths are
// unscaled. The horizontal reference is the spacing with the most others less than 1 away, the
// first one on a tie: of 40, 40.5, 41.2 and 80 it is 40.5, with a count of 3.
void RepetitionAnalyzer::ChooseReferenceSpacings() {
  const EntropyRecord& r = entropy_records[0];
  int best = 0;
  for (size_t i = 0; i < r.spacings.size(); ++i) {
    int count = 0;
    for (float a : r.spacings) count += std::fabs(a - r.spacings[i]) < 1 ? 1 : 0;
    if (count > best) best = count, ref_h_index = static_cast<int>(i), ref_h_spacing = r.spacings[i];
  }
  const size_t n = r.vertical_extents.size() / 2;
  if (n == 0) return;
  // The vertical reference is the item in the middle from left to right; its height is the one
  // held constant.
  std::vector<int> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return r.vertical_extents[2 * a] < r.vertical_extents[2 * b]; });
  ref_v_index = order[n / 2];
  ref_v_value = r.vertical_extents[2 * static_cast<size_t>(ref_v_index) + 1];
}

// Pattern search over one point, k 0 for the horizontal and 1 for the vertical, with the other
// held still. Returns true only if a better point was stored in vanishing_points.
bool RepetitionAnalyzer::OptimizeVanishingPoint(int k) {
  double P[6];
  for (int i = 0; i < 6; ++i) P[i] = vanishing_points[i / 3][i % 3];
  double* S = P + 3 * k;
  const double cx = original_image->PhotoINFO::width / 2.0, cy = original_image->PhotoINFO::height / 2.0;
  const double f0 = EvaluateEntropy(P);
  double f = f0;
  int evaluations = 0, accepted = 0;
  // Moves are in pixels, so they are multiplied by the third component: (0.6, 0, 0.002) lies at x
  // 300, and mx 2 gives 0.604 / 0.002 = 302. P itself stays unchanged.
  auto trial = [&](double mx, double my) {
    double T[6];
    std::copy(P, P + 6, T);
    T[3 * k] += mx * S[2];
    T[3 * k + 1] += my * S[2];
    ++evaluations;
    return EvaluateEntropy(T);
  };
  for (;;) {
    const double ex = S[0] / S[2] - cx, ey = S[1] / S[2] - cy;
    // Probing may reach a tenth of the point's distance from the image centre: at 5000 pixels the
    // steps run 1, 2, 4 up to 256, and 512 ends the search.
    const double limit = 0.1 * std::sqrt(ex * ex + ey * ey);
    double step = 1, best = f, mx = 0, my = 0;
    for (int doublings = 0;;) {
      double E[4];
      E[0] = trial(step, 0), E[1] = trial(-step, 0), E[2] = trial(0, step), E[3] = trial(0, -step);
      const double d1 = E[0] - f, d2 = E[1] - f, d3 = E[2] - f, d4 = E[3] - f;
      // On both axes the two sides change the entropy the same way, so this step shows no
      // direction and a wider one is tried. Giving up leaves best at f, which ends the outer loop
      // too.
      if (d1 * d2 > 0 && d3 * d4 > 0) {
        step *= 2;
        if (step > limit || ++doublings >= 15 || evaluations > kMaxEvaluations) break;
        continue;
      }
      const double minx = std::min(E[0], E[1]), miny = std::min(E[2], E[3]);
      // Both axes slope, so a diagonal move of length step is tried, split by the gain on each
      // falling side: d1 = -3 and d4 = -4 give mx = 0.6 step and my = -0.8 step.
      if (d1 * d2 < 0 && d3 * d4 < 0) {
        const double gx = d1 <= 0 ? d1 : -d2, gy = d3 <= 0 ? d3 : -d4;
        const double g = std::sqrt(gx * gx + gy * gy);
        mx = -gx / g * step, my = -gy / g * step;
        best = trial(mx, my);
      }
      if (minx < best || miny < best) {
        if (miny > minx) {
          mx = d1 < 0 ? step : -step, my = 0, best = minx;
        } else {
          mx = 0, my = d3 < 0 ? step : -step, best = miny;
        }
      }
      break;
    }
    if (!(f - best > 1e-8 * f)) break;
    // Repeats the move while it pays. The trial tests the current step from the new point, but the
    // next move is twice that, so f can differ from the entropy at P until it is evaluated again
    // below.
    while (f - best > 1e-8 * f && evaluations <= kMaxEvaluations) {
      S[0] += mx * S[2];
      S[1] += my * S[2];
      {
        ScopedGLMutex lock(gl_window);
        initial_vanishing_points.push_back(UnitVp(P));
        initial_vanishing_points.push_back(UnitVp(P + 3));
        MarkChanged();
      }
      f = best;
      ++accepted;
      best = trial(mx, my);
      mx *= 2, my *= 2;
    }
    if (evaluations > kMaxEvaluations) break;
  }
  if (accepted == 0 || f >= f0) return false;
  f = EvaluateEntropy(P);
  // The line search moves on by doubled steps it has not evaluated, so the
  // point it ends on can be worse than the start: such a point is not kept.
  if (!(f < f0)) return false;
  const char c = k == 0 ? 'H' : 'V';
  LogPrintf("VP-%c optimization [%d / %d][%f]->%f\r\n", c, accepted, evaluations, f0, f);
  Vec3f v = UnitVp(S);
  // A vector and its negative are the same image point; the one with a non-negative third
  // component is stored.
  if (v[2] < 0) v = {-v[0], -v[1], -v[2]};
  {
    ScopedGLMutex lock(gl_window);
    vanishing_points[k] = v;
    MarkChanged();
  }
  LogPrintf("VP-%c (%.1f, %.1f)\r\n", c, v[0] / v[2], v[1] / v[2]);
  return true;
}

bool RepetitionAnalyzer::RunEntropyRefinement() {
  TraceLineSegments(vanishing_points[1], v_segments, 50, 5.0);
  TraceLineSegments(vanishing_points[0], h_segments, 50, 5.0);
  if (is_child && h_segments.size() <= 2) return false;
  FindRepetitionPairs(30.0f);
  if (h_pairs.empty()) return false;
  RefitVanishingPoints();
  {
    ScopedGLMutex lock(gl_window);
    initial_vanishing_points.push_back(vanishing_points[0]);
    initial_vanishing_points.push_back(vanishing_points[1]);
    MarkChanged();
  }
  // Without references both scales are 1, so the first record holds the raw lengths from which the
  // references are chosen.
  ref_h_index = ref_v_index = -1;
  const double e0 = ComputeEntropy(entropy_records[0]);
  ChooseReferenceSpacings();
  if (!SetupRectification(true)) return false;
  const double e1 = ComputeEntropy(entropy_records[1]);
  // The score depends on both points, so the second round lets each adapt to the other's move. A
  // false result just means that the point stayed where it was.
  for (int k : {0, 1, 0, 1}) OptimizeVanishingPoint(k);
  // The search left a trial's rectification in force; it must be rebuilt before the final record
  // is measured.
  if (!SetupRectification(true)) return false;
  const double e2 = ComputeEntropy(entropy_records[2]);
  LogPrintf("Entropy: %f -> %f -> %f\r\n", e0, e1, e2);
  return true;
}

// Returns whether any points remain. A single point is left as it is and counts as success; with
// two, a failed refinement clears them both.
bool RepetitionAnalyzer::RefineVanishingPoints() {
  if (vanishing_points.size() < 2) return !vanishing_points.empty();
  {
    ScopedGLMutex lock(gl_window);
    initial_vanishing_points = vanishing_points;
    entropy_records[0].Clear();
    MarkChanged();
  }
  if (!RunEntropyRefinement()) {
    ScopedGLMutex lock(gl_window);
    vanishing_points.clear();
    MarkChanged();
  }
  return !vanishing_points.empty();
}

// Maps the entropy over a grid of positions for one vanishing point. The result holds half the
// cell width and height, then x, y and a value for each grid point, column by column.
void RepetitionAnalyzer::AnalyzeRectangleEntropy(float x1, float y1, float x2, float y2) {
  {
    ScopedGLMutex lock(gl_window);
    entropy_rectangle_values.clear();
    MarkChanged();
  }
  if (vanishing_points.size() != 2) return;
  const double x0 = std::min(x1, x2), y0 = std::min(y1, y2);
  const double w = std::fabs(x1 - x2), h = std::fabs(y1 - y2);
  const double ccx = x0 + w / 2, ccy = y0 + h / 2;
  std::vector<float> values;
  // Without an area there is no grid and no ratio to divide by.
  if (!(w > 0) || !(h > 0)) {
    values = {static_cast<float>(w / 2), static_cast<float>(h / 2)};
    ScopedGLMutex lock(gl_window);
    entropy_rectangle_values.swap(values);
    MarkChanged();
    return;
  }
  // Divides the area into about ee roughly square cells: ee 100 on 400 by 100 gives root 20, nx 20
  // and ny 5. At least one cell per side keeps dx and dy finite.
  const double root = std::sqrt(std::max(settings().ee.load(), 0) * w / h);
  const int nx = std::max(1, static_cast<int>(std::floor(root)));
  const int ny = std::max(1, static_cast<int>(std::floor(root * h / w)));
  const double dx = w / nx, dy = h / ny;
  auto distance = [&](const Vec3f& v) { return std::hypot(v[0] / v[2] - ccx, v[1] / v[2] - ccy); };
  // The point nearer the rectangle's centre is varied, the vertical one on a tie.
  const int vary = distance(vanishing_points[1]) > distance(vanishing_points[0]) ? 0 : 1;
  values.push_back(static_cast<float>(dx / 2));
  values.push_back(static_cast<float>(dy / 2));
  // Has to come before the grid, whose trials replace the rectification being scored here.
  const double current = EvaluateEntropy(nullptr);
  double lo = INFINITY, hi = -INFINITY;
  std::vector<double> entropies;
  for (int i = 0; i <= nx; ++i) {
    for (int j = 0; j <= ny; ++j) {
      const double x = x0 + i * dx, y = y0 + j * dy;
      double P[6];
      for (int e = 0; e < 6; ++e) P[e] = vanishing_points[e / 3][e % 3];
      P[3 * vary] = x, P[3 * vary + 1] = y, P[3 * vary + 2] = 1;
      const double e = EvaluateEntropy(P);
      values.insert(values.end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(e)});
      entropies.push_back(e);
      lo = std::min(lo, e), hi = std::max(hi, e);
    }
    LogPrintf(".");
  }
  LogPrintf("Entropies %f - %f; Current %f\r\n", lo, hi, current);
  // Rescales to 0 at the lowest entropy and 1 at the highest, the root spreading out the low end:
  // between 2 and 3, an entropy of 2.25 becomes 0.5. A flat map keeps its raw entropies.
  if (values.size() >= 5 && hi > lo) {
    for (size_t k = 0; k < entropies.size(); ++k) {
      values[4 + 3 * k] = static_cast<float>(std::sqrt((entropies[k] - lo) / (hi - lo)));
    }
  }
  // Replaces the last grid trial's rectification with that of the unchanged vanishing_points.
  SetupRectification(false);
  ScopedGLMutex lock(gl_window);
  entropy_rectangle_values.swap(values);
  MarkChanged();
}

}  // namespace marovane
