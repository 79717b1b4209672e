// The similarity that maps model B onto model A from putative VIP matches.
// One VIP pair fixes a whole similarity (size ratio: scale, frames:
// rotation, positions: translation), so every match is tried as a
// hypothesis in three steps (scale, rotation, translation) and each match is
// labelled with the last step it passed. Also the translation-only fits for
// models known to differ by a shift. Stateless; any thread may call.
#pragma once

#include <vector>

#include "marovane/vip/vip_matching.h"

namespace marovane {

// A VIP of model A and one of model B.
struct VIPPair {
  const VIPRecord* a = nullptr;
  const VIPRecord* b = nullptr;
};

// Match stages.
enum VIPMatchStage { kStagePutative = 0, kStageScaling = 1, kStageRotation = 2, kStageFinal = 3 };

// Scale factor exp(0.15) and a rotation-vector distance of 15 degrees.
SimilarityThresholds InitialSimilarityThresholds(double translationTolerance);

// Returns the final inliers (also appended, in match order, to inliers,
// which is emptied first), 0 on failure with the identity in similarity.
// stages: one per match (resized when short). keepScaleAndRotation: only the
// translation is estimated.
int FitSimilarity(const std::vector<VIPPair>& matches, double translationTolerance,
                  std::vector<VIPPair>& inliers, std::vector<int>& stages, Similarity3D& similarity,
                  bool keepScaleAndRotation);

// The translation inliers of the similarity built from match h, flagged in
// marks; rotationVectors: one per match.
int ScoreSimilarityHypothesis(const std::vector<VIPPair>& matches,
                              const std::vector<double>& rotationVectors, int h,
                              Similarity3D& similarity, const SimilarityThresholds& thresholds,
                              std::vector<int>& marks, bool keepScaleAndRotation);

// counts[h]: what ScoreSimilarityHypothesis returns for h from a copy of
// incoming, for every match, in parallel.
void CountSimilarityHypotheses(const std::vector<VIPPair>& matches,
                               const std::vector<double>& rotationVectors,
                               const Similarity3D& incoming,
                               const SimilarityThresholds& thresholds, bool keepScaleAndRotation,
                               std::vector<int>& counts);

// Stage values 0, 1, 2, 16, 17, 19 (16: translation inlier; +1 scale, +1
// rotation, +1 both with the translation); t moves by the mean residual of
// the 19s, whose number is returned.
int ClassifyMatchStages(const std::vector<VIPPair>& matches,
                        const std::vector<double>& rotationVectors, Similarity3D& similarity,
                        const SimilarityThresholds& thresholds, std::vector<int>& stages);

// Translation-only fits: the most supported difference x_B - x_A; translation
// receives the shift B to A. groundTruth only feeds the log. Return the best
// inlier count.
int FitTranslation(const std::vector<VIPPair>& matches, const double* groundTruth,
                   std::vector<VIPPair>& inliers, std::vector<int>& flags, double* translation,
                   double tolerance);
// a, b: count positions (3 doubles each), pair k matched.
int FitTranslationPoints(const double* a, const double* b, int count, const double* groundTruth,
                         double* translation);

}  // namespace marovane
