#include "marovane/vip/similarity_fit.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/vip/row_threads.h"

namespace marovane {
namespace {

constexpr int kMinMatches = 15;
constexpr int kMinInliers = 5;

double Ratio(const VIPPair& m) { return static_cast<double>(m.a->size) / m.b->size; }

bool ScaleConsistent(double ratio, double s, double f) { return s / f <= ratio && ratio <= s * f; }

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
  for (int h = 0; h < count; ++h) {
    double ah[3], bh[3];
    position(h, ah, bh);
    int support = 0;
    for (int k = 0; k < count; ++k) {
      double ak[3], bk[3];
      position(k, ak, bk);
      bool inside = true;
      for (int i = 0; i < 3 && inside; ++i)
        inside = std::fabs((bk[i] - ak[i]) - (bh[i] - ah[i])) < tolerance;
      support += inside;
    }
    if (support > best) {
      best = support;
      for (int i = 0; i < 3; ++i) estimate[i] = bh[i] - ah[i];
    }
  }
  return best;
}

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
  return {std::exp(0.15), 0.06853891945200942, translationTolerance};
}

namespace {

// Per-match values every hypothesis reads: computed once a fit.
struct MatchRatios {
  std::vector<double> ratio, logRatio;
  explicit MatchRatios(const std::vector<VIPPair>& matches) {
    ratio.reserve(matches.size());
    logRatio.reserve(matches.size());
    for (const VIPPair& m : matches) {
      ratio.push_back(Ratio(m));
      logRatio.push_back(std::log(ratio.back()));
    }
  }
};

int ScoreHypothesis(const std::vector<VIPPair>& matches, const MatchRatios& ratios,
                    const std::vector<double>& rotationVectors, int h, Similarity3D& similarity,
                    const SimilarityThresholds& thresholds, std::vector<int>& marks,
                    bool keepScaleAndRotation) {
  const int n = static_cast<int>(matches.size());
  marks.assign(n, 0);
  const double* wh = &rotationVectors[3 * h];
  const double f = thresholds.scale_factor;
  const double r = thresholds.rotation_limit;
  int count = 0;
  if (keepScaleAndRotation) {
    for (int k = 0; k < n; ++k) {
      marks[k] = ScaleConsistent(ratios.ratio[k], similarity.s, f) &&
                 RotationConsistent(&rotationVectors[3 * k], wh, r);
      count += marks[k];
    }
  } else {
    const double s = ratios.ratio[h];
    // Logarithms: the product of hundreds of ratios overflows.
    double logSum = 0, w[3] = {0, 0, 0};
    int used = 0;
    for (int k = 0; k < n; ++k) {
      const double* v = &rotationVectors[3 * k];
      if (!ScaleConsistent(ratios.ratio[k], s, f) || !RotationConsistent(v, wh, r)) continue;
      marks[k] = 1;
      logSum += ratios.logRatio[k];
      for (int i = 0; i < 3; ++i) w[i] += v[i];
      ++used;
    }
    marks[h] = 1;
    count = used + (used == 0);
    if (used > 0) {
      similarity.s = std::exp(logSum / used);
      for (double& x : w) x /= used;
      AxisAngleToRotation(w, similarity.R);
    } else {
      similarity.s = s;
      AxisAngleToRotation(wh, similarity.R);
    }
  }
  if (count == 0) return 0;
  similarity.t[0] = similarity.t[1] = similarity.t[2] = 0;
  double e[3];
  Residual(matches[h], similarity, e);  // a_h - s R b_h
  for (int i = 0; i < 3; ++i) similarity.t[i] = e[i];
  int inliers = 0;
  for (int k = 0; k < n; ++k) {
    if (!marks[k]) continue;
    marks[k] = TranslationInlier(matches[k], similarity, thresholds.translation_tolerance);
    inliers += marks[k];
  }
  return inliers;
}

}  // namespace

int ScoreSimilarityHypothesis(const std::vector<VIPPair>& matches,
                              const std::vector<double>& rotationVectors, int h,
                              Similarity3D& similarity, const SimilarityThresholds& thresholds,
                              std::vector<int>& marks, bool keepScaleAndRotation) {
  return ScoreHypothesis(matches, MatchRatios(matches), rotationVectors, h, similarity, thresholds,
                         marks, keepScaleAndRotation);
}

int ClassifyMatchStages(const std::vector<VIPPair>& matches,
                        const std::vector<double>& rotationVectors, Similarity3D& similarity,
                        const SimilarityThresholds& thresholds, std::vector<int>& stages) {
  const int n = static_cast<int>(matches.size());
  stages.resize(n, 0);
  double w[3];
  RotationToAxisAngle(similarity.R, w);
  double sum[3] = {0, 0, 0};
  int summed = 0;
  for (int k = 0; k < n; ++k) {
    const bool translation =
        TranslationInlier(matches[k], similarity, thresholds.translation_tolerance);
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
  if (summed > 0)
    for (int i = 0; i < 3; ++i) similarity.t[i] += sum[i] / summed;
  return summed;
}

int FitSimilarity(const std::vector<VIPPair>& matches, double translationTolerance,
                  std::vector<VIPPair>& inliers, std::vector<int>& stages, Similarity3D& similarity,
                  bool keepScaleAndRotation) {
  const int n = static_cast<int>(matches.size());
  if (n < kMinMatches) {
    similarity.SetIdentity();
    return 0;
  }
  if (static_cast<int>(stages.size()) < n) stages.resize(n, 0);
  std::vector<double> rotationVectors(3 * static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    double m[9];
    VIPRelativeRotation(*matches[k].a, *matches[k].b, m);
    RotationToAxisAngle(m, &rotationVectors[3 * k]);
  }
  const MatchRatios ratios(matches);
  SimilarityThresholds thresholds = InitialSimilarityThresholds(translationTolerance);
  LogThresholds(thresholds);
  const Similarity3D incoming = similarity;
  Similarity3D best = incoming;
  int bestCount = 0;
  std::vector<int> marks;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      if (bestCount >= kMinInliers) break;
      thresholds.scale_factor *= 2;
      thresholds.rotation_limit *= 2;
      thresholds.translation_tolerance *= 5;
      LogThresholds(thresholds);
    }
    // Every hypothesis scored on its own (in parallel); the first best is kept.
    std::vector<int> counts(n, 0);
    ForRows(n, n, [&](int begin, int end) {
      std::vector<int> chunkMarks;
      for (int h = begin; h < end; ++h) {
        Similarity3D hypothesis = incoming;
        counts[h] = ScoreHypothesis(matches, ratios, rotationVectors, h, hypothesis, thresholds,
                                    chunkMarks, keepScaleAndRotation);
      }
    });
    int first = -1;
    for (int h = 0; h < n; ++h) {
      if (counts[h] > bestCount) {
        bestCount = counts[h];
        first = h;
      }
    }
    if (first >= 0) {
      best = incoming;
      ScoreHypothesis(matches, ratios, rotationVectors, first, best, thresholds, marks,
                      keepScaleAndRotation);
    }
  }
  inliers.clear();
  if (bestCount < kMinInliers) {
    similarity.SetIdentity();
    return 0;
  }
  std::vector<int> values;
  ClassifyMatchStages(matches, rotationVectors, best, thresholds, values);
  std::vector<double> pointsA, pointsB;
  for (int k = 0; k < n; ++k) {
    if (values[k] > 2) {
      inliers.push_back(matches[k]);
      pointsA.insert(pointsA.end(), matches[k].a->position, matches[k].a->position + 3);
      pointsB.insert(pointsB.end(), matches[k].b->position, matches[k].b->position + 3);
    }
    stages[k] = std::min(values[k], static_cast<int>(kStageFinal));
  }
  const int count = static_cast<int>(inliers.size());
  similarity = best;
  if (!keepScaleAndRotation && count >= 4) {
    // B onto A; the estimator normalises its (copied) arrays in place.
    Similarity3D fitted;
    if (EstimateSimilarity3D(pointsB.data(), pointsA.data(), count, &fitted.s, fitted.R,
                             fitted.t))
      similarity = fitted;
  }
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
  double estimate[3] = {0, 0, 0};
  const int best = BestDifference(n, position, tolerance, estimate);
  inliers.clear();
  flags.assign(n, 0);
  int zero = 0;
  for (int k = 0; k < n; ++k) {
    flags[k] = DifferenceWithin(k, position, estimate, 1, tolerance);
    if (flags[k]) inliers.push_back(matches[k]);
    zero += DifferenceWithin(k, position, groundTruth, -1, tolerance);
  }
  for (int i = 0; i < 3; ++i) translation[i] = -estimate[i];
  LogTranslation(best, zero, translation, groundTruth);
  return best;
}

int FitTranslationPoints(const double* a, const double* b, int count, const double* groundTruth,
                         double* translation) {
  auto position = [&](int k, double* pa, double* pb) {
    for (int i = 0; i < 3; ++i) {
      pa[i] = a[3 * k + i];
      pb[i] = b[3 * k + i];
    }
  };
  double estimate[3] = {0, 0, 0};
  const int best = BestDifference(count, position, 0.2, estimate);
  int zero = 0;
  for (int k = 0; k < count; ++k) zero += DifferenceWithin(k, position, groundTruth, -1, 0.4);
  for (int i = 0; i < 3; ++i) translation[i] = -estimate[i];
  LogTranslation(best, zero, translation, groundTruth);
  return best;
}

}  // namespace marovane
