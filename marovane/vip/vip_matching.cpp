#include "marovane/vip/vip_matching.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "platform/clock.h"

namespace marovane {
namespace {

constexpr double kDirectAngle = 0.23;
constexpr double kUnlisted = 1000.0;

struct MatcherForm {
  int kept;          // best candidates listed
  int maxDirect;     // a query with more direct matches than this has none
  double maxAngle;   // of a ratio match
  double ratio;
  double doneAngle;  // a query with direct matches and no listed angle below is done
};

double SquaredLength(const double* w) { return w[0] * w[0] + w[1] * w[1] + w[2] * w[2]; }

// The smallest dot product whose angle is at most angle (the angle falls
// as the dot product grows).
int32_t SmallestDotWithin(double angle) {
  int32_t lo = 0, hi = 1 << 24;  // above 128 x 255 x 255
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (DescriptorAngle(mid) <= angle) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// dotsOf(q, row) fills one dot product a candidate. Dot products are
// compared where an angle would be (the angle falls as they grow); the
// angle itself is taken only for candidates that may be kept. A candidate
// that fails admits(q, c) is never taken; it is asked only of candidates
// that would be, so a costly test runs on few of them.
template <typename DotRow, typename Admits>
int RunMatcher(const MatcherForm& form, int queryCount, int candidateCount, DotRow dotsOf,
               Admits admits, DescriptorMatches& matches, std::vector<float>& angles) {
  const int64_t started = platform::SteadyMilliseconds();
  static const int32_t directDot = SmallestDotWithin(kDirectAngle);
  std::vector<int32_t> row(static_cast<size_t>(std::max(candidateCount, 0)));
  std::vector<double> listed(form.kept + 1);
  std::vector<int> listedCandidate(form.kept + 1);
  std::vector<int32_t> listedDot(form.kept + 1);
  int total = 0;
  for (int q = 0; q < queryCount; ++q) {
    dotsOf(q, row.data());
    std::fill(listed.begin(), listed.end(), kUnlisted);
    std::fill(listedCandidate.begin(), listedCandidate.end(), -1);
    int direct = 0;
    bool removed = false;
    for (int c = 0; c < candidateCount; ++c) {
      const int32_t dot = row[c];
      // No larger angle than the last listed one can enter.
      if (dot < directDot && listedCandidate[form.kept - 1] >= 0 && dot <= listedDot[form.kept - 1])
        continue;
      const double angle = DescriptorAngle(dot);
      if (angle <= kDirectAngle) {
        if (!admits(q, c)) continue;
        matches.emplace_back(q, c);
        angles.push_back(static_cast<float>(angle));
        ++total;
        ++direct;
        LogPrintf("%d:\t[%d, \t%d]\t<%.3f>*\r\n", total, q, c, angle);
        if (direct > form.maxDirect) {
          matches.resize(matches.size() - direct);
          angles.resize(angles.size() - direct);
          LogPrintf("%d-%d:\t[%d,*]\tremoved*\r\n", total - direct + 1, total, q);
          total -= direct;
          removed = true;
          break;
        }
        continue;
      }
      if (!(angle < listed[form.kept - 1]) || !admits(q, c)) continue;
      // After any equal entry: the candidate seen first stays ahead.
      int at = form.kept - 1;
      while (at > 0 && listed[at - 1] > angle) {
        listed[at] = listed[at - 1];
        listedCandidate[at] = listedCandidate[at - 1];
        listedDot[at] = listedDot[at - 1];
        --at;
      }
      listed[at] = angle;
      listedCandidate[at] = c;
      listedDot[at] = dot;
    }
    if (removed) continue;
    if (direct > 0 && listed[0] > form.doneAngle) continue;
    for (int i = 0; i < form.maxDirect - direct; ++i) {
      if (!(listed[i] < form.maxAngle && form.ratio * listed[i + 1] > listed[i])) continue;
      for (int k = 0; k <= i; ++k) {
        matches.emplace_back(q, listedCandidate[k]);
        angles.push_back(static_cast<float>(listed[k]));
        ++total;
        LogPrintf("%d:\t[%d, \t%d]\t<%.3f>\r\n", total, q, listedCandidate[k], listed[k]);
      }
      break;
    }
  }
  LogPrintf("%d pmatches,  %.3f sec\r\n", total,
            (platform::SteadyMilliseconds() - started) / 1000.0);
  LogPrintf("Compute Initial Feature pmatches, finished\r\n\r\n");
  return total;
}

// Pointers to the rows of a count x 128 descriptor array.
std::vector<const uint8_t*> DescriptorRows(const uint8_t* set, int count) {
  std::vector<const uint8_t*> rows(static_cast<size_t>(std::max(count, 0)));
  for (int k = 0; k < count; ++k) rows[k] = set + static_cast<size_t>(k) * kDescriptorBytes;
  return rows;
}

// Dot products of query q with every candidate, through the fast dot
// kernel, a block of queries at a time.
struct BlockDots {
  static constexpr int kBlock = 64;
  std::vector<const uint8_t*> queries, candidates;
  std::vector<int32_t> table;
  int first = -1;  // the block's first query
  BlockDots(const uint8_t* q, int queryCount, const uint8_t* c, int candidateCount)
      : queries(DescriptorRows(q, queryCount)), candidates(DescriptorRows(c, candidateCount)) {}
  void operator()(int q, int32_t* row) {
    const int n = static_cast<int>(candidates.size());
    if (n == 0) return;
    if (first < 0 || q < first || q >= first + kBlock) {
      first = q;
      const int rows = std::min(kBlock, static_cast<int>(queries.size()) - q);
      table.resize(static_cast<size_t>(rows) * n);
      ComputeDescriptorDotMatrix(rows, n, &queries[q], candidates.data(), table.data());
    }
    std::copy_n(&table[static_cast<size_t>(q - first) * n], n, row);
  }
};

}  // namespace

double DescriptorAngle(int32_t dot) {
  return std::acos(std::min(1.0, dot * 3.814697265625e-06));
}

void VIPRelativeRotation(const VIPRecord& a, const VIPRecord& b, double* m) {
  const float* fa[3] = {a.axis, a.secondAxis, a.normal};
  const float* fb[3] = {b.axis, b.secondAxis, b.normal};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += static_cast<double>(fa[k][i]) * fb[k][j];
      m[i * 3 + j] = sum;
    }
}

bool Similarity3D::IsConsistentPair(const VIPRecord& a, const VIPRecord& b,
                                    const SimilarityThresholds& thresholds) const {
  const double c = static_cast<double>(a.size) / b.size;
  const double f = thresholds.scale_factor;
  if (!(s / f <= c && c <= s * f)) return false;
  double m[9], d[9], w[3];
  VIPRelativeRotation(a, b, m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      d[i * 3 + j] = m[i] * R[j] + m[3 + i] * R[3 + j] + m[6 + i] * R[6 + j];  // M^T R
  RotationToAxisAngle(d, w);
  return SquaredLength(w) < thresholds.rotation_limit;
}

bool Similarity3D::IsNearIdentity() const {
  double w[3];
  RotationToAxisAngle(R, w);
  return s >= 0.9 && s <= 1.1 && SquaredLength(w) < 0.1;
}

int MatchDescriptorSets(const uint8_t* queries, int queryCount, const uint8_t* candidates,
                        int candidateCount, DescriptorMatches& matches, std::vector<float>& angles,
                        bool strict) {
  const double ratio = strict ? 0.95 : 0.8;
  const MatcherForm form{5, 4, strict ? 0.5175 : 1.0, ratio, kDirectAngle / ratio};
  return RunMatcher(form, queryCount, candidateCount,
                    BlockDots(queries, queryCount, candidates, candidateCount),
                    [](int, int) { return true; }, matches, angles);
}

int MatchDescriptorSetsGuided(const VIPRecord* queryVIPs, const uint8_t* queries, int queryCount,
                              const VIPRecord* candidateVIPs, const uint8_t* candidates,
                              int candidateCount, const Similarity3D& similarity,
                              const SimilarityThresholds& thresholds, DescriptorMatches& matches,
                              std::vector<float>& angles) {
  const MatcherForm form{11, 10, 1.0, 0.95, 0.24210526315789474};
  auto admits = [&](int q, int c) {
    return similarity.IsConsistentPair(queryVIPs[q], candidateVIPs[c], thresholds);
  };
  return RunMatcher(form, queryCount, candidateCount,
                    BlockDots(queries, queryCount, candidates, candidateCount), admits, matches,
                    angles);
}

}  // namespace marovane
