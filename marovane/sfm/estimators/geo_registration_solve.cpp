// Solving a model's geo-registration from its point pairs, and the status
// texts the viewer shows.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/sfm/estimators/geodetic.h"
#include "marovane/sfm/estimators/geo_registration.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "platform/random.h"

namespace marovane {

namespace {

// Fixed number of trials: the loop has no early exit, however good a candidate is.
constexpr int kRansacIterations = 2000;

// A candidate transform kept apart from the members, so a failed or worse fit leaves the
// registration's own numbers alone.
struct Similarity {
  double s = 1;
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t[3] = {0, 0, 0};
};

// EstimateSimilarity3D normalises its arrays, so it gets copies.
bool FitSimilarity(const std::vector<const GeoPointPair*>& pairs, Similarity* out) {
  const int n = static_cast<int>(pairs.size());
  std::vector<double> a(3 * n), b(3 * n);
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      a[3 * i + k] = pairs[i]->model[k];
      b[3 * i + k] = pairs[i]->target[k];
    }
  }
  return EstimateSimilarity3D(a.data(), b.data(), n, &out->s, out->R, out->t) != 0;
}

// out must not overlap X, because out[0] is written before X[0] is read for the next row.
void Apply(const Similarity& m, const double* X, double* out) {
  for (int r = 0; r < 3; ++r)
    out[r] = m.s * (m.R[3 * r] * X[0] + m.R[3 * r + 1] * X[1] + m.R[3 * r + 2] * X[2]) + m.t[r];
}

}  // namespace

// The state drops to 0 first, so each early return leaves the registration marked as unsolved even
// if older numbers are still in place.
void GeoRegistration::SolveFromPairs() {
  state = 0;
  if (pairs.size() < 2) return;
  if (pairs.size() == 2) {
    double dm = 0, dt = 0;
    for (int k = 0; k < 3; ++k) {
      dm += (pairs[0].model[k] - pairs[1].model[k]) * (pairs[0].model[k] - pairs[1].model[k]);
      dt += (pairs[0].target[k] - pairs[1].target[k]) * (pairs[0].target[k] - pairs[1].target[k]);
    }
    // Coinciding model points would divide by zero and coinciding targets would give scale 0; both
    // leave the state at 0.
    if (dm != 0 && dt != 0) {
      ResetTransform();
      // dm and dt are squared distances: model points 2 apart and targets 10 apart give sqrt(100 /
      // 4) = 5. Two pairs do not fix a rotation, so it stays the identity set just before.
      scale = std::sqrt(dt / dm);
      state = 1;
    }
    return;
  }
  std::vector<const GeoPointPair*> all;
  for (const GeoPointPair& p : pairs) all.push_back(&p);
  Similarity m;
  // Written as a negation so that a NaN scale is refused too.
  if (!FitSimilarity(all, &m) || !(m.s > 0)) return;
  scale = m.s;
  std::copy(m.R, m.R + 9, rotation);
  std::copy(m.t, m.t + 3, translation);
  state = 2;
  // Must follow the state change, since the report prints nothing unless the state is 2.
  ReportResiduals();
}

int GeoRegistration::RansacSimilarity(double sigma, bool fromList) {
  const int n = static_cast<int>(pairs.size());
  double bestMean = FLT_MAX, bestMedian = FLT_MAX, bestScore = 0;
  bool found = false;
  std::vector<double> residuals(n);
  std::vector<const GeoPointPair*> sample(3);
  for (int iteration = 0; iteration < kRansacIterations && n > 0; ++iteration) {
    // The three draws are independent, so one pair can come up more than once; the residuals over
    // all pairs decide what such a candidate is worth.
    for (auto& p : sample) p = &pairs[platform::Rand15() % n];
    Similarity m;
    if (!FitSimilarity(sample, &m)) continue;
    double sum = 0, score = 0;
    for (int i = 0; i < n; ++i) {
      double e[3];
      Apply(m, pairs[i].model, e);
      const double* T = pairs[i].target;
      double ee = 0, eT = 0, TT = 0;
      for (int k = 0; k < 3; ++k) {
        e[k] -= T[k];
        ee += e[k] * e[k];
        eT += e[k] * T[k];
        TT += T[k] * T[k];
      }
      // The error along the earth-centred vertical counts with weight 0.2.
      const double v = TT > 0 ? eT / std::sqrt(TT) : 0.0;
      // With v the error along the target's direction, taking off 0.96 v^2 leaves 0.04 v^2, which
      // is (0.2 v)^2. An error of 3 across and 5 along gives 34 - 24 = 10, that is 9 + 1. The max
      // keeps rounding from putting a negative number under the root.
      const double r = std::sqrt(std::max(ee - 0.96 * v * v, 0.0));
      residuals[i] = r;
      sum += r;
      // A pair adds 1 when it fits exactly and about 0.61 at a residual of sigma, so far outliers
      // add almost nothing. sigma must not be 0.
      score += std::exp(-r * r / (2 * sigma * sigma));
    }
    const double mean = sum / n;
    // The list case takes the smallest mean, in which each outlier counts in full; the other case
    // takes the highest score.
    const bool better = fromList ? mean < bestMean : score > bestScore;
    if (!better) continue;
    // This reorders the residuals, so they no longer match the pair indices; the next successful
    // fit overwrites them all. For even n the upper middle value is taken, such as the third
    // smallest of four.
    std::nth_element(residuals.begin(), residuals.begin() + n / 2, residuals.end());
    bestMean = mean;
    bestMedian = residuals[n / 2];
    bestScore = score;
    scale = m.s;
    std::copy(m.R, m.R + 9, rotation);
    std::copy(m.t, m.t + 3, translation);
    found = true;
  }
  LogPrintf("+++++++++++++++++++++++++++++\r\n");
  if (fromList) {
    LogPrintf("Mean = \t%.4f,\t Median = %.4f\r\n", bestMean, bestMedian);
  } else {
    LogPrintf("Score = %.0f, Mean = %.2f, Median = %.2f\r\n", bestScore, bestMean, bestMedian);
  }
  LogPrintf(
      "+++++++++++++++++++++++++++++\r\nTransformation to ECEF: Y = S * R * X + T;\r\n"
      "+++++++++++++++++++++++++++++\r\n");
  PrintTransform();
  LogPrintf("+++++++++++++++++++++++++++++\r\n");
  // Without any accepted candidate the members keep their earlier numbers, and state 0 marks them
  // as not valid.
  state = found ? 2 : 0;
  return state;
}

// Leaves out untouched when it returns 0.
int GeoRegistration::FormatPickedPoint(std::string& out) const {
  if (picked.size() != 1) return 0;
  const double* X = picked[0].data();
  char text[256];
  if (HasGpsTransform()) {
    double Y[3], lat, lon, alt;
    Transform(X, Y);
    ecef_to_geodetic(Y[0], Y[1], Y[2], &lat, &lon, &alt);
    std::snprintf(text, sizeof text, "%f %f %f -> LLA: %f, %f %f", X[0], X[1], X[2], lat, lon, alt);
  } else {
    std::snprintf(text, sizeof text, "%f %f %f", X[0], X[1], X[2]);
  }
  out = text;
  return 1;
}

// The return value does not tell whether a transform exists: three pairs with state 0 give 3 and
// the text "0 0 0".
int GeoRegistration::FormatLastPairTarget(std::string& out) const {
  out = "0 0 0";
  if (!pairs.empty() && state == 2) {
    double Y[3];
    Transform(pairs.back().model, Y);
    char text[160];
    std::snprintf(text, sizeof text, "%f %f %f", Y[0], Y[1], Y[2]);
    out = text;
  }
  return static_cast<int>(pairs.size());
}

}  // namespace marovane
