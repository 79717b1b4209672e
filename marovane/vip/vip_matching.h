// Putative matches between two sets of 128-byte descriptors (VIPs of two
// models, 3-D features, a photo's SIFT features against VIPs) and the
// similarity that maps model B onto model A. Several matches per query are
// allowed: every very close candidate, and a group of best candidates when it
// stands clearly apart from the next one. Stateless; any thread may call
// (each call logs through LogPrintf).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "marovane/vip/image_3d.h"

namespace marovane {

// Tolerances of the similarity tests: scale factor f (a ratio c agrees with
// s when s/f <= c <= s f), a squared rotation-vector distance r and a
// translation distance.
struct SimilarityThresholds {
  double scale_factor = 1;
  double rotation_limit = 0;
  double translation_tolerance = 0;
};

// x_A = s R x_B + t; R row-major.
struct Similarity3D {
  double s = 1;
  double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double t[3] = {0, 0, 0};

  void SetIdentity() { *this = Similarity3D(); }
  // a of model A, b of model B: their size ratio agrees with s and their
  // relative rotation with R.
  bool IsConsistentPair(const VIPRecord& a, const VIPRecord& b,
                        const SimilarityThresholds& thresholds) const;
  bool IsNearIdentity() const;
};

// The rotation F_a^T F_b (row-major) that maps directions of b's model to
// a's, F being a VIP's frame (rows: axis, second axis, normal).
void VIPRelativeRotation(const VIPRecord& a, const VIPRecord& b, double* m);

using DescriptorMatches = std::vector<std::pair<int, int>>;  // (query, candidate)

// The angle (radians) of two descriptors from their integer dot product.
double DescriptorAngle(int32_t dot);

// Descriptor sets are count x 128 bytes. Appends (query, candidate) pairs and
// their angles; returns the number appended. strict: the photo-to-VIP form.
int MatchDescriptorSets(const uint8_t* queries, int queryCount, const uint8_t* candidates,
                        int candidateCount, DescriptorMatches& matches, std::vector<float>& angles,
                        bool strict);
// The same, but a pair that fails similarity.IsConsistentPair is never a
// candidate, and larger groups are taken.
int MatchDescriptorSetsGuided(const VIPRecord* queryVIPs, const uint8_t* queries, int queryCount,
                              const VIPRecord* candidateVIPs, const uint8_t* candidates,
                              int candidateCount, const Similarity3D& similarity,
                              const SimilarityThresholds& thresholds, DescriptorMatches& matches,
                              std::vector<float>& angles);

}  // namespace marovane
