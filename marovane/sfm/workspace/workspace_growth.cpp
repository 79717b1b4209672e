// Starting and keeping models in the workspace: the choice of the initial
// pair among the verified pairs, the pair summary, the manual point filter
// and the recolouring of models.
#include <algorithm>

#include "marovane/features/base/log.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

int AcceptInitialPair(const SfmParams& params, const ImagePair& pair) {
  const PairGeometry& g = pair.geometry;
  if (g.poseInliers < params.initInlierMin || g.triangulationAngle < params.initAngleMin ||
      g.hInliers > g.fInliers * params.initHomographyRatio)
    return -1;
  return g.poseInliers;
}

int SfmWorkspace::PairSupport(int i, int j) {
  const ImagePair* pair = pairMatrix.Get(std::min(i, j), std::max(i, j));
  if (!pair || i == j) return 0;
  int s = 0;
  const int n = std::min(ImageCount(), pairMatrix.size());
  for (int k = 0; k < n; ++k) {
    if (k == i || k == j) continue;
    const ImagePair* a = pairMatrix.Get(std::min(i, k), std::max(i, k));
    const ImagePair* b = pairMatrix.Get(std::min(k, j), std::max(k, j));
    if (!a || !b) continue;
    s = std::max({s, a->UsableInliers(params.pairInlierMin), b->UsableInliers(params.pairInlierMin)});
  }
  return std::min(pair->geometry.fInliers, s);
}

int SfmWorkspace::FindInitialPair(const std::vector<int32_t>& used, int& first, int& second, int relax) {
  first = 0;
  second = 1;
  auto inModel = [&used](int i) { return i < static_cast<int>(used.size()) && used[i] != 0; };
  const int count = ImageCount();
  if (count == 2) return inModel(0) || inModel(1) ? 0 : 1;
  const double savedRatio = params.initHomographyRatio;
  if (relax) params.initHomographyRatio = count >= 4 ? 0.8 : 1.0;
  LogPrintf("Initialization: Th = %.3f, Ti = %d.\r\n", params.initHomographyRatio, params.initInlierMin);
  const int n = std::min(count, pairMatrix.size());
  int best = 0;
  for (int pass = 0; pass < 2 && best <= 0; ++pass) {
    const bool strict = pass == 0;
    for (int b = 1; b < n; ++b) {
      if (inModel(b)) continue;
      for (int a = 0; a < b; ++a) {
        if (inModel(a)) continue;
        ImagePair* pair = pairMatrix.Get(a, b);
        if (!pair) continue;
        int c = AcceptInitialPair(params, *pair);
        if (c <= 0) continue;
        if (strict && pair->geometry.poseInliers > 8 * pair->putativeCount / 10) continue;
        if (images[a]->GpsDistance(images[b]) < params.gpsBaselineMin) continue;
        if (count > 32) {
          const int s = PairSupport(a, b);
          if (s == 0) continue;
          c += s;
        }
        if (c <= best) continue;
        if (strict) {
          if (pair->IsViewAxisClose(params.viewAxisCosMax)) continue;
          double forward = 0, ratio = 0;
          pair->AnalyzeEssential(&forward, &ratio);
          if (!(forward < params.forwardMotionMax)) continue;
        }
        best = c;
        first = a;
        second = b;
      }
    }
  }
  params.initHomographyRatio = savedRatio;
  return best > 0 ? 1 : 0;
}

void SfmWorkspace::CountPairsWithGeometry() {
  int posed = 0, notForward = 0, fundamental = 0, distinct = 0;
  const int n = std::min(ImageCount(), pairMatrix.size());
  for (int i = 0; i < n; ++i) {
    for (int j = i + 1; j < n; ++j) {
      const ImagePair* pair = pairMatrix.Get(i, j);
      if (!pair) continue;
      fundamental += pair->geometry.fInliers > 0;
      if (pair->geometry.poseInliers <= 0) continue;
      ++posed;
      double forward = 0, ratio = 0;
      pair->AnalyzeEssential(&forward, &ratio);
      notForward += forward < params.forwardMotionMax;
      distinct += ratio < 0.99;
    }
  }
  LogPrintf("%d(%d) pairs have essential matrices\r\n%d(%d) pairs have fundamental matrices\r\n", posed, notForward,
            fundamental, distinct);
}

void SfmWorkspace::FilterBadPoints(int n) {
  if (viewOptions.singleModelView) {
    CurrentModel()->RemoveBadPoints(n + 2);
  } else {
    for (auto& model : models) model->RemoveBadPoints(n + 2);
  }
  PostRefresh();
}

void SfmWorkspace::UpdatePointColors(int which) {
  if (viewOptions.singleModelView && which != -1) {
    CurrentModel()->UpdatePointColors(which);
  } else {
    for (auto& model : models) model->UpdatePointColors(which);
  }
}

}  // namespace marovane
