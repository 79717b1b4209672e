// Matching the repetitions of the previous and the current photograph:
// element-group matches, a horizontal model defined modulo one element
// interval, a vertical model, and the element offset between the two
// repetitions; and the export of both as the workspace's image pair.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/features/matching/putative_matching.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/repetition_manager.h"
#include "marovane/rep/repetition_matching.h"

namespace marovane {
namespace {

// Member descriptors of a rectangle's groups, with each member's group.
void CollectMembers(const RepetitionAnalyzer& a, int rectangle, std::vector<const uint8_t*>& rows,
                    std::vector<int>& group_of) {
  // Both vectors grow in step, so rows[r] belongs to group group_of[r]. The pointers lead into the
  // analyzer's own descriptor matrix and hold only while it keeps its storage.
  rows.clear();
  group_of.clear();
  const ElementFeatureSet& set = a.element_features[rectangle];
  const FeatureData& D = a.rep_feature_data;
  const int n = (D.descriptors && D.count > 0) ? std::min(D.count, D.descriptors->height) : 0;
  // Group g runs from group_starts[g] up to group_starts[g + 1]; a group without an end entry is
  // not visited, and an end past member_indices is cut to its size.
  for (int g = 0; g < set.group_count && g + 1 < static_cast<int>(set.group_starts.size()); ++g) {
    const int to = std::min(static_cast<int>(set.member_indices.size()), set.group_starts[g + 1]);
    for (int k = std::max(0, set.group_starts[g]); k < to; ++k) {
      const int m = set.member_indices[k];
      if (m < 0 || m >= n) continue;  // out of range counts as none
      rows.push_back((*D.descriptors)[m]);
      group_of.push_back(g);
    }
  }
}

// One putative match with what both models need. e is set from the horizontal model and later made
// relative to the reference rectangle pair.
struct Match {
  int a, b;        // collected element features of P and C
  float xa, ya, xb, yb;
  float Ia, Ib;    // intervals of their rectangles
  int u, w;        // their rectangles
  int e = 0;       // element offset
};

// The model xb = s * xa + t, up to whole multiples of C's interval I. T is the tolerance in C's
// pixels; P's interval Ia is kept to turn element offsets into pixels of P.
struct Horizontal {
  double s = 1, t = 0, T = 3, I = 1, Ia = 1;
  bool Supports(const Match& m) const {
    // The distance to the nearest multiple of I: with I = 125 a residual of 248 leaves r = 123, so
    // d = 2.
    const double r = std::fmod(std::fabs(m.xb - s * m.xa - t), I);
    const double d = std::min(r, I - r);
    return d < T || d < 0.005 * I;
  }
};

// One match fixes the model: the ratio of the intervals gives the scale, and t leaves that match
// no residual. Both intervals must be above 0. Intervals of 100 and 125 give s = 1.25 and T =
// 3.75.
Horizontal HypothesisOf(const Match& m) {
  Horizontal h;
  h.s = m.Ib / m.Ia;
  h.t = m.xb - h.s * m.xa;
  h.T = h.s < 1 ? 3 : 3 * h.s;
  h.I = m.Ib;
  h.Ia = m.Ia;
  return h;
}

// The model yb = q * ya + c, without a period; V is the tolerance in C's pixels.
struct Vertical {
  double q = 0, c = 0, V = 3;
  bool Supports(const Match& m) const { return std::fabs(m.yb - q * m.ya - c) < V; }
};

// The element range [-(n / 2), n - n / 2 - 1] of a rectangle of n elements.
void ElementRange(const RepRectangle& r, int* lo, int* hi) {
  *lo = -(r.element_count / 2);
  *hi = r.element_count - r.element_count / 2 - 1;
}

}  // namespace

int RoundElementOffset(double v) {
  // The negated comparison also catches NaN, which fails every ordering comparison.
  if (!(std::fabs(v) < 1e9)) return 0;
  // Negative values are mirrored before flooring: -1.5 becomes 2 and then -2, where floor(v + 0.5)
  // would give -1.
  return static_cast<int>(v < 0 ? -std::floor(0.5 - v) : std::floor(0.5 + v));
}

// Rates each group of rectangle i in P against each group of rectangle j in C by the best dot
// product between their members, then picks matches from that table. Results are appended, so the
// caller clears putative_matches first.
void RepetitionManager::MatchElementGroups(int i, int j) {
  const RepetitionAnalyzer& P = *previous_analyzer;
  const RepetitionAnalyzer& C = *current_analyzer;
  const ElementFeatureSet& si = P.element_features[i];
  const ElementFeatureSet& sj = C.element_features[j];
  if (si.group_count <= 0 || sj.group_count <= 0) return;
  std::vector<const uint8_t*> rows_i, rows_j;
  std::vector<int> group_i, group_j;
  CollectMembers(P, i, rows_i, group_i);
  CollectMembers(C, j, rows_j, group_j);
  // Rows are groups of P, columns groups of C. Groups without usable members keep their place with
  // 0, so the selected indices are still group numbers.
  std::vector<int32_t> groups(static_cast<size_t>(si.group_count) * sj.group_count, 0);
  if (!rows_i.empty() && !rows_j.empty()) {
    std::vector<int32_t> dots(rows_i.size() * rows_j.size());
    ComputeDescriptorDotMatrix(static_cast<int>(rows_i.size()), static_cast<int>(rows_j.size()), rows_i.data(),
                               rows_j.data(), dots.data());
    for (size_t a = 0; a < rows_i.size(); ++a) {
      for (size_t b = 0; b < rows_j.size(); ++b) {
        int32_t& g = groups[static_cast<size_t>(group_i[a]) * sj.group_count + group_j[b]];
        g = std::max(g, dots[a * rows_j.size() + b]);
      }
    }
  }
  DescriptorMatchOptions options = DescriptorMatchOptionsFromSettings();
  options.mutual = false;
  options.gpuPermitted = false;
  IntMatrix out;
  const int k = SelectDescriptorMatches(si.group_count, sj.group_count, groups.data(), options, out,
                                        si.group_count >= sj.group_count);
  if (k <= 0) return;
  LogPrintf("%d matches out of [%d|%d] from [%d|%d]\r\n", k, si.group_count, sj.group_count, i, j);
  // Group numbers restart in each rectangle; group_base turns them into indices over the element
  // features of all rectangles.
  for (int m = 0; m < k; ++m) putative_matches.emplace_back(out[0][m] + si.group_base, out[1][m] + sj.group_base);
}

// Fits the horizontal model, then the vertical one on its supporters, then searches for the
// element shift with the largest overlap. final_matches and match_offsets grow together, one
// offset for each match. The first return keeps the results of an earlier run; the later ones
// leave the final lists empty.
void RepetitionManager::MatchRepetitions() {
  if (!previous_analyzer || previous_analyzer->LacksRepetitions() || current_analyzer->LacksRepetitions()) return;
  RepetitionAnalyzer& P = *previous_analyzer;
  RepetitionAnalyzer& C = *current_analyzer;
  putative_matches.clear();
  final_matches.clear();
  match_offsets.clear();
  const int rp = static_cast<int>(std::min(P.element_features.size(), P.rep_rectangles.size()));
  const int rc = static_cast<int>(std::min(C.element_features.size(), C.rep_rectangles.size()));
  for (int i = 0; i < rp; ++i) {
    for (int j = 0; j < rc; ++j) MatchElementGroups(i, j);
  }
  FeatureData fp, fc;
  std::vector<int> rect_p, rect_c;
  P.BuildElementFeatures(fp, rect_p);
  C.BuildElementFeatures(fc, rect_c);
  if (putative_matches.empty()) return;

  std::vector<Match> matches;
  for (const auto& pm : putative_matches) {
    if (pm.first < 0 || pm.first >= static_cast<int>(rect_p.size()) || pm.second < 0 ||
        pm.second >= static_cast<int>(rect_c.size())) {
      continue;
    }
    const float* la = (*fp.locations)[pm.first];
    const float* lb = (*fc.locations)[pm.second];
    const int u = rect_p[pm.first], w = rect_c[pm.second];
    matches.push_back({pm.first, pm.second, la[0], la[1], lb[0], lb[1], P.element_features[u].element_interval,
                       C.element_features[w].element_interval, u, w});
  }
  // Horizontal hypothesis: the largest support, the first among equals.
  Horizontal best;
  int best_support = -1;
  for (const Match& h : matches) {
    // The model divides by Ia and takes remainders by Ib, so a match with a zero or NaN interval
    // proposes none.
    if (!(h.Ia > 0) || !(h.Ib > 0)) continue;
    const Horizontal hyp = HypothesisOf(h);
    int support = 0;
    for (const Match& m : matches) support += hyp.Supports(m) ? 1 : 0;
    if (support > best_support) {
      best_support = support;
      best = hyp;
    }
  }
  std::vector<Match> kept;
  if (best_support > 0) {
    for (Match m : matches) {
      if (!best.Supports(m)) continue;
      // Whole intervals of C between the match and the model: with I = 125 a residual of -248
      // gives -1.984, so e = -2.
      m.e = RoundElementOffset((m.xb - best.s * m.xa - best.t) / best.I);
      kept.push_back(m);
    }
  }
  // Vertical model from pairs of kept matches.
  Vertical vertical;
  int vertical_support = 0;
  for (size_t j = 1; j < kept.size(); ++j) {
    for (size_t i = 0; i < j; ++i) {
      const double da = kept[i].ya - kept[j].ya, db = kept[i].yb - kept[j].yb;
      // Over a shorter distance, small position errors would decide the slope.
      if (!(std::fabs(da) >= 3 && std::fabs(db) >= 3)) continue;
      const double q = db / da;
      // The vertical scale must stay within a factor of two of the horizontal one: s = 1.25 admits
      // q from 0.625 to 2.5.
      if (!(q > 0 && q >= 0.5 * best.s && q <= 2 * best.s)) continue;
      Vertical v;
      v.q = q;
      v.c = ((kept[j].yb - q * kept[j].ya) + (kept[i].yb - q * kept[i].ya)) / 2;
      v.V = q > 1 ? 3 * q : 3;
      int support = 0;
      for (const Match& m : kept) support += v.Supports(m) ? 1 : 0;
      if (support > vertical_support) {
        vertical_support = support;
        vertical = v;
      }
    }
  }
  std::vector<Match> consistent;
  if (vertical_support > 1) {
    for (const Match& m : kept) {
      if (vertical.Supports(m)) consistent.push_back(m);
    }
  }
  LogPrintf("%d initial inliers out of  [%d/%d]\r\n", static_cast<int>(consistent.size()), static_cast<int>(kept.size()),
            static_cast<int>(putative_matches.size()));
  if (vertical_support < 2) return;

  // Element offset by rectangle pair, relative to the pair with most matches.
  const size_t pairs = static_cast<size_t>(rp) * rc;
  std::vector<int> counts(pairs, 0), sums(pairs, 0);
  for (const Match& m : consistent) {
    counts[static_cast<size_t>(m.u) * rc + m.w] += 1;
    sums[static_cast<size_t>(m.u) * rc + m.w] += m.e;
  }
  const size_t ref = static_cast<size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  // Integer division drops the fraction towards zero: a sum of -5 over 3 matches gives -1.
  const int ref_average = counts[ref] ? sums[ref] / counts[ref] : 0;
  for (Match& m : consistent) m.e -= ref_average;
  const int ref_u = static_cast<int>(ref / rc), ref_w = static_cast<int>(ref % rc);
  int loP = 0, hiP = 0, loC = 0, hiC = 0;
  ElementRange(P.rep_rectangles[ref_u], &loP, &hiP);
  ElementRange(C.rep_rectangles[ref_w], &loC, &hiC);
  // The shifts run between aligning the right ends and aligning the left ends of the reference
  // rectangles. Five elements in P, [-2, 2], and six in C, [-3, 2], give z from -1 to 0.
  const int z_from = std::min(hiC - hiP, loC - loP), z_to = std::max(hiC - hiP, loC - loP);
  // Each match's overlap under shift z; 0 when it does not count.
  auto overlap = [&](const Match& m, int z) {
    const RepRectangle& ru = P.rep_rectangles[m.u];
    const RepRectangle& rw = C.rep_rectangles[m.w];
    int lu = 0, hu = 0, lw = 0, hw = 0;
    ElementRange(ru, &lu, &hu);
    ElementRange(rw, &lw, &hw);
    // C's elements cover [Cc, A] after the match's offset, P's cover [D, B] after shift z; o
    // counts the elements they share.
    const int A = hw + m.e, B = hu + z, Cc = lw + m.e, D = lu + z;
    const int o = std::min(A, B) - std::max(Cc, D) + 1;
    // A rectangle that is not full width must contain the other's whole range. If neither is full
    // width, the two ranges must be identical.
    const bool p_ok = ru.full_width || (rw.element_count <= ru.element_count && A <= B && D <= Cc);
    const bool c_ok = rw.full_width || (ru.element_count <= rw.element_count && B <= A && Cc <= D);
    return o >= 1 && p_ok && c_ok ? o : 0;
  };
  int best_z = z_from, best_score = -1;
  for (int z = z_from; z <= z_to; ++z) {
    int score = 0;
    for (const Match& m : consistent) score += overlap(m, z);
    // Strictly greater, so the smallest shift wins among equals.
    if (score > best_score) {
      best_score = score;
      best_z = z;
    }
  }
  const double Ia = best.Ia;
  for (const Match& m : consistent) {
    if (overlap(m, best_z) == 0) continue;
    final_matches.emplace_back(m.a, m.b);
    // Rectified pixels to add to the P feature's x: e = 0, z = -1 and an interval of 100 give 100.
    match_offsets.push_back(static_cast<float>((m.e - best_z) * Ia));
  }
  LogPrintf("%d final inliers and %d extended inliers\r\n", static_cast<int>(final_matches.size()), std::max(0, best_score));
}

// The order matters: the export sets the features, old geometry is cleared before SetMatches
// stores the new matches, and the offsets are added while locations are still rectified.
void RepetitionManager::ExportMatchesToPair(ImagePair* pair, bool matches, bool rectified) {
  if (!pair || !pair->image1 || !pair->image2) return;
  // Mode 2 draws what the export fills.
  ScopedGLMutex lock(gl_window);
  if (previous_analyzer) previous_analyzer->ExportImageAndFeatures(*pair->image1, matches, rectified);
  current_analyzer->ExportImageAndFeatures(*pair->image2, matches, rectified);
  ClearPairGeometry(pair->geometry);
  pair->putativeCount = 0;
  pair->inliers.Release();
  if (matches && !putative_matches.empty()) {
    std::vector<int32_t> putative, inliers;
    for (const auto& m : putative_matches) putative.insert(putative.end(), {m.first, m.second});
    for (const auto& m : final_matches) inliers.insert(inliers.end(), {m.first, m.second});
    pair->SetMatches(static_cast<int>(putative_matches.size()), putative.data(), static_cast<int>(final_matches.size()),
                     inliers.empty() ? nullptr : inliers.data());
    // Each first-image feature moves once, by its first match's offset.
    BasicImage& first = *pair->image1;
    std::vector<bool> moved(first.count > 0 ? first.count : 0, false);
    for (size_t k = 0; k < final_matches.size() && k < match_offsets.size(); ++k) {
      const int f = final_matches[k].first;
      if (f < 0 || f >= first.count || !first.locations || moved[f]) continue;
      (*first.locations)[f][0] += match_offsets[k];
      moved[f] = true;
    }
  }
  // Comes last because match_offsets are in rectified pixels and do not fit photograph
  // coordinates.
  if (!rectified) {
    if (previous_analyzer) previous_analyzer->MapRectifiedFeaturesToPhoto(*pair->image1);
    current_analyzer->MapRectifiedFeaturesToPhoto(*pair->image2);
  }
}

}  // namespace marovane
