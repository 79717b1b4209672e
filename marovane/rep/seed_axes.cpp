// Which candidates are evaluated, the axes that support a candidate and
// their vertical extents, the seed axis of a new repetition, its growth over
// axes half an interval apart, and higher-level repetitions made of pairs of
// repetitions.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {

// Yields the location row of a feature, or null when the index is out of range or the rows are
// narrower than 4. The width test matters because ComputeAxisExtents reads column 3 of the row;
// every caller here tests for null and skips the pair.
const float* RepetitionAnalyzer::RectifiedLocation(int feature) const {
  const FeatureData& f = *rectified_image;
  if (!f.locations || feature < 0 || feature >= f.count || feature >= f.locations->height || f.locations->width < 4) {
    return nullptr;
  }
  return (*f.locations)[feature];
}

const SymmetryAxis* RepetitionAnalyzer::AxisAt(int index) const {
  if (index < 0 || index >= static_cast<int>(symmetry_axes.size())) return nullptr;
  return &symmetry_axes[static_cast<size_t>(index)];
}

// Sets one flag per candidate, 1 when its interval is within a factor 1.2 of candidate 0, and
// records in multiple_of the first earlier candidate whose interval it repeats in half steps.
// FindHigherLevelRepetition may later raise a flag to 2 and reset multiple_of.
void RepetitionAnalyzer::MarkMultipleCandidates(std::vector<int>& near_flags) {
  const int n = static_cast<int>(interval_candidates.size());
  near_flags.assign(static_cast<size_t>(n), 0);
  if (n == 0) return;
  const float i0 = interval_candidates[0].interval;
  for (int i = n - 1; i >= 0; --i) {
    IntervalCandidate& c = interval_candidates[static_cast<size_t>(i)];
    // Skipped candidates keep flag 0 and whatever multiple_of they had.
    if (c.kind != 0 || !(c.interval > 0)) continue;
    c.multiple_of = -1;
    // As ratios, so that exactly 1.2 times is not near.
    if (c.interval / i0 < 1.2f && i0 / c.interval < 1.2f) near_flags[static_cast<size_t>(i)] = 1;
    for (int k = 0; k < i; ++k) {
      const float ik = interval_candidates[static_cast<size_t>(k)].interval;
      if (!(ik > 0)) continue;
      // Distance of the ratio from the nearest multiple of one half, at most 0.25. Intervals 151
      // and 100 give 1.51 and m = 0.01, a multiple; 130 and 100 give m = 0.2, or 20 units, which
      // is not.
      double m = std::fmod(c.interval / ik, 0.5);
      m = std::min(m, 0.5 - m);
      // The second test accepts an absolute error below 3 units, so 52 against 20 (ratio 2.6, m =
      // 0.1, 2 units) also counts. The break keeps the lowest matching index.
      if (m < 0.02 || m * ik < 3) {
        c.multiple_of = k;
        break;
      }
    }
  }
}

// Fills list with indices into symmetry_axes that fit candidate n, and marks them with n in
// labels. A candidate without a parent is supported by axes lying whole half intervals apart; one
// with a parent takes its axes from the positions of the parent's repetitions.
int RepetitionAnalyzer::CollectSymmetrySupport(int n, std::vector<int>& labels, std::vector<int>& list) {
  list.clear();
  if (n < 0 || n >= static_cast<int>(interval_candidates.size())) return 0;
  const IntervalCandidate& cand = interval_candidates[static_cast<size_t>(n)];
  const float I = cand.interval, h = I / 2;
  const int A = std::min(static_cast<int>(symmetry_axes.size()), static_cast<int>(labels.size()));
  if (!(h > 0)) return 0;
  const IntervalCandidate* parent = nullptr;
  if (cand.parent >= 0 && cand.parent < static_cast<int>(interval_candidates.size())) {
    parent = &interval_candidates[static_cast<size_t>(cand.parent)];
  }
  if (!parent) {
    for (int a = 0; a < A; ++a) {
      for (int b = a + 1; b < A; ++b) {
        const float dx = std::fabs(symmetry_axes[static_cast<size_t>(a)].x - symmetry_axes[static_cast<size_t>(b)].x);
        // Without this cut, two nearly coincident axes would pass the next test as zero half steps
        // apart.
        if (dx < 0.45f * I) continue;
        const double f = std::fmod(dx / h, 1.0);
        // The spacing must be within 3 units of a multiple of h. For I = 100, a dx of 48 is 2
        // units off and passes, while 46 is 4 units off and fails.
        if (!(h * std::min(f, 1 - f) < 3)) continue;
        // The labels are tested before they are set, so an axis that takes part in several pairs
        // enters the list once. A label from another candidate is overwritten.
        if (labels[static_cast<size_t>(a)] != n) list.push_back(a);
        if (labels[static_cast<size_t>(b)] != n) list.push_back(b);
        labels[static_cast<size_t>(a)] = labels[static_cast<size_t>(b)] = n;
      }
    }
    // A short list is topped up with unclaimed axes. Their label stays -1, so GrowFromHalfAxes,
    // which compares labels, keeps them apart from the axes marked n.
    if (list.size() < 10) {
      for (int a = 0; a < A; ++a) {
        if (labels[static_cast<size_t>(a)] == -1) list.push_back(a);
      }
    }
  } else {
    for (int a = 0; a < A; ++a) {
      const float x = symmetry_axes[static_cast<size_t>(a)].x;
      for (const Repetition& r : repetitions) {
        if (r.candidate_index != cand.parent) continue;
        const float c = (r.GetLeftEdge() + r.GetRightEdge()) / 2;
        const float tol = 0.05f * h;
        // Accepts an axis at the centre of a parent repetition or half an interval to either side.
        // With I = 200 and c = 300, x may lie within 5 of 200, 300 or 400. The break prevents a
        // second entry when several repetitions match.
        if (std::fabs(x - c) <= tol || std::fabs(x - c - h) <= tol || std::fabs(x - c + h) <= tol) {
          list.push_back(a);
          labels[static_cast<size_t>(a)] = n;
          break;
        }
      }
    }
  }
  LogPrintf("+++++++++++++++++++++++++++++\r\n");
  LogPrintf("Symmetry support for %.1f [%d]\r\n", I, static_cast<int>(list.size()));
  return static_cast<int>(list.size());
}

// Orders the list from left to right, as ChooseSeedAxis and GrowFromHalfAxes require. Their other
// arrays are indexed by position in this list, so sorting after those are filled would misalign
// them.
void RepetitionAnalyzer::SortAxesByX(std::vector<int>& list) const {
  auto x = [&](int a) { return AxisAt(a) ? AxisAt(a)->x : 0.0f; };
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      if (x(list[j]) < x(list[i])) std::swap(list[i], list[j]);
    }
  }
}

// Gives each listed axis a vertical range, taken from the parent's repetitions or from the
// candidate's feature pairs that straddle the axis. Equal top and bottom mean that no range has
// been established.
void RepetitionAnalyzer::ComputeAxisExtents(int candidate, const std::vector<int>& list, std::vector<float>& tops,
                                            std::vector<float>& bottoms) {
  const float H = static_cast<float>(rectified_image->PhotoINFO::height);
  // Both start at H, so every axis counts as undetermined in the first pass.
  tops.assign(list.size(), H);
  bottoms.assign(list.size(), H);
  if (candidate < 0 || candidate >= static_cast<int>(interval_candidates.size())) return;
  const IntervalCandidate& c = interval_candidates[static_cast<size_t>(candidate)];
  if (c.parent >= 0) {
    // All axes share one range here: the union of the parent's repetitions flagged by
    // FindHigherLevelRepetition, widened by an eighth of their fitted interval.
    float top = H, bottom = 0;
    for (const Repetition& r : repetitions) {
      if (!r.higher_level || r.candidate_index != c.parent) continue;
      const float I = r.GetFittedInterval();
      top = std::min(top, r.top - I / 8);
      bottom = std::max(bottom, r.bottom + I / 8);
    }
    tops.assign(list.size(), top);
    bottoms.assign(list.size(), bottom);
    return;
  }
  if (c.members.size() < 2) {
    tops.assign(list.size(), 0.0f);
    bottoms.assign(list.size(), 0.0f);
    return;
  }
  // The first pass counts just the pairs that share a feature with the axis itself. Axes still
  // without a range are retried in the second pass with every straddling pair.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (tops[i] != bottoms[i]) continue;
      const SymmetryAxis* axis = AxisAt(list[i]);
      if (!axis) continue;
      std::unordered_set<int> own(axis->pairs.begin(), axis->pairs.end());
      float top = H, bottom = 0, lowest = 0;
      int counted = 0;
      // Members are stored flat, two per pair; an odd last entry is ignored.
      for (size_t k = 0; k + 1 < c.members.size(); k += 2) {
        const int u = c.members[k], v = c.members[k + 1];
        const float* lu = RectifiedLocation(u);
        const float* lv = RectifiedLocation(v);
        // The first feature of the pair must be on the left of the axis and the second on the
        // right, or either may lie on it.
        if (!lu || !lv || !(lu[0] <= axis->x && axis->x <= lv[0])) continue;
        if (pass == 0 && !own.count(u) && !own.count(v)) continue;
        ++counted;
        // The margin around the feature's row is three times column 3, capped at 10: a value of 2
        // gives 6, a value of 5 gives 10.
        const float M = std::min(3 * lu[3], 10.0f);
        top = std::min(top, lu[1] - M);
        bottom = std::max(bottom, lu[1] + M);
        lowest = std::max(lowest, lu[1] + M);
      }
      if (counted > 2) {
        tops[i] = std::max(top, 0.0f);
        bottoms[i] = std::min(bottom, H);
      } else {
        // With two pairs or fewer the values are made equal, which keeps the axis open for the
        // second pass and marks it undetermined after that.
        tops[i] = bottoms[i] = lowest;
      }
    }
  }
}

// Returns a position in list, not an axis index, or -1 when no axis is free. It prefers a well
// supported pair half an interval apart, from the longest chain possible, and otherwise falls back
// on support and then score. The list must be sorted by x.
int RepetitionAnalyzer::ChooseSeedAxis(float I, const std::vector<int>& list, const std::vector<int>& used,
                                       const std::vector<int>& supports, const std::vector<float>& scores,
                                       int* best_support) {
  const int n = static_cast<int>(list.size());
  *best_support = 0;
  if (n == 0 || used.size() < list.size() || supports.size() < list.size() || scores.size() < list.size()) return -1;
  const float c = I / 16;
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<size_t>(i)] = AxisAt(list[static_cast<size_t>(i)]) ? AxisAt(list[static_cast<size_t>(i)])->x : 0;
  auto sup = [&](int i) { return supports[static_cast<size_t>(i)]; };
  auto is_free = [&](int i) { return used[static_cast<size_t>(i)] < 0; };
  std::vector<int> chain_id(static_cast<size_t>(n), -1), chain_len;
  // Groups neighbouring supported axes that follow each other at I / 2, give or take I / 16. With
  // I = 160 and supported axes at 100, 182, 261 and 400, the gaps 82 and 79 join and 139 does not,
  // giving chains of 3 and 1. A neighbour's chain is the newest one, hence back().
  for (int i = 0; i < n; ++i) {
    if (sup(i) <= 0) continue;
    if (i > 0 && chain_id[static_cast<size_t>(i - 1)] >= 0 &&
        std::fabs(x[static_cast<size_t>(i)] - x[static_cast<size_t>(i - 1)] - I / 2) <= c) {
      chain_id[static_cast<size_t>(i)] = chain_id[static_cast<size_t>(i - 1)];
      ++chain_len.back();
    } else {
      chain_id[static_cast<size_t>(i)] = static_cast<int>(chain_len.size());
      chain_len.push_back(1);
    }
  }
  auto chain = [&](int i) { return chain_id[static_cast<size_t>(i)] < 0 ? 0 : chain_len[static_cast<size_t>(chain_id[static_cast<size_t>(i)])]; };
  int J = 0;
  for (int len : chain_len) J = std::max(J, len);
  // Starts with axes in the longest chains and lowers the demanded length until some pair
  // qualifies.
  for (int j = J; j >= 1; --j) {
    int best = -1, strength_best = 0;
    for (int k = 0; k < n; ++k) {
      if (!is_free(k) || sup(k) <= 0 || chain(k) < j) continue;
      int f = 0;
      for (int l = k + 1; l < n; ++l) {
        if (!is_free(l) || sup(l) <= 0) continue;
        const float dx = x[static_cast<size_t>(l)] - x[static_cast<size_t>(k)];
        // Relies on ascending x: beyond this distance no later axis can be a partner.
        if (dx > I / 2 + c) break;
        if (dx > I / 2 - c) {
          const int strength = std::min(sup(k), sup(l));
          // f is the strongest support found between k and its partner. A pair weaker than that is
          // refused: with supports 8, 6, 5 the strength is 5 and the search stops, while 8, 6, 7
          // gives 7 and passes.
          if (strength < f) break;
          if (strength > strength_best) {
            strength_best = strength;
            best = sup(l) > sup(k) ? l : k;
          }
        } else {
          f = std::max(f, sup(l));
        }
      }
    }
    if (best >= 0) {
      *best_support = sup(best);
      return best;
    }
  }
  // No pair qualified, so take the free axis with most support, the score deciding ties.
  int chosen = -1;
  for (int i = 0; i < n; ++i) {
    if (!is_free(i)) continue;
    if (chosen < 0 || sup(i) > sup(chosen) ||
        (sup(i) == sup(chosen) && scores[static_cast<size_t>(i)] > scores[static_cast<size_t>(chosen)])) {
      chosen = i;
    }
  }
  if (chosen < 0) return -1;
  *best_support = std::max(0, sup(chosen));
  int seed = chosen;
  float best_score = 0;
  // The seed may move to the best scoring axis within one interval of the chosen one, and here
  // axes marked 3 are eligible too. best_support still describes the chosen axis, not the one
  // returned.
  for (int i = 0; i < n; ++i) {
    const int u = used[static_cast<size_t>(i)];
    if (!(u < 0 || u == 3) || std::fabs(x[static_cast<size_t>(i)] - x[static_cast<size_t>(chosen)]) > I) continue;
    if (scores[static_cast<size_t>(i)] > best_score) {
      best_score = scores[static_cast<size_t>(i)];
      seed = i;
    }
  }
  return seed;
}

// Extends R from the seed at position s, first left and then right, over axes with the seed's
// label. R must already hold an element. Each axis is measured from the current outermost element,
// so small interval errors do not add up. first_index and last_index count half steps; axes taken
// are marked 1 in used.
void RepetitionAnalyzer::GrowFromHalfAxes(Repetition& R, int s, const std::vector<int>& list,
                                          const std::vector<int>& supports, const std::vector<int>& labels,
                                          std::vector<int>& used) {
  const int n = static_cast<int>(list.size());
  if (s < 0 || s >= n || R.positions.empty()) return;
  const float h = R.interval / 2;
  const int G = settings().max_skipped_half_steps.load();
  const int Ss = supports[static_cast<size_t>(s)];
  auto label = [&](int i) {
    const int a = list[static_cast<size_t>(i)];
    return a >= 0 && a < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(a)] : -1;
  };
  const int g = label(s);
  used[static_cast<size_t>(s)] = 1;
  auto xof = [&](int i) { return AxisAt(list[static_cast<size_t>(i)]) ? AxisAt(list[static_cast<size_t>(i)])->x : 0.0f; };
  if (h > 0) {
    for (int a = s - 1; a >= 0; --a) {
      if (used[static_cast<size_t>(a)] == 1 || label(a) != g) continue;
      const float xa = xof(a);
      // E is the signed distance in half steps. With h = 80, the front at 400 and xa = 242, E is
      // -1.975 and frac 0.025, within the allowed sixteenth.
      const double E = (xa - R.positions.front()) / h, frac = E - std::floor(E);
      // An axis off the grid of the outer element is still accepted if it lies one full interval
      // from the next element inward, so one displaced element does not stop growth.
      if (frac > 0.0625 && frac < 0.9375 &&
          !(R.positions.size() >= 2 && std::fabs(xa - R.positions[1] + R.interval) / h <= 0.0625)) {
        continue;
      }
      // The slack of 0.1 exceeds the sixteenth allowed above, so -1.975 and -2.05 both round to
      // -2.
      const int k = static_cast<int>(std::ceil(E - 0.1));
      // Zero steps would duplicate the front element. The support must also exceed a tenth of the
      // seed's, so a seed with 20 needs at least 3.
      if (k == 0 || !(supports[static_cast<size_t>(a)] > Ss / 10.0)) continue;
      // The list is sorted, so the remaining axes are further away still.
      if (k < -G) break;
      // k = -2 skips one half position and gives a gap of 1; direct neighbours give 0.
      R.max_gap = std::max(R.max_gap, -k - 1);
      R.PrependElement(xa, 0, 0);
      R.first_index += k;
      used[static_cast<size_t>(a)] = 1;
    }
    for (int a = s + 1; a < n; ++a) {
      if (used[static_cast<size_t>(a)] == 1 || label(a) != g) continue;
      const float xa = xof(a);
      const double E = (xa - R.positions.back()) / h, frac = E - std::floor(E);
      const size_t m = R.positions.size();
      if (frac > 0.0625 && frac < 0.9375 &&
          !(m >= 2 && std::fabs(xa - R.positions[m - 2] - R.interval) / h <= 0.0625)) {
        continue;
      }
      // Mirror of the left side: 0.97 and 1.04 both become 1.
      const int k = static_cast<int>(std::floor(E + 0.1));
      if (k == 0) continue;
      if (k > G) break;
      if (!(supports[static_cast<size_t>(a)] > Ss / 10.0)) continue;
      R.max_gap = std::max(R.max_gap, k - 1);
      R.AppendElement(xa, 0, 0);
      R.last_index += k;
      used[static_cast<size_t>(a)] = 1;
    }
  }
  if (R.last_index - R.first_index == 1) LogPrintf("NOTE: 2 half-axes case\r\n");
  // Used for the log line alone.
  const float rows = R.interval > 0 ? (R.bottom - R.top) / R.interval * settings().interval_mult.load() : 0;
  LogPrintf("xc = %.1f[%d], support=%d, gaph=%d, rows=%.0f\r\n", R.start_x, Ss, static_cast<int>(R.positions.size()),
            R.max_gap, rows);
  R.CentreOnElement();
}

// Looks for two separate repetitions of candidate n whose combined width matches the interval of a
// later candidate, and makes n the parent of the first one that fits. That link switches
// CollectSymmetrySupport and ComputeAxisExtents to their parent branches for it.
bool RepetitionAnalyzer::FindHigherLevelRepetition(int n, std::vector<int>& near_flags) {
  struct Pair {
    float span, inner_right, inner_left;
    int s, p;
  };
  std::vector<Pair> pairs;
  // Both loops stop at the first other candidate index, so the repetitions of n must be the last
  // ones in the vector.
  for (int s = static_cast<int>(repetitions.size()) - 1; s >= 0 && repetitions[static_cast<size_t>(s)].candidate_index == n; --s) {
    const Repetition& rs = repetitions[static_cast<size_t>(s)];
    for (int p = s - 1; p >= 0 && repetitions[static_cast<size_t>(p)].candidate_index == n; --p) {
      const Repetition& rp = repetitions[static_cast<size_t>(p)];
      const float ls = rs.GetLeftEdge(), rsr = rs.GetRightEdge(), lp = rp.GetLeftEdge(), rpr = rp.GetRightEdge();
      // Pairs must be disjoint horizontally but, by the next test, share some rows.
      if (ls < rpr && lp < rsr) continue;
      if (!(rp.top < rs.bottom && rp.bottom > rs.top)) continue;
      // One difference is the space between the facing edges and the other spans both repetitions,
      // so the smaller is the gap.
      const float gap = std::min(std::fabs(ls - rpr), std::fabs(rsr - lp));
      // Mean interval times the smaller element count, plus the gap: intervals 40 and 44, counts 3
      // and 4 and a gap of 30 give 84 * 3 / 2 + 30 = 156.
      const float span = (rs.GetFittedInterval() + rp.GetFittedInterval()) * std::min(rs.ElementCount(), rp.ElementCount()) / 2 + gap;
      pairs.push_back({span, std::min(rsr, rpr), std::max(ls, lp), s, p});
    }
  }
  if (pairs.empty()) return false;
  for (int H = n + 1; H < static_cast<int>(interval_candidates.size()); ++H) {
    IntervalCandidate& ch = interval_candidates[static_cast<size_t>(H)];
    const float IH = ch.interval;
    if (!(IH > 0)) continue;
    for (const Pair& k : pairs) {
      const float off = std::fabs(k.span - IH);
      // For intervals below 60 the fixed 3 units is the wider tolerance.
      if (!(off <= 0.05f * IH || off <= 3)) continue;
      bool found = false;
      for (size_t m = 0; m + 1 < ch.members.size() && !found; m += 2) {
        const float* a = RectifiedLocation(ch.members[m]);
        const float* b = RectifiedLocation(ch.members[m + 1]);
        if (!a || !b) continue;
        const float hi = std::max(a[0], b[0]), lo = std::min(a[0], b[0]);
        // At least one feature pair of the candidate must reach across or touch the gap. With the
        // gap from 300 to 330, a pair at 200 and 356 does; one at 340 and 496 does not.
        found = hi >= k.inner_right && lo <= k.inner_left;
      }
      if (!found) continue;
      LogPrintf("NOTE: Higher level repetition[%.1f]\r\n", IH);
      if (H < static_cast<int>(near_flags.size())) near_flags[static_cast<size_t>(H)] = 2;
      ch.multiple_of = -1;
      ch.parent = n;
      // Other pairs with a fitting span are flagged as well, so that ComputeAxisExtents takes its
      // range from all of them.
      for (const Pair& q : pairs) {
        if (std::fabs(q.span - IH) <= 0.05f * IH) {
          repetitions[static_cast<size_t>(q.s)].higher_level = 1;
          repetitions[static_cast<size_t>(q.p)].higher_level = 1;
        }
      }
      return true;
    }
  }
  return false;
}

}  // namespace marovane
