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

// angleOf(q, row) fills one angle a candidate. A candidate that fails
// admits(q, c) is never taken; it is asked only of candidates that would be,
// so a costly test runs on few of them.
template <typename AngleRow, typename Admits>
int RunMatcher(const MatcherForm& form, int queryCount, int candidateCount, AngleRow angleOf,
               Admits admits, DescriptorMatches& matches, std::vector<float>& angles) {
  const int64_t started = platform::SteadyMilliseconds();
  std::vector<double> row(static_cast<size_t>(std::max(candidateCount, 0)));
  std::vector<double> listed(form.kept + 1);
  std::vector<int> listedCandidate(form.kept + 1);
  int total = 0;
  for (int q = 0; q < queryCount; ++q) {
    angleOf(q, row.data());
    std::fill(listed.begin(), listed.end(), kUnlisted);
    std::fill(listedCandidate.begin(), listedCandidate.end(), -1);
    int direct = 0;
    bool removed = false;
    for (int c = 0; c < candidateCount; ++c) {
      const double angle = row[c];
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
        --at;
      }
      listed[at] = angle;
      listedCandidate[at] = c;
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

// Angles of query q against every candidate, through the fast dot kernel.
struct DotAngles {
  std::vector<const uint8_t*> queries, candidates;
  std::vector<int32_t> dots;
  DotAngles(const uint8_t* q, int queryCount, const uint8_t* c, int candidateCount)
      : queries(DescriptorRows(q, queryCount)),
        candidates(DescriptorRows(c, candidateCount)),
        dots(candidates.size()) {}
  void operator()(int q, double* row) {
    const int n = static_cast<int>(candidates.size());
    if (n == 0) return;
    ComputeDescriptorDotMatrix(1, n, &queries[q], candidates.data(), dots.data());
    for (int c = 0; c < n; ++c) row[c] = DescriptorAngle(dots[c]);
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
                    DotAngles(queries, queryCount, candidates, candidateCount),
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
                    DotAngles(queries, queryCount, candidates, candidateCount), admits, matches,
                    angles);
}

}  // namespace marovane
