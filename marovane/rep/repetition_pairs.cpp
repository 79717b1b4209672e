// Pairs of photo features that repeat horizontally or vertically, or mirror
// each other, measured in the rectified frame; each feature keeps its
// nearest partner of each kind.
#include <cmath>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

enum Kind { kHorizontal = 0, kSymmetry = 1, kVertical = 2 };

}  // namespace

// Visits each pair of labelled features once, so the cost grows with the square of their number.
// Nearness is measured in photo pixels, alignment on the rectified positions.
void RepetitionAnalyzer::FindRepetitionPairs(float min_distance) {
  LogPrintf("Finding Repetition/Symmetry Pairs in original image...\r\n");
  if (photo_labels.empty()) ClusterPhotoFeatures();
  const FeatureData& f = *original_image;
  // Without locations or descriptors n is 0: no pair is found, yet the lists are replaced and
  // three empty records appended.
  const int n = f.locations && f.descriptors ? std::min(f.count, static_cast<int>(photo_labels.size())) : 0;
  const double ct = settings().ct.load();
  std::vector<uint8_t> mirrored(static_cast<size_t>(n) * 128);
  if (n > 0) MirrorDescriptorsVertically(n, (*f.descriptors)[0], mirrored.data());
  // Positions mapped once: R the feature, Q a point 6 scales along its
  // orientation.
  std::vector<float> R(2 * static_cast<size_t>(n)), Q(2 * static_cast<size_t>(n));
  std::vector<int> labelled;
  for (int i = 0; i < n; ++i) {
    const float* l = (*f.locations)[i];
    ToRectified(l[0], l[1], &R[2 * i], &R[2 * i + 1]);
    ToRectified(l[0] + 6 * l[3] * std::cos(l[4]), l[1] + 6 * l[3] * std::sin(l[4]), &Q[2 * i], &Q[2 * i + 1]);
    if (photo_labels[i] != -1) labelled.push_back(i);
  }
  std::vector<int> partner[3];
  std::vector<double> best[3];
  for (int k = 0; k < 3; ++k) {
    partner[k].assign(static_cast<size_t>(n), -1);
    best[k].assign(static_cast<size_t>(n), 2147483647.0);
  }
  // Each side is updated on its own, so i may choose j while j keeps a closer partner. On equal
  // distances the earlier offer stays.
  auto offer = [&](int kind, int i, int j, double d) {
    if (d < best[kind][i]) best[kind][i] = d, partner[kind][i] = j;
    if (d < best[kind][j]) best[kind][j] = d, partner[kind][j] = i;
  };
  for (size_t a = 0; a < labelled.size(); ++a) {
    const int i = labelled[a];
    const float* li = (*f.locations)[i];
    for (size_t b = a + 1; b < labelled.size(); ++b) {
      const int j = labelled[b];
      const float* lj = (*f.locations)[j];
      const double ex = li[0] - lj[0], ey = li[1] - lj[1];
      const double d = std::sqrt(ex * ex + ey * ey);
      // Two features of scale 2 are compared up to 48 * 4 = 192 pixels apart.
      if (d > 48.0 * (li[3] + lj[3])) continue;
      const double du = std::fabs(R[2 * i] - R[2 * j]), dv = std::fabs(R[2 * i + 1] - R[2 * j + 1]);
      const bool same = photo_labels[i] == photo_labels[j];
      // Equal offsets go on to the horizontal case. The tolerance is 5% of the main offset but at
      // least 2: an offset of 100 allows 5, one of 20 allows 2.
      if (dv > du) {
        if (same && du <= std::fmax(0.05 * dv, 2.0)) offer(kVertical, i, j, d);
        continue;
      }
      const double tol = std::fmax(0.05 * du, 2.0);
      if (dv > tol) continue;
      if (same) offer(kHorizontal, i, j, d);
      const double ratio = li[3] / lj[3];
      if (!(ratio > 0.8 && ratio < 1.25)) continue;
      // Mirror images about a vertical axis have their Q points at one height and centred where
      // the features are: features at x 300 and 360 with Q at 312 and 348 both centre on 330.
      if (!(std::fabs(Q[2 * i + 1] - Q[2 * j + 1]) < tol)) continue;
      if (!(std::fabs((Q[2 * i] + Q[2 * j]) / 2 - (R[2 * i] + R[2 * j]) / 2) < tol)) continue;
      const double sim = std::fmin(DescriptorDotProduct(&mirrored[128 * static_cast<size_t>(i)], (*f.descriptors)[j]) /
                                       262144.0,
                                   1.0);
      // The similarity is capped at 1, so a ct of 1 or more admits no pair.
      if (ct < sim) offer(kSymmetry, i, j, d);
    }
  }
  std::vector<std::pair<int, int>> lists[3];
  for (int g = 0; g < n; ++g) {
    for (int kind : {kHorizontal, kSymmetry, kVertical}) {
      const int p = partner[kind][g];
      // Only the nearest partner is tested; when it is too close, the next one is not tried.
      if (p == -1 || !(best[kind][g] > min_distance)) continue;
      // A mutual choice is listed once, from its lower index; a one-sided choice is listed by the
      // feature that made it.
      if (partner[kind][p] != g || g < p) lists[kind].push_back({g, p});
    }
  }
  LogPrintf("Found %d/%d repetition paris, %d symmetry pairs\r\n", static_cast<int>(lists[kHorizontal].size()),
            static_cast<int>(lists[kVertical].size()), static_cast<int>(lists[kSymmetry].size()));
  // Taken after the matching, so the long loops run without it. It is released before the
  // swapped-out old lists are freed, because lists was declared earlier.
  ScopedGLMutex lock(gl_window);
  h_pairs.swap(lists[kHorizontal]);
  symmetry_pairs.swap(lists[kSymmetry]);
  v_pairs.swap(lists[kVertical]);
  for (const auto* list : {&h_pairs, &symmetry_pairs, &v_pairs}) {
    IntervalCandidate record;
    for (const auto& p : *list) {
      record.members.push_back(p.first);
      record.members.push_back(p.second);
    }
    photo_intervals.push_back(record);
  }
  MarkChanged();
}

}  // namespace marovane
