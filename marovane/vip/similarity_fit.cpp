/*
 * Fits a scale, rotation and translation, or a translation alone, that takes the B positions of
 * matches onto the A positions despite wrong matches. In FitSimilarity every match serves as a
 * hypothesis: FirstBestHypothesis counts support through HypothesisCounter, ScoreHypothesis
 * recomputes the winner, ClassifyMatchStages grades the matches against it, and the accepted ones
 * can go to a closing estimator. ScoreHypothesis and HypothesisCounter must give equal counts, so
 * a change to the arithmetic of one has to be made in the other. The translation fits share
 * BestDifference and DifferenceWithin.
 */
#include "marovane/vip/similarity_fit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/vip/row_threads.h"

namespace marovane {
namespace {

// With fewer matches than this no fit is tried, and a fit with fewer than kMinInliers supporters
// is dropped.
constexpr int kMinMatches = 15;
constexpr int kMinInliers = 5;

// Size in A over size in B, so it estimates the same s that Residual applies to the B position.
double Ratio(const VIPPair& m) { return static_cast<double>(m.a->size) / m.b->size; }

// The band is symmetric for ratios: s = 1 and f = 1.16 accept about 0.86 to 1.16. f has to be at
// least 1 for the band to hold s itself, and a NaN ratio fails.
bool ScaleConsistent(double ratio, double s, double f) { return s / f <= ratio && ratio <= s * f; }

// Compares axis-angle vectors by squared distance, so r is a squared limit too.
bool RotationConsistent(const double* v, const double* w, double r) {
  const double d[3] = {v[0] - w[0], v[1] - w[1], v[2] - w[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= r;
}

// x_A - t - s R x_B.
void Residual(const VIPPair& m, const Similarity3D& sim, double* e) {
  const float* a = m.a->position;
  const float* b = m.b->position;
  for (int i = 0; i < 3; ++i)
    e[i] = a[i] - sim.t[i] -
           sim.s * (sim.R[i * 3] * b[0] + sim.R[i * 3 + 1] * b[1] + sim.R[i * 3 + 2] * b[2]);
}

bool TranslationInlier(const VIPPair& m, const Similarity3D& sim, double tau) {
  double e[3];
  Residual(m, sim, e);
  return e[0] * e[0] + e[1] * e[1] + e[2] * e[2] <= tau * tau;  // NaN fails
}

void LogThresholds(const SimilarityThresholds& th) {
  LogPrintf("Thresholds : %.2f, %.2f, %.2f\r\n", th.scale_factor, th.rotation_limit,
            th.translation_tolerance);
}

// The most supported difference of a list of (A, B) positions; *best its count.
template <typename Position>
int BestDifference(int count, Position position, double tolerance, double* estimate) {
  int best = 0;
  // Each pair's difference b - a is tried as the answer and checked against all pairs, so the work
  // grows with the square of count.
  for (int h = 0; h < count; ++h) {
    double ah[3], bh[3];
    position(h, ah, bh);
    int support = 0;
    for (int k = 0; k < count; ++k) {
      double ak[3], bk[3];
      position(k, ak, bk);
      // The tolerance holds for each axis alone, so the accepted region is a box, not a sphere.
      bool inside = true;
      for (int i = 0; i < 3 && inside; ++i)
        inside = std::fabs((bk[i] - ak[i]) - (bh[i] - ah[i])) < tolerance;
      support += inside;
    }
    // Strictly more, so the first of equals wins: differences 1.0, 1.1 and 5.0 on one axis with
    // tolerance 0.2 give support 2, 2 and 1, and 1.0 stays. Without any support the estimate is
    // left as it came in.
    if (support > best) {
      best = support;
      for (int i = 0; i < 3; ++i) estimate[i] = bh[i] - ah[i];
    }
  }
  return best;
}

// sign is 1 for a value stored as b - a and -1 for one stored as a - b, like the ground truth. The
// negated comparison makes NaN fail.
template <typename Position>
bool DifferenceWithin(int k, Position position, const double* value, double sign, double tolerance) {
  double a[3], b[3];
  position(k, a, b);
  for (int i = 0; i < 3; ++i)
    if (!(std::fabs((b[i] - a[i]) - sign * value[i]) < tolerance)) return false;
  return true;
}

void LogTranslation(int best, int zero, const double* translation, const double* groundTruth) {
  LogPrintf("Final Inliers %d, ", best);
  LogPrintf("zero matches %d\r\n", zero);
  LogPrintf("Resulting translation: ( %.3f, %.3f, %.3f)\r\n", translation[0], translation[1],
            translation[2]);
  LogPrintf("Difference with ground truth: ( %.3f, %.3f, %.3f)\r\n",
            translation[0] - groundTruth[0], translation[1] - groundTruth[1],
            translation[2] - groundTruth[2]);
}

}  // namespace

SimilarityThresholds InitialSimilarityThresholds(double translationTolerance) {
  // The factor is about 1.16 either way. The rotation limit is a squared length, so vectors may
  // lie about 0.262 apart.
  return {std::exp(0.15), 0.06853891945200942, translationTolerance};
}

namespace {

// Per-match values every hypothesis reads, as arrays: computed once a fit.
struct MatchTable {
  int n = 0;
  std::vector<double> ratio, logRatio, rotation[3];
  std::vector<double> a[3], b[3];  // the positions' floats, widened once
  MatchTable(const std::vector<VIPPair>& matches, const std::vector<double>& rotationVectors)
      : n(static_cast<int>(matches.size())) {
    ratio.reserve(n);
    logRatio.reserve(n);
    for (int k = 0; k < n; ++k) {
      const VIPPair& m = matches[k];
      ratio.push_back(Ratio(m));
      logRatio.push_back(std::log(ratio.back()));
      for (int i = 0; i < 3; ++i) {
        // One array per component instead of triples, so that four matches can be loaded side by
        // side.
        rotation[i].push_back(rotationVectors[3 * k + i]);
        a[i].push_back(m.a->position[i]);
        b[i].push_back(m.b->position[i]);
      }
    }
  }
};

// The straightforward scoring; also makes the marks.
int ScoreHypothesis(const std::vector<VIPPair>& matches, const MatchTable& table,
                    const std::vector<double>& rotationVectors, int h, Similarity3D& similarity,
                    const SimilarityThresholds& thresholds, std::vector<int>& marks,
                    bool keepScaleAndRotation) {
  const int n = static_cast<int>(matches.size());
  marks.assign(n, 0);
  const double* wh = &rotationVectors[3 * h];
  const double f = thresholds.scale_factor;
  const double r = thresholds.rotation_limit;
  int count = 0;
  // Scale and rotation stay as given. Matches are picked by the given scale, but by closeness to
  // the rotation vector of match h, not to similarity.R.
  if (keepScaleAndRotation) {
    for (int k = 0; k < n; ++k) {
      marks[k] = ScaleConsistent(table.ratio[k], similarity.s, f) &&
                 RotationConsistent(&rotationVectors[3 * k], wh, r);
      count += marks[k];
    }
  } else {
    const double s = table.ratio[h];
    // Logarithms: the product of hundreds of ratios overflows.
    double logSum = 0, w[3] = {0, 0, 0};
    int used = 0;
    for (int k = 0; k < n; ++k) {
      const double* v = &rotationVectors[3 * k];
      if (!ScaleConsistent(table.ratio[k], s, f) || !RotationConsistent(v, wh, r)) continue;
      marks[k] = 1;
      logSum += table.logRatio[k];
      for (int i = 0; i < 3; ++i) w[i] += v[i];
      ++used;
    }
    // Match h goes on to the translation test even if it failed its own scale or rotation test, as
    // with a NaN ratio; count is then 1.
    marks[h] = 1;
    count = used + (used == 0);
    if (used > 0) {
      // The geometric mean treats a ratio and its inverse alike: 0.9 and 1 / 0.9 average to 1.
      similarity.s = std::exp(logSum / used);
      for (double& x : w) x /= used;
      AxisAngleToRotation(w, similarity.R);
    } else {
      similarity.s = s;
      AxisAngleToRotation(wh, similarity.R);
    }
  }
  // Reached when scale and rotation are kept and nothing was picked; the other branch sets count
  // to at least 1.
  if (count == 0) return 0;
  // Cleared first because Residual subtracts t; what remains is the translation that takes b_h
  // onto a_h.
  similarity.t[0] = similarity.t[1] = similarity.t[2] = 0;
  double e[3];
  Residual(matches[h], similarity, e);  // a_h - s R b_h
  for (int i = 0; i < 3; ++i) similarity.t[i] = e[i];
  int inliers = 0;
  for (int k = 0; k < n; ++k) {
    if (!marks[k]) continue;
    // From here the marks shrink from picked matches to inliers, and that is what the caller
    // receives.
    marks[k] = TranslationInlier(matches[k], similarity, thresholds.translation_tolerance);
    inliers += marks[k];
  }
  return inliers;
}

// The same counts as ScoreHypothesis with the same arithmetic in the same
// order, over the arrays, for a group of hypotheses at once: the match
// arrays are read a tile at a time for the whole group, so they come from
// cache rather than memory. The scale and rotation tests pick matches four
// at a time and the sums add up in index order, as before; the translation
// test then runs over the picked ones. One per thread; no allocation per
// hypothesis.
//
// With a floor (the fit's search for its first best hypothesis), a
// hypothesis is given up, with the count -1, as soon as it can no longer
// reach the floor: its translation inliers are among its picked matches
// (and itself), so after each tile at most what was counted plus what is
// left can come. The floor is the best count any thread has finished, so
// every hypothesis with the largest count is counted in full.
class HypothesisCounter {
 public:
  // This many hypotheses share one walk over the match arrays.
  static constexpr int kGroup = 8;
  // Four matches share a byte of bits_, so each tile has to begin on a fresh byte.
  static constexpr int kTile = 1024;  // a multiple of four

  HypothesisCounter(const std::vector<VIPPair>& matches, const MatchTable& table,
                    const SimilarityThresholds& thresholds, bool keepScaleAndRotation,
                    std::atomic<int>* floor = nullptr)
      : matches_(matches),
        table_(table),
        thresholds_(thresholds),
        keep_(keepScaleAndRotation),
        floor_(floor),
        picked_(kTile + 4),
        bits_(kGroup * static_cast<size_t>((table.n + 3) / 4)),
        tilePicks_(kGroup * static_cast<size_t>(Tiles())) {}

  // counts[h] for h in [begin, end), each from a copy of incoming.
  void Count(int begin, int end, const Similarity3D& incoming, int* counts) {
    const MatchTable& m = table_;
    const double f = thresholds_.scale_factor;
    for (int first = begin; first < end; first += kGroup) {
      const int size = std::min(kGroup, end - first);
      // The state is new for each group, while bits_ and tilePicks_ are reused and overwritten.
      Hypothesis group[kGroup];
      for (int j = 0; j < size; ++j) {
        Hypothesis& g = group[j];
        g.h = first + j;
        g.sim = incoming;
        for (int i = 0; i < 3; ++i) g.wh[i] = m.rotation[i][g.h];
        const double s = keep_ ? incoming.s : m.ratio[g.h];
        // The same expressions as in ScaleConsistent, so the ends of the band round alike.
        g.lo = s / f;
        g.hi = s * f;
      }
      // The first sweep picks by scale and rotation. Translation has to wait for a second one,
      // since it needs the mean scale and rotation over all picks.
      for (int k = 0, t = 0; k < m.n; k += kTile, ++t) {
        const int end = std::min(m.n, k + kTile);
        for (int j = 0; j < size; ++j) {
          Hypothesis& g = group[j];
          if (g.givenUp) continue;
          const int before = g.used;
          PickTile(g, Bits(j), k, end);
          // Remembered per tile, so the second sweep knows how many picks each tile settles.
          TilePicks(j)[t] = g.used - before;
          // Every match not yet seen might still be picked and an inlier.
          GiveUpBelowFloor(g, g.used + (m.n - end) + 1);
        }
      }
      const double tau = thresholds_.translation_tolerance;
      const double tau2 = tau * tau;
      for (int j = 0; j < size; ++j)
        if (!group[j].givenUp) Settle(group[j]);
      for (int k = 0, t = 0; k < m.n; k += kTile, ++t) {
        for (int j = 0; j < size; ++j) {
          Hypothesis& g = group[j];
          // A hypothesis that is not counted had nothing picked under a kept scale and rotation;
          // its result stays 0.
          if (!g.counted || g.givenUp) continue;
          g.inliers += CountTile(g.sim, Bits(j), k, std::min(m.n, k + kTile), tau2);
          // The tile's picks are now decided, so the bound shrinks by those that were no inliers.
          g.unsettled -= TilePicks(j)[t];
          GiveUpBelowFloor(g, g.inliers + g.unsettled + 1);
        }
      }
      for (int j = 0; j < size; ++j) {
        const Hypothesis& g = group[j];
        if (g.givenUp) {
          counts[g.h] = -1;
          continue;
        }
        // A hypothesis among its own picks was counted in the sweep; otherwise it is tested here,
        // as ScoreHypothesis does by setting marks[h]. Match 10 has its flag in byte 2, bit 2.
        int inliers = g.inliers;
        // The hypothesis itself is always tried.
        if (g.counted && !keep_ && !((Bits(j)[g.h >> 2] >> (g.h & 3)) & 1))
          inliers += Inlier(g.h, g.sim, tau2);
        counts[g.h] = inliers;
        // Raised with finished counts, never with bounds, so a raised floor is a count that some
        // hypothesis really reached.
        if (floor_) RaiseFloor(inliers);
      }
    }
  }

 private:
  // Running state of one hypothesis: the first sweep fills used, logSum and w, Settle turns them
  // into sim, and the second sweep moves matches out of unsettled and counts the inliers.
  struct Hypothesis {
    int h = 0, used = 0, inliers = 0;
    int unsettled = 0;  // picked matches not yet tested for translation
    bool counted = false, givenUp = false;
    double lo = 0, hi = 0, wh[3] = {0, 0, 0};
    double logSum = 0, w[3] = {0, 0, 0};
    Similarity3D sim;
  };

  // Rows are rounded up to whole bytes: 10 matches take 3.
  uint8_t* Bits(int j) { return &bits_[static_cast<size_t>(j) * ((table_.n + 3) / 4)]; }
  int Tiles() const { return (table_.n + kTile - 1) / kTile; }
  int* TilePicks(int j) { return &tilePicks_[static_cast<size_t>(j) * Tiles()]; }

  // most is an upper limit of the final count. With 3000 matches, 400 picked among the first 1024
  // and a floor of 2500, it is 400 + 1976 + 1 = 2377, so the hypothesis goes. One that can still
  // equal the floor stays, which leaves ties to be decided by index. The floor only rises, so a
  // stale value merely delays giving up and relaxed access is enough.
  void GiveUpBelowFloor(Hypothesis& g, int most) const {
    if (floor_ && most < floor_->load(std::memory_order_relaxed)) g.givenUp = true;
  }
  void RaiseFloor(int count) const {
    // A failed exchange reloads seen, so the loop ends once this count is stored or another thread
    // has stored one at least as high.
    int seen = floor_->load(std::memory_order_relaxed);
    while (count > seen && !floor_->compare_exchange_weak(seen, count, std::memory_order_relaxed)) {
    }
  }

  // The similarity of a picked group (or of the hypothesis alone) and t
  // through the hypothesis' own pair.
  void Settle(Hypothesis& g) const {
    // With nothing picked, counted stays false and the result is 0, like the early return in
    // ScoreHypothesis.
    if (keep_) {
      if (g.used == 0) return;
    } else if (g.used > 0) {
      g.sim.s = std::exp(g.logSum / g.used);
      for (double& x : g.w) x /= g.used;
      AxisAngleToRotation(g.w, g.sim.R);
    } else {
      g.sim.s = table_.ratio[g.h];
      AxisAngleToRotation(g.wh, g.sim.R);
    }
    g.counted = true;
    g.unsettled = g.used;
    g.sim.t[0] = g.sim.t[1] = g.sim.t[2] = 0;
    double e[3];
    Residual(matches_[g.h], g.sim, e);
    for (int i = 0; i < 3; ++i) g.sim.t[i] = e[i];
  }

  // ScaleConsistent and RotationConsistent in one, with the band already in lo and hi.
  bool Passes(int k, const Hypothesis& g) const {
    const MatchTable& m = table_;
    const double d[3] = {m.rotation[0][k] - g.wh[0], m.rotation[1][k] - g.wh[1],
                         m.rotation[2][k] - g.wh[2]};
    return g.lo <= m.ratio[k] && m.ratio[k] <= g.hi &&
           d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= thresholds_.rotation_limit;
  }

  // As TranslationInlier.
  bool Inlier(int k, const Similarity3D& sim, double tau2) const {
    const MatchTable& m = table_;
    const double b[3] = {m.b[0][k], m.b[1][k], m.b[2][k]};
    double e[3];
    // The terms are added in the order of Residual; another order could round a match across the
    // tolerance.
    for (int i = 0; i < 3; ++i)
      e[i] = m.a[i][k] - sim.t[i] -
             sim.s * (sim.R[i * 3] * b[0] + sim.R[i * 3 + 1] * b[1] + sim.R[i * 3 + 2] * b[2]);
    return e[0] * e[0] + e[1] * e[1] + e[2] * e[2] <= tau2;
  }

  // Picks matches [begin, end) (begin a multiple of four) and adds them up.
  void PickTile(Hypothesis& g, uint8_t* bits, int begin, int end) {
    int used = 0;
    int k = begin;
#if defined(__x86_64__)
    // The vector code takes whole groups of four and the loop below the rest, or everything
    // without AVX2. For matches 1024 to 1029 the loop starts at 1028.
    if (HasAvx2()) {
      used = PickAvx2(g, bits, begin, end & ~3);
      k = end & ~3;
    }
#endif
    for (; k < end; ++k) {
      // The byte may hold flags of an earlier group, so it is cleared at its first match. k starts
      // at a multiple of four, so no byte is missed.
      if ((k & 3) == 0) bits[k >> 2] = 0;
      if (!Passes(k, g)) continue;
      bits[k >> 2] |= 1 << (k & 3);
      picked_[used++] = k;
    }
    // Added one by one in index order, as in ScoreHypothesis, because floating-point sums depend
    // on the order. A kept scale and rotation need no mean.
    if (!keep_) {
      const int* picked = picked_.data();
      const double* logRatio = table_.logRatio.data();
      const double* v0 = table_.rotation[0].data();
      const double* v1 = table_.rotation[1].data();
      const double* v2 = table_.rotation[2].data();
      double logSum = g.logSum, w0 = g.w[0], w1 = g.w[1], w2 = g.w[2];
      for (int j = 0; j < used; ++j) {
        const int k = picked[j];
        logSum += logRatio[k];
        w0 += v0[k];
        w1 += v1[k];
        w2 += v2[k];
      }
      g.logSum = logSum;
      g.w[0] = w0;
      g.w[1] = w1;
      g.w[2] = w2;
    }
    g.used += used;
  }

  int CountTile(const Similarity3D& sim, const uint8_t* bits, int begin, int end,
                double tau2) const {
    int inliers = 0;
    int k = begin;
#if defined(__x86_64__)
    if (HasAvx2()) {
      inliers = CountAvx2(sim, bits, begin, end & ~3, tau2);
      k = end & ~3;
    }
#endif
    // Inlier runs just for picked matches; the flag is tested first.
    for (; k < end; ++k) inliers += ((bits[k >> 2] >> (k & 3)) & 1) && Inlier(k, sim, tau2);
    return inliers;
  }

#if defined(__x86_64__)
  // Asked once at run time, because the functions below contain AVX2 instructions whatever the
  // rest of the program is built for. They must not be called when this is false.
  static bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
  }
  int PickAvx2(const Hypothesis& g, uint8_t* bits, int begin, int end);
  int CountAvx2(const Similarity3D& sim, const uint8_t* bits, int begin, int end,
                double tau2) const;
#endif

  // Held by reference, so matches and table must outlive the counter. The scratch arrays further
  // down are rewritten by Count, so one object cannot serve two threads.
  const std::vector<VIPPair>& matches_;
  const MatchTable& table_;
  const SimilarityThresholds thresholds_;
  const bool keep_;
  std::atomic<int>* const floor_;  // null: every count in full
  std::vector<int> picked_;    // of the tile
  std::vector<uint8_t> bits_;  // a row a hypothesis of the group, four matches a byte: picked
  std::vector<int> tilePicks_;  // a row a hypothesis of the group: picked in each tile
};

#if defined(__x86_64__)
// The lanes of a four-bit mask, packed to the front.
alignas(16) constexpr int32_t kLanes[16][4] = {
    {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {2, 0, 0, 0}, {0, 2, 0, 0},
    {1, 2, 0, 0}, {0, 1, 2, 0}, {3, 0, 0, 0}, {0, 3, 0, 0}, {1, 3, 0, 0}, {0, 1, 3, 0},
    {2, 3, 0, 0}, {0, 2, 3, 0}, {1, 2, 3, 0}, {0, 1, 2, 3}};

__attribute__((target("avx2"))) int HypothesisCounter::PickAvx2(const Hypothesis& g,
                                                               uint8_t* bits, int begin,
                                                               int end) {
  const MatchTable& m = table_;
  const __m256d vlo = _mm256_set1_pd(g.lo), vhi = _mm256_set1_pd(g.hi),
                vr = _mm256_set1_pd(thresholds_.rotation_limit);
  const __m256d w0 = _mm256_set1_pd(g.wh[0]), w1 = _mm256_set1_pd(g.wh[1]),
                w2 = _mm256_set1_pd(g.wh[2]);
  const double* ratios = m.ratio.data();
  const double* v0 = m.rotation[0].data();
  const double* v1 = m.rotation[1].data();
  const double* v2 = m.rotation[2].data();
  int* picked = picked_.data();
  int used = 0;
  for (int k = begin; k < end; k += 4) {
    const __m256d ratio = _mm256_loadu_pd(ratios + k);
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(v0 + k), w0);
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(v1 + k), w1);
    const __m256d d2 = _mm256_sub_pd(_mm256_loadu_pd(v2 + k), w2);
    // Multiply and add stay separate steps, because a fused one rounds once and could disagree
    // with Passes at the limit.
    const __m256d dd = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(d0, d0), _mm256_mul_pd(d1, d1)),
                                     _mm256_mul_pd(d2, d2));
    // Ordered comparisons are false for NaN, like <= in the scalar test.
    const __m256d pass = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(vlo, ratio, _CMP_LE_OQ), _mm256_cmp_pd(ratio, vhi, _CMP_LE_OQ)),
        _mm256_cmp_pd(dd, vr, _CMP_LE_OQ));
    const int mask = _mm256_movemask_pd(pass);
    bits[k >> 2] = static_cast<uint8_t>(mask);
    // Mask 5, lanes 0 and 2, reads {0, 2, 0, 0}. With k = 8 this stores 8, 10, 8, 8 and used grows
    // by 2, so the next store overwrites the two spare entries.
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(kLanes[mask]));
    // Four entries are written however many pass. used is at most k - begin, so the store stays
    // inside picked_.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(picked + used),
                     _mm_add_epi32(lanes, _mm_set1_epi32(k)));
    used += __builtin_popcount(mask);
  }
  return used;
}

// One coordinate of x_A - t - s R x_B for four matches, as Residual does it.
__attribute__((target("avx2"))) inline __m256d ResidualRow(const double* a, __m256d t, __m256d s,
                                                           const __m256d* row, __m256d b0,
                                                           __m256d b1, __m256d b2) {
  // The first two products are added before the third, so the result rounds as in Residual.
  const __m256d r01 = _mm256_add_pd(_mm256_mul_pd(row[0], b0), _mm256_mul_pd(row[1], b1));
  const __m256d rb = _mm256_add_pd(r01, _mm256_mul_pd(row[2], b2));
  return _mm256_sub_pd(_mm256_sub_pd(_mm256_loadu_pd(a), t), _mm256_mul_pd(s, rb));
}

__attribute__((target("avx2"))) int HypothesisCounter::CountAvx2(const Similarity3D& sim,
                                                                const uint8_t* bits, int begin,
                                                                int end, double tau2) const {
  const MatchTable& m = table_;
  __m256d R[9];
  for (int i = 0; i < 9; ++i) R[i] = _mm256_set1_pd(sim.R[i]);
  const __m256d s = _mm256_set1_pd(sim.s), vtau2 = _mm256_set1_pd(tau2);
  const __m256d t[3] = {_mm256_set1_pd(sim.t[0]), _mm256_set1_pd(sim.t[1]),
                        _mm256_set1_pd(sim.t[2])};
  const double* pa[3] = {m.a[0].data(), m.a[1].data(), m.a[2].data()};
  const double* pb[3] = {m.b[0].data(), m.b[1].data(), m.b[2].data()};
  int inliers = 0;
  for (int k = begin; k < end; k += 4) {
    const int mask = bits[k >> 2];
    // With no picks among the four, the arithmetic could not change the count.
    if (mask == 0) continue;
    const __m256d b0 = _mm256_loadu_pd(pb[0] + k);
    const __m256d b1 = _mm256_loadu_pd(pb[1] + k);
    const __m256d b2 = _mm256_loadu_pd(pb[2] + k);
    const __m256d e0 = ResidualRow(pa[0] + k, t[0], s, R, b0, b1, b2);
    const __m256d e1 = ResidualRow(pa[1] + k, t[1], s, R + 3, b0, b1, b2);
    const __m256d e2 = ResidualRow(pa[2] + k, t[2], s, R + 6, b0, b1, b2);
    // e0 * e0 + e1 * e1 + e2 * e2, added in that order.
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(e0, e0), _mm256_mul_pd(e1, e1)),
                                      _mm256_mul_pd(e2, e2));
    // All four lanes are computed; the mask then drops the matches that were not picked.
    inliers += __builtin_popcount(_mm256_movemask_pd(_mm256_cmp_pd(sum, vtau2, _CMP_LE_OQ)) & mask);
  }
  return inliers;
}
#endif

}  // namespace

int ScoreSimilarityHypothesis(const std::vector<VIPPair>& matches,
                              const std::vector<double>& rotationVectors, int h,
                              Similarity3D& similarity, const SimilarityThresholds& thresholds,
                              std::vector<int>& marks, bool keepScaleAndRotation) {
  // The table is built anew for each call, a full pass over the matches for a single hypothesis.
  return ScoreHypothesis(matches, MatchTable(matches, rotationVectors), rotationVectors, h,
                         similarity, thresholds, marks, keepScaleAndRotation);
}

void CountSimilarityHypotheses(const std::vector<VIPPair>& matches,
                               const std::vector<double>& rotationVectors,
                               const Similarity3D& incoming,
                               const SimilarityThresholds& thresholds, bool keepScaleAndRotation,
                               std::vector<int>& counts) {
  // Without a floor nothing is given up, so each entry is the count that ScoreHypothesis would
  // return from a copy of incoming.
  const int n = static_cast<int>(matches.size());
  counts.assign(n, 0);
  const MatchTable table(matches, rotationVectors);
  // A row is one hypothesis and costs n matches, so threads can come in from 256 matches on: 256 x
  // 256 = 65536. Each hypothesis writes its own entry of counts.
  ForRows(n, n, [&](int begin, int end) {
    HypothesisCounter(matches, table, thresholds, keepScaleAndRotation)
        .Count(begin, end, incoming, counts.data());
  });
}

namespace {

// The first hypothesis with the largest count above beat, or -1; only the
// counts that can decide it are made in full.
int FirstBestHypothesis(const std::vector<VIPPair>& matches, const std::vector<double>& rotationVectors,
                        const Similarity3D& incoming, const SimilarityThresholds& thresholds,
                        bool keepScaleAndRotation, int beat) {
  const int n = static_cast<int>(matches.size());
  std::vector<int> counts(n, -1);
  const MatchTable table(matches, rotationVectors);
  // A count must exceed beat to matter, so the floor starts one above it.
  std::atomic<int> floor{beat + 1};
  ForRows(n, n, [&](int begin, int end) {
    HypothesisCounter(matches, table, thresholds, keepScaleAndRotation, &floor)
        .Count(begin, end, incoming, counts.data());
  });
  int first = -1;
  // Given-up entries are -1 and lose against a beat of 0 or more. Scanning by index with a strict
  // comparison makes the result independent of thread timing: counts 7, 9, 9 with beat 6 return 1.
  for (int h = 0; h < n; ++h) {
    if (counts[h] > beat) {
      beat = counts[h];
      first = h;
    }
  }
  return first;
}

}  // namespace

int ClassifyMatchStages(const std::vector<VIPPair>& matches,
                        const std::vector<double>& rotationVectors, Similarity3D& similarity,
                        const SimilarityThresholds& thresholds, std::vector<int>& stages) {
  const int n = static_cast<int>(matches.size());
  stages.resize(n, 0);
  double w[3];
  // Here matches are compared with the fitted rotation itself, not with the vector of one
  // hypothesis match.
  RotationToAxisAngle(similarity.R, w);
  double sum[3] = {0, 0, 0};
  int summed = 0;
  for (int k = 0; k < n; ++k) {
    const bool translation =
        TranslationInlier(matches[k], similarity, thresholds.translation_tolerance);
    // Translation is worth 16; scale, then rotation, then all three together add 1 each. The
    // possible values are therefore 0, 1, 2, 16, 17 and 19, and a match that fails on scale gets
    // no credit for its rotation.
    int value = translation ? 16 : 0;
    if (ScaleConsistent(Ratio(matches[k]), similarity.s, thresholds.scale_factor)) {
      ++value;
      if (RotationConsistent(&rotationVectors[3 * k], w, thresholds.rotation_limit)) {
        ++value;
        if (translation) {
          ++value;
          double e[3];
          Residual(matches[k], similarity, e);
          for (int i = 0; i < 3; ++i) sum[i] += e[i];
          ++summed;
        }
      }
    }
    stages[k] = value;
  }
  // Adding the mean residual gives the least-squares t for these matches with s and R fixed. The
  // stages were judged with the t from before this shift.
  if (summed > 0)
    for (int i = 0; i < 3; ++i) similarity.t[i] += sum[i] / summed;
  return summed;
}

int FitSimilarity(const std::vector<VIPPair>& matches, double translationTolerance,
                  std::vector<VIPPair>& inliers, std::vector<int>& stages, Similarity3D& similarity,
                  bool keepScaleAndRotation) {
  const int n = static_cast<int>(matches.size());
  // On this early return inliers and stages keep what the caller had in them.
  if (n < kMinMatches) {
    similarity.SetIdentity();
    return 0;
  }
  // Grown but not shrunk: entries from n on keep their old content.
  if (static_cast<int>(stages.size()) < n) stages.resize(n, 0);
  std::vector<double> rotationVectors(3 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    double m[9];
    VIPRelativeRotation(*matches[k].a, *matches[k].b, m);
    // Match k occupies entries 3k to 3k + 2, the layout the scoring functions index.
    RotationToAxisAngle(m, &rotationVectors[3 * k]);
  }
  SimilarityThresholds thresholds = InitialSimilarityThresholds(translationTolerance);
  LogThresholds(thresholds);
  const Similarity3D incoming = similarity;
  Similarity3D best = incoming;
  int bestCount = 0;
  std::vector<int> marks;
  // The second pass, with wider limits, runs when fewer than kMinInliers agreed in the first, and
  // has to beat that count. Doubling the squared rotation limit allows about 1.41 times the
  // distance.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (bestCount >= kMinInliers) break;
      thresholds.scale_factor *= 2;
      thresholds.rotation_limit *= 2;
      thresholds.translation_tolerance *= 5;
      LogThresholds(thresholds);
    }
    // Every hypothesis scored on its own (in parallel); the first best is kept.
    const int first = FirstBestHypothesis(matches, rotationVectors, incoming, thresholds,
                                          keepScaleAndRotation, bestCount);
    if (first >= 0) {
      // Reset to the incoming value because the scoring reads scale and rotation from best when
      // they are kept, just as the parallel count did.
      best = incoming;
      bestCount = ScoreSimilarityHypothesis(matches, rotationVectors, first, best, thresholds,
                                            marks, keepScaleAndRotation);
    }
  }
  inliers.clear();
  // Too little support even after widening: the result is the identity with empty inliers, and no
  // stages are written.
  if (bestCount < kMinInliers) {
    similarity.SetIdentity();
    return 0;
  }
  std::vector<int> values;
  ClassifyMatchStages(matches, rotationVectors, best, thresholds, values);
  std::vector<double> pointsA, pointsB;
  for (int k = 0; k < n; ++k) {
    // Above 2 lie 16, 17 and 19, which are the matches within the translation tolerance, whether
    // or not scale and rotation agreed.
    if (values[k] > 2) {
      inliers.push_back(matches[k]);
      pointsA.insert(pointsA.end(), matches[k].a->position, matches[k].a->position + 3);
      pointsB.insert(pointsB.end(), matches[k].b->position, matches[k].b->position + 3);
    }
    stages[k] = std::min(values[k], static_cast<int>(kStageFinal));
  }
  const int count = static_cast<int>(inliers.size());
  // Assigned before the refit, so a skipped or failed estimate leaves the winning hypothesis with
  // its shifted t.
  similarity = best;
  if (!keepScaleAndRotation && count >= 4) {
    // B onto A; the estimator normalises its (copied) arrays in place.
    Similarity3D fitted;
    if (EstimateSimilarity3D(pointsB.data(), pointsA.data(), count, &fitted.s, fitted.R,
                             fitted.t))
      similarity = fitted;
  }
  // The number of matches in inliers, which can differ from bestCount because they were graded
  // against the averaged similarity.
  return count;
}

int FitTranslation(const std::vector<VIPPair>& matches, const double* groundTruth,
                   std::vector<VIPPair>& inliers, std::vector<int>& flags, double* translation,
                   double tolerance) {
  const int n = static_cast<int>(matches.size());
  auto position = [&](int k, double* a, double* b) {
    for (int i = 0; i < 3; ++i) {
      a[i] = matches[k].a->position[i];
      b[i] = matches[k].b->position[i];
    }
  };
  // Stays zero when there are no matches, and the translation is then zero as well.
  double estimate[3] = {0, 0, 0};
  const int best = BestDifference(n, position, tolerance, estimate);
  inliers.clear();
  flags.assign(n, 0);
  int zero = 0;
  for (int k = 0; k < n; ++k) {
    // The same strict test per axis as in BestDifference, so when best is above 0 it equals the
    // number of inliers.
    flags[k] = DifferenceWithin(k, position, estimate, 1, tolerance);
    if (flags[k]) inliers.push_back(matches[k]);
    zero += DifferenceWithin(k, position, groundTruth, -1, tolerance);
  }
  // The estimate is b - a; negated it is the shift that takes b onto a, the direction groundTruth
  // uses.
  for (int i = 0; i < 3; ++i) translation[i] = -estimate[i];
  LogTranslation(best, zero, translation, groundTruth);
  return best;
}

int FitTranslationPoints(const double* a, const double* b, int count, const double* groundTruth,
                         double* translation) {
  // Reads point k from entries 3k to 3k + 2 of both arrays, which must hold 3 * count values each.
  auto position = [&](int k, double* pa, double* pb) {
    for (int i = 0; i < 3; ++i) {
      pa[i] = a[3 * k + i];
      pb[i] = b[3 * k + i];
    }
  };
  double estimate[3] = {0, 0, 0};
  const int best = BestDifference(count, position, 0.2, estimate);
  int zero = 0;
  // The ground truth is allowed 0.4 on each axis and the estimate 0.2, so the two logged counts
  // are not measured alike.
  for (int k = 0; k < count; ++k) zero += DifferenceWithin(k, position, groundTruth, -1, 0.4);
  for (int i = 0; i < 3; ++i) translation[i] = -estimate[i];
  LogTranslation(best, zero, translation, groundTruth);
  return best;
}

}  // namespace marovane
