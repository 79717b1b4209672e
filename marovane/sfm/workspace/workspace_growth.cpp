// Starting and keeping models in the workspace: the choice of the initial
// pair among the verified pairs, the pair summary, the manual point filter
// and the recolouring of models.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/random.h"

namespace marovane {

namespace {

// The thorough search of a start's pose: this many five-point draws (an
// all-inlier sample is all but sure down to four inliers in ten); its pose
// beats the recorded one with this many inliers more (or a twentieth) and a
// rotation more than this far from the recorded. The wrong poses of almost
// planar video pairs are 33 to 47 degrees off; on small pairs of real video
// a sharper estimate of a usable pose can turn by up to 30.
constexpr int kStartDraws = 500;
constexpr int kStartInlierSlack = 5;
constexpr double kStartTurnMaxDeg = 30;
constexpr double kPi = 3.14159265358979323846;

}  // namespace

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

bool SfmWorkspace::StartPoseBeaten(int a, int b, ThoroughPose* better) {
  if (a > b) std::swap(a, b);
  if (better) *better = ThoroughPose();
  const ImagePair* pair = pairMatrix.Get(a, b);
  if (!pair || pair->geometry.poseInliers <= 0) return false;
  const int recorded = pair->geometry.fInliers;
  const uint32_t seed = RunSeed;
  for (const StartVerdict& v : startVerdicts) {
    if (v.a == a && v.b == b && v.putativeCount == pair->putativeCount && v.seed == seed &&
        std::memcmp(&v.geometry, &pair->geometry, sizeof(PairGeometry)) == 0) {
      if (better) *better = v.better;
      return v.beaten;
    }
  }
  // A stream of its own for the pair, so the run's draws after it stay the
  // same whether or not a pair was examined.
  const uint32_t stream = platform::Rand15State();
  platform::SeedRand15(seed * 2654435761u + static_cast<uint32_t>(a) * 97u + static_cast<uint32_t>(b) * 40503u +
                       0x51f15eedu);
  ThoroughPose best = pair->ThoroughEssentialPose(kStartDraws);
  platform::SeedRand15(stream);
  bool beaten = best.inliers >= recorded + std::max(kStartInlierSlack, recorded / 20);
  // More inliers alone may be a sharper estimate of the same pose (noise);
  // a turned rotation is another pose.
  double turn = 0;
  if (beaten && best.posed) {
    double trace = 0;
    for (int k = 0; k < 9; ++k) trace += static_cast<double>(best.R[k]) * pair->geometry.R[k];
    turn = std::acos(std::max(-1.0, std::min(1.0, (trace - 1) / 2))) * 180 / kPi;
    beaten = turn > kStartTurnMaxDeg;
  }
  if (beaten && best.posed) {
    LogPrintf("%04d and %04d: E[%d/%d], a thorough search finds E[%d] turned %.0f degrees; a start takes that pose\r\n",
              a, b, recorded, pair->putativeCount, best.inliers, turn);
  } else if (beaten) {
    LogPrintf("%04d and %04d: E[%d/%d], a thorough search finds F[%d] without a pose; not a start\r\n", a, b,
              recorded, pair->putativeCount, best.inliers);
  }
  if (!beaten) best = ThoroughPose();
  startVerdicts.push_back(StartVerdict{a, b, pair->putativeCount, pair->geometry, seed, beaten, best});
  if (better) *better = startVerdicts.back().better;
  return beaten;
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
  // Pairs whose recorded pose a thorough search beat without a pose of its
  // own to start from: passed by in the search; the first of them is the
  // start of last resort. A beaten pair with a pose starts from that pose.
  std::vector<IndexPair> refused;
  auto isRefused = [&refused](int a, int b) {
    return std::any_of(refused.begin(), refused.end(),
                       [a, b](const IndexPair& p) { return p.first == a && p.second == b; });
  };
  int best = 0;
  for (int pass = 0; pass < 2 && best <= 0; ++pass) {
    const bool strict = pass == 0;
    for (;;) {
      best = 0;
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
          if (isRefused(a, b)) continue;
          best = c;
          first = a;
          second = b;
        }
      }
      ThoroughPose better;
      if (best <= 0 || !StartPoseBeaten(first, second, &better) || better.posed) break;
      refused.push_back(IndexPair{first, second});
    }
  }
  if (best <= 0 && !refused.empty()) {
    first = refused.front().first;
    second = refused.front().second;
    best = 1;
    LogPrintf("WARNING: every initial pair's pose is beaten by a thorough search without a pose; starting with %04d and %04d, "
              "the model may be wrong\r\n",
              first, second);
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
