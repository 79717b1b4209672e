// Incremental model growth: the loop that adds one image at a time to a
// model (candidate, correspondences, pose, triangulation, adjustment, focal
// check, filters), the variant that grows several models in turn, and the
// full pass that harvests more points between strongly matched cameras.
#include <algorithm>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/sfm/workspace/sfm_workspace.h"
#include "platform/clock.h"

namespace marovane {

namespace {

void ZeroCounters(SfmModel& model) {
  model.stats.newPoints = model.stats.newProjections = model.stats.merges = 0;
}

void LogTrackCounters(const SfmModel& model) {
  LogPrintf("# %d projs (%d pts and %d merges)\r\n", model.stats.newProjections, model.stats.newPoints,
            model.stats.merges);
}

int CameraCount(const SfmModel& model) { return static_cast<int>(model.cameraList.size()); }

// Gives the position within cameraList, which TriangulateNewImage takes, not the image index.
int PositionOf(const SfmModel& model, int image) {
  auto it = std::find(model.cameraList.begin(), model.cameraList.end(), image);
  return it == model.cameraList.end() ? -1 : static_cast<int>(it - model.cameraList.begin());
}

}  // namespace

// Returns how many cameras to hold fixed, 0 for a full adjustment. With bundleFullFrequency = 5, a
// full one is due at 55 cameras after one at 50, and at 420 after one at 400, provided flag is
// set. Up to 15 cameras it is full regardless. Otherwise bundlePartSize cameras stay free: 60
// cameras and a part size of 20 give 40.
int FixedCountForGrowth(const SfmParams& params, int cameras, int fullPassCameras, int flag) {
  const int due = fullPassCameras + params.bundleFullFrequency * std::max(fullPassCameras, 100) / 100;
  if (cameras <= 15 || (flag != 0 && cameras >= due)) return 0;
  return std::max(cameras - params.bundlePartSize, 0);
}

// The bounds are the rule: 1000 -> 4000 stays (within five times), and
// 1000 -> 1900 stays even under 50 projections (within twice).
bool FocalJumpRejected(double f0, double f1, int projections) {
  if (f1 < 0.2 * f0 || f1 > 5 * f0) return true;
  // With 49 projections a change from 1000 to 2100 is refused; with 50 it is kept.
  return projections < 50 && (f1 > 2 * f0 || f1 < 0.5 * f0);
}

// A negative image makes the loop search for candidates until none is left; otherwise that one
// image is tried once, as GrowModelsInTurn needs. pending says that an image was refused and
// flagged, and added lists the images taken in since the flags were last cleared.
void SfmWorkspace::GrowModel(SfmModel* model, int flag, int image) {
  if (!model) return;
  SfmModel& M = *model;
  if (CameraCount(M) < 2 || CameraCount(M) >= ImageCount()) return;
  const int m = params.newCameraProjectionMin;
  if (image < 0) M.stats.Start();
  bool pending = false, triedHarder = false, reuseChecked = false;
  std::vector<int> added;
  int lastFixed = 0;
  for (;;) {
    int candidate = image, projections = 0, plus = 0;
    bool proceed = true;
    if (image < 0) {
      if (!reuseChecked) reuseChecked = M.CheckImageReuse(imageModelCount) != 0;
      candidate = M.FindNextImageCandidates(projections, plus, 1);
      if (candidate < 0) {
        proceed = false;
        const int c = CameraCount(M), start = M.stats.fullPassStartCameras;
        // With no candidate left, three remedies are tried in order before giving up. The first
        // applies when images were refused but others were added since, which may have changed
        // their chances. Emptying added means another image has to succeed before this branch runs
        // again.
        if (pending && !added.empty()) {
          M.ClearFlagsOfMatchedImages(added);
          added.clear();
          pending = false;
        } else if (c > start + 2 && 1.05 * start < c) {
          // The second remedy needs growth of more than 2 cameras and more than 5 percent since
          // the last full pass: from 40 cameras it takes 43, from 200 it takes 211. FindMorePoints
          // raises the starting count, so the branch cannot repeat at the same size.
          LogPrintf("\r\n^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\r\n");
          FindMorePoints(model);
          M.stats.imageStatus.clear();
          M.ResetImageFlags(1);
          added.clear();
        } else if (!pending && !triedHarder) {
          LogPrintf("NOTE: try harder to find next image\r\n");
          // The third remedy, a retry with all flags reset, is allowed once per call and only
          // while no refusal is pending.
          triedHarder = true;
          M.stats.imageStatus.clear();
          M.ResetImageFlags(1);
          added.clear();
        } else {
          LogPrintf("END: No more images to add [%d projs]\r\n\r\n#############################\r\n", 0);
          break;
        }
      } else if (projections < m) {
        LogPrintf("%s has only %d projections (<%d)\r\n", images[candidate]->name(), projections, m);
        M.imageFlag[candidate] = 1;
        pending = true;
        proceed = false;
      }
    }
    if (proceed) {
      const bool stop = AddImageToModel(M, candidate, flag, plus, pending, added, lastFixed);
      if (stop || M.cameraList.empty() || image >= 0) break;
    }
    if (TaskAbortRequested) break;
  }
  if (image == -1) {
    M.ResetImageFlags(0);
    M.RemoveConflictingPoints();
    // After an adjustment with no camera fixed, AddImageToModel computes the extent itself for an
    // image it keeps.
    if (lastFixed != 0) M.ComputeExtent(true);
  } else {
    M.ComputeExtent(true);
  }
}

// A refused image is taken out of the model again and flagged, so callers learn the outcome from
// HasCamera.
bool SfmWorkspace::AddImageToModel(SfmModel& M, int candidate, int flag, int plus, bool& pending,
                                   std::vector<int>& added, int& lastFixed) {
  const int m = params.newCameraProjectionMin;
  auto fail = [&] {
    M.imageFlag.resize(std::max<size_t>(M.imageFlag.size(), candidate + 1), 0);
    M.imageFlag[candidate] = 1;
    pending = true;
  };
  DoubleMatrix points2D, points3D;
  const int p = M.CollectCorrespondences(candidate, points2D, points3D);
  ModelCamera camera = candidate < static_cast<int>(M.cameras.size()) ? M.cameras[candidate] : ModelCamera();
  int inliers = 0;
  // A count equal to m is refused as well: inliers stays 0 and the image fails below.
  if (p > m) {
    LogPrintf("\r\n#############################\r\n%c%d: [%s] sees %d (+%d) 3D points\r\n",
              imageModelCount[candidate] > 0 ? '+' : '#', CameraCount(M) + 1, images[candidate]->name(), p, plus);
    std::vector<unsigned char> mask(p);
    inliers = EstimateCameraPose(camera, candidate, p, points2D, points3D, mask.data());
  }
  // At least 80 percent must fit the pose, and three times that number must exceed plus. With p =
  // 100 and plus = 200, 80 inliers pass and 79 do not.
  const bool confident = 10 * inliers >= 8 * p && 3 * inliers > plus;
  if (inliers == 0) {
    fail();
    return false;
  }
  // The slot may not exist before AddCamera, so the estimated pose can be stored only after it.
  M.AddCamera(candidate, false);
  M.cameras[candidate] = camera;
  {
    ScopedGLMutex lock(window);  // the render thread draws the current image
    currentImage = candidate;
  }
  PostRefresh();
  M.TriangulateNewImage(CameraCount(M) - 1, 0, confident && !params.extendTracksOnly);
  const int q = M.CountImagePoints(candidate);
  LogTrackCounters(M);
  if (q < m) {
    LogPrintf("ERROR: too few projections are initiated\r\n");
    M.RemoveCamera(candidate);
    M.BuildFeatureStatus(candidate);
    fail();
    M.ClearPointMarks();
    return false;
  }
  PostRefresh();
  const double f0 = M.cameras[candidate].focal;
  const int c = CameraCount(M);
  const int N = FixedCountForGrowth(params, c, M.stats.fullPassCameras, flag);
  lastFixed = N;
  // An adjustment that would leave at most one camera free is not run; the image then keeps its
  // estimated pose.
  if (N + 1 >= c) {
    LogPrintf("SKIP the bundle adjustment after adding image\r\n");
  } else if (!M.BundleAdjust(BundleRequest{N, 0, 0})) {
    LogPrintf("ERROR: failed to bundle image %s\r\n", images[candidate]->name());
    M.RemoveCamera(candidate);
    M.BuildFeatureStatus(candidate);
  } else {
    const double f1 = M.cameras[candidate].focal;
    if (FocalJumpRejected(f0, f1, q)) {
      LogPrintf("ERROR: [%.3f] --> [%.3f]\r\n", f0, f1);
      M.RemoveCamera(candidate);
      M.BuildFeatureStatus(candidate);
      // If the adjustment just rejected was recorded as the full pass at c cameras, the record is
      // set back so that the next one comes sooner. With c = 120, a part size of 20 and a
      // frequency of 5, it is due at 105 instead of 126.
      if (M.stats.fullPassCameras == c) M.stats.fullPassCameras -= params.bundlePartSize;
    } else {
      ++imageModelCount[candidate];
      M.FilterPoints(0);
      M.CheckFocalLengths();
      if (N == 0) M.RemoveBadCameras();
      // The filters can remove the camera that was just added, so its presence has to be checked
      // again.
      if (M.HasCamera(candidate)) RefineAddedImage(M, candidate, c, N);
    }
  }
  if (M.HasCamera(candidate)) {
    M.UpdateFeatureStatus(candidate);
    M.NormalizeScale();
    if (N == 0) M.ComputeExtent(false);
    added.push_back(candidate);
    LogPrintf("Focal Length : [%.3f]->[%.3f]\r\n", f0, M.cameras[candidate].focal);
    M.PrintDistortion(candidate);
  } else {
    fail();
  }
  M.ClearPointMarks();
  PostRefresh();
  ZeroCounters(M);
  return false;
}

// Does either a harvest over the whole model or a second look at the new image, not both. With 20
// cameras at the last full pass and pointReaddFreq = 1, the harvest is due from 41 cameras on.
void SfmWorkspace::RefineAddedImage(SfmModel& M, int candidate, int c, int N) {
  const int start = M.stats.fullPassStartCameras;
  if (params.pointReaddFreq > 0 && c > (1 + params.pointReaddFreq) * start && c > start + 1) {
    LogPrintf("\r\n**************************************\r\n");
    FindMorePoints(&M);
    M.stats.fullPassCameras = CameraCount(M);
    return;
  }
  if (M.CornerDistortion(candidate) <= 10) return;
  M.PrintDistortion(candidate);
  // Zeroed so that the test for more than 20 new projections counts this pass alone.
  ZeroCounters(M);
  // The candidate's own position, not the camera count - 1 of before the
  // filters: removing bad cameras after a full adjustment may have taken one
  // ahead of it, and that position then lies past the list, so the
  // refinement would quietly not run.
  M.TriangulateNewImage(PositionOf(M, candidate), 1, !params.extendTracksOnly);
  LogTrackCounters(M);
  if (M.stats.newProjections <= 20) return;
  const int saved = params.bundleFullIteration;
  // The shorter count is for this one adjustment. It has to be put back, because FindMorePoints
  // derives its own count from the same parameter.
  params.bundleFullIteration = params.bundlePartIteration;
  M.BundleAdjust(BundleRequest{N == 0 ? -2 : N, 0, 0});
  params.bundleFullIteration = saved;
}

// Each step goes to the model whose candidate has the highest score above m, the lower index
// winning ties. Every step either adds the image or flags it for that model, which is what brings
// the loop to an end.
bool SfmWorkspace::GrowModelsInTurn(int flag, int reuseCheck) {
  const int count = static_cast<int>(models.size());
  const int m = params.newCameraProjectionMin;
  std::vector<int> candidate(count, -1), score(count, 0);
  auto recompute = [&](int k) {
    int unseen = 0;
    score[k] = 0;
    candidate[k] = models[k]->FindNextImageCandidates(score[k], unseen, reuseCheck);
    if (candidate[k] < 0) score[k] = 0;
  };
  for (int k = 0; k < count; ++k) recompute(k);
  bool any = false;
  while (!TaskAbortRequested) {
    int h = -1;
    for (int k = 0; k < count; ++k) {
      if (score[k] > m && (h < 0 || score[k] > score[h])) h = k;
    }
    if (h < 0) break;
    currentModel = h;
    const int image = candidate[h];
    GrowModel(models[h].get(), flag, image);
    if (models[h]->HasCamera(image)) {
      any = true;
      if (reuseCheck) models[h]->CheckImageReuse(imageModelCount);
      for (int k = 0; k < count; ++k) {
        // Only models that wanted the same image search again, the one that just took it among
        // them; the other candidates are kept.
        if (candidate[k] == image) recompute(k);
      }
    } else {
      SfmModel& model = *models[h];
      model.imageFlag.resize(std::max<size_t>(model.imageFlag.size(), image + 1), 0);
      model.imageFlag[image] = 1;
      recompute(h);
    }
  }
  ResetModelImageMarks();
  return any;
}

void SfmWorkspace::FindMorePoints(SfmModel* model) {
  if (!model) model = CurrentModel();
  SfmModel& M = *model;
  if (CameraCount(M) < 2) return;
  // Set before the memory check, so that GrowModel does not ask for the same pass again at this
  // size when the check ends it early.
  M.stats.fullPassStartCameras = CameraCount(M);
  if (CheckModelMemory(model, 0)) return;
  if (params.mergeTracks && !params.extendTracksOnly) M.RemoveConflictingPoints();
  const double start = platform::SteadySeconds();
  int updated = 0;
  const int n = CameraCount(M);
  for (int jj = 0; jj < n; ++jj) {
    for (int kk = 0; kk < jj; ++kk) {
      const int j = M.cameraList[jj], k = M.cameraList[kk];
      ImagePair* pair = M.PairOf(j, k);
      if (!pair) continue;
      const int inliers = pair->geometry.fInliers;
      if (inliers < 100) continue;
      const bool forward = M.cameras[j].IsForwardMotion(M.cameras[k], params.forwardDotThreshold);
      int s = pair->modelInliers;
      // Take 200 inliers without forward motion. At s = 0, d is 50 and the normal thresholds
      // apply; with few shared points, 50 may be stored. On the next pass d is 100, and if 40
      // points are shared, the looser thresholds are used and 100 is stored. The pass after that
      // is back to normal.
      const int d = s == 0 || forward ? inliers / 4 : inliers / 2;
      const int e = s < d ? M.CountSharedPoints(j, k, d) : s;
      if (s >= inliers) continue;
      if (e >= d || forward || s <= 0) {
        M.ExtendTracksForPair(j, k, 2, !params.extendTracksOnly);
      } else {
        const double track = params.newTrackThreshold, projection = params.projectionThreshold;
        // std::max can only loosen the thresholds, and both are restored right after the call so
        // that other pairs are not affected.
        params.newTrackThreshold = std::max(track, params.harvestThreshold);
        params.projectionThreshold = std::max(projection, params.harvestThreshold);
        const int before = M.stats.newProjections;
        M.ExtendTracksForPair(j, k, 2, !params.extendTracksOnly);
        if (M.stats.newProjections > before) ++updated;
        params.newTrackThreshold = track;
        params.projectionThreshold = projection;
      }
      // Storing the full inlier count makes later passes skip the pair while that value stands.
      // Pairs of cameras past fullPassCameras normally store less, so they are visited again.
      s = jj < M.stats.fullPassCameras ? inliers : std::max(d, e);
      pair->modelInliers = static_cast<int16_t>(s);
    }
  }
  LogPrintf("#%d:  %d proj, %d pts, %dM, %dUP, %.0fs \r\n", CameraCount(M), M.projectionCount, M.pointSlots,
            M.stats.merges, updated, platform::SteadySeconds() - start);
  // Half the iterations for the two adjustments; the count is put back as
  // it was (doubling the half would lose an odd count's last iteration).
  const int iterations = params.bundleFullIteration;
  params.bundleFullIteration = iterations / 2;
  M.BundleAdjust(BundleRequest{-1, 1, 0});
  // Bad points and cameras go between the two adjustments, so the second works without them.
  // Cameras may be gone after this call, so counts and positions taken before it must be read
  // again.
  M.FilterPoints(0);
  M.RemoveBadCameras();
  M.BundleAdjust(BundleRequest{-1, 1, 0});
  params.bundleFullIteration = iterations;
  M.FilterPoints(1);
}

}  // namespace marovane
