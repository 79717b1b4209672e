// Bundle adjustment of a model through the adjuster library: which cameras
// and points take part (a partial run frees the newest cameras and sends only
// the fixed cameras that share points with them), the flat float arrays the
// library works on, and the copy back. Coordinates travel relative to the
// mean centre of the sent cameras, so that floats keep their precision far
// from the origin (earth-centred models). Also the single-camera refinement
// of resection, which uses the same binding.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"
#include "marovane/sfm/scene/torvel_binding.h"

namespace marovane {

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Moves cameras with low scores to the front of cameraList, where a partial run takes its fixed
// cameras from. The last `exclude` cameras take no part, and the partialKeepCount cameras before
// them keep their places. Returns the size of the low group, or 0 with the list unchanged when at
// most ten candidates remain or all of them are to be kept.
int SfmModel::OrderCamerasForPartialBundle(int exclude, int minProjections, int maxScore) {
  const int n = static_cast<int>(cameraList.size());
  const int m = n - exclude;
  if (m <= 10) return 0;
  const int keep = std::max(params ? params->partialKeepCount : 0, 0);
  if (keep >= m) return 0;
  std::vector<int> position;
  BuildCameraIndexMap(position);
  // A camera scores the sum of the states of the points it sees. Twenty points of state 2 give 40,
  // which is above a maxScore of 15; seven give 14 and leave the camera in the low group.
  std::vector<int64_t> score(m, 0);
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    const ModelPoint& point = points[p];
    if (point.state == 0 || point.projections < minProjections) continue;
    if (compressed) {
      if (p >= static_cast<int>(tracks.size())) continue;
      for (int k = 0; k < tracks[p].count; ++k) {
        const int image = tracks[p].entries[k].image;
        // Images outside the map become -1 and fail the next test, as do the excluded cameras from
        // position m on.
        const int at = image >= 0 && image < static_cast<int>(position.size()) ? position[image] : -1;
        if (at >= 0 && at < m) score[at] += point.state;
      }
    } else {
      for (int k = 0; k < m; ++k) {
        const int image = cameraList[k];
        if (image < static_cast<int>(pointFeature.size()) && pointFeature[image] && pointFeature[image][p] >= 0)
          score[k] += point.state;
      }
    }
  }
  std::vector<int> low, high;
  for (int k = 0; k < m - keep; ++k) (score[k] <= maxScore ? low : high).push_back(cameraList[k]);
  const int lowCount = static_cast<int>(low.size());
  low.insert(low.end(), high.begin(), high.end());
  std::copy(low.begin(), low.end(), cameraList.begin());
  return lowCount;
}

// Turns the requested fixedCount into the actual choice. Zero or a negative value means a full
// run: skip stays empty and the totals keep the caller's values. Otherwise skip is cleared for
// points seen by a free camera, one at position fixedCount or later, and cameraList is permuted so
// that the cameras to send start at firstSent. Restoring the list is left to the caller.
void SfmModel::SelectPartialBundle(int& fixedCount, int& observations, int& pointTotal, int& firstSent,
                                   std::vector<uint8_t>& skip) {
  firstSent = 0;
  if (fixedCount < 0) {
    fixedCount = 0;
    return;
  }
  const int n = static_cast<int>(cameraList.size());
  // With exactly one free camera the current order is kept. Otherwise the scores decide which
  // cameras end up free: the newest keeps the last place, and high scores move behind low ones.
  if (n != fixedCount + 1) {
    if (fixedCount == 0) return;
    OrderCamerasForPartialBundle(1, 1, 15);
  }
  if (fixedCount <= 0) return;
  fixedCount = std::min(fixedCount, n);
  skip.assign(std::max(pointSlots, 1), 1);
  observations = pointTotal = 0;
  std::vector<uint8_t> needed(fixedCount, 0);
  std::vector<int> position;
  BuildCameraIndexMap(position);
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  if (!compressed) {
    // Camera by camera over each point table, in memory order.
    auto table = [this](int k) -> const int16_t* {
      const int image = cameraList[k];
      return image >= 0 && image < static_cast<int>(pointFeature.size()) ? pointFeature[image].get() : nullptr;
    };
    const int limit = std::min(slots, pointCapacity);
    std::vector<uint8_t> seenByFree(std::max(limit, 1), 0);
    for (int k = fixedCount; k < n; ++k) {
      if (const int16_t* t = table(k)) {
        for (int p = 1; p < limit; ++p) seenByFree[p] |= t[p] >= 0;
      }
    }
    // Marks of seen points without projections are cleared as well, so that the loop over the
    // fixed cameras can use seenByFree alone as the set of chosen points.
    for (int p = 1; p < limit; ++p) {
      if (!seenByFree[p] || points[p].projections <= 0) {
        seenByFree[p] = 0;
        continue;
      }
      skip[p] = 0;
      ++pointTotal;
      observations += std::max(points[p].projections, 2);
    }
    for (int k = 0; k < fixedCount; ++k) {
      const int16_t* t = table(k);
      for (int p = 1; t && p < limit && !needed[k]; ++p) needed[k] = seenByFree[p] && t[p] >= 0;
    }
  }
  // Fixed cameras are collected first and marked only after the whole track is read, because a
  // free camera may come later in the track.
  std::vector<int> seenAt;
  for (int p = 1; compressed && p < slots; ++p) {
    const ModelPoint& point = points[p];
    if (point.projections <= 0 || p >= static_cast<int>(tracks.size())) continue;
    seenAt.clear();
    bool free = false;
    for (int k = 0; k < tracks[p].count; ++k) {
      const int image = tracks[p].entries[k].image;
      const int at = image >= 0 && image < static_cast<int>(position.size()) ? position[image] : -1;
      if (at < 0) continue;
      free |= at >= fixedCount;
      if (at < fixedCount) seenAt.push_back(at);
    }
    if (!free) continue;
    skip[p] = 0;
    ++pointTotal;
    observations += std::max(point.projections, 2);
    for (int at : seenAt) needed[at] = 1;
  }
  // Packs the needed cameras against the end of the fixed part, so that they form one unbroken
  // range with the free cameras. Going backwards, claim is never below pos, so no needed camera is
  // pushed out of the range. With cameras 0 1 2 3 fixed and 0 and 2 needed, the order becomes 3 1
  // 0 2 and firstSent is 2.
  int claim = fixedCount - 1;
  for (int pos = fixedCount - 1; pos >= 0; --pos) {
    if (!needed[pos]) continue;
    std::swap(cameraList[pos], cameraList[claim]);
    std::swap(needed[pos], needed[claim]);
    --claim;
  }
  firstSent = claim + 1;
  LogPrintf("SKIP: %d cams, %d points, %d projs\r\n", firstSent, pointSlots - pointTotal,
            projectionCount - observations);
}

// Runs the library on float copies and writes to cameras and points only after a successful run.
// Returns 0 when there are fewer than two cameras, no point, no params or no adjuster, or when the
// library fails. A positive fixedCount asks for a partial run. Once the library has run, its time
// is added to params even after a failure.
int SfmModel::BundleAdjust(BundleRequest request) {
  const int n = static_cast<int>(cameraList.size());
  if (n < 2 || pointSlots < 2 || !params) return 0;
  Halvard* adjuster = GetBundleAdjuster(PreferGpuBundle);
  if (!adjuster) return 0;
  const auto start = std::chrono::steady_clock::now();
  // The selection permutes cameraList, and positions in the new order are used up to the copy
  // back, so the old order is restored only after that.
  const std::vector<int32_t> savedOrder = cameraList;
  // Large full runs drop two-view points unless the request keeps them: at 24999 projections the
  // minimum is 2, from 25000 on it is 3.
  const int minProjections =
      request.keepTwoViewPoints == 0 && projectionCount >= 25000 && request.fixedCount <= 0 ? 3 : 2;
  // Keeps the requested value, because the selection turns a negative fixedCount into 0 and the
  // two are told apart again at the end.
  const int kind = request.fixedCount;
  int fixedCount = request.fixedCount, observationTotal = projectionCount, pointTotal = pointSlots, firstSent = 0;
  std::vector<uint8_t> skip;
  SelectPartialBundle(fixedCount, observationTotal, pointTotal, firstSent, skip);

  // Cameras, relative to the mean centre of those sent.
  const bool radial = params->radialDistortion != 0;
  const int form = radial ? (params->projectionDistortion ? 1 : -1) : 0;
  // At 6.4e6 from the origin neighbouring float values are 0.5 apart, so the centre is taken off
  // in double before the coordinates are narrowed.
  double centre[3] = {0, 0, 0};
  for (int k = firstSent; k < n; ++k) {
    for (int a = 0; a < 3; ++a) centre[a] += cameras[cameraList[k]].C[a] / (n - firstSent);
  }
  std::vector<HalvardCamera> sentCameras(n - firstSent);
  for (int k = firstSent; k < n; ++k) {
    ModelCamera shifted = cameras[cameraList[k]];
    shifted.Translate(centre);
    shifted.ToHalvardCamera(&sentCameras[k - firstSent], form, k < fixedCount);
  }
  std::vector<int> position;
  // Has to be built after the selection, whose swaps change the positions in cameraList.
  if (compressed) BuildCameraIndexMap(position);

  std::vector<HalvardPoint> sentPoints;
  std::vector<float> xy;
  std::vector<int> pointIndex, cameraIndex;
  sentPoints.reserve(std::max(pointTotal, 0));
  xy.reserve(2 * static_cast<size_t>(std::max(observationTotal, 0)));
  pointIndex.reserve(std::max(observationTotal, 0));
  cameraIndex.reserve(std::max(observationTotal, 0));
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  // Decides which points are sent. A non-zero state lets a point in below the minimum: with a
  // minimum of 3, a two-view point of state 2 is sent and one of state 0 is not. The gathering and
  // the sending below both ask this function, so they agree.
  auto takes = [&](int j) {
    const ModelPoint& point = points[j];
    if (point.projections == 0) return false;
    if (fixedCount > 0 && j < static_cast<int>(skip.size()) && skip[j]) return false;
    return point.projections >= minProjections || point.state != 0 || (fixedCount > 0 && point.projections >= 2);
  };
  // Plain indexing: the observations of every taken point, gathered camera
  // by camera (each point table read in memory order) into per-point lists
  // kept in camera order.
  std::vector<int> first, seenCamera, seenFeature;
  if (!compressed) {
    const int limit = std::min(slots, pointCapacity);
    // After the running sum, the observations of point j lie from first[j] up to, but not
    // including, first[j + 1]. If point 1 has two and point 2 has three, first becomes 0, 0, 2, 5.
    // Counting into j + 1 is what turns the sums into starts.
    first.assign(std::max(limit, 1) + 1, 0);
    std::vector<uint8_t> taken(std::max(limit, 1), 0);
    for (int j = 1; j < limit; ++j) taken[j] = takes(j);
    auto table = [this](int k) -> const int16_t* {
      const int image = cameraList[k];
      return image >= 0 && image < static_cast<int>(pointFeature.size()) ? pointFeature[image].get() : nullptr;
    };
    for (int k = firstSent; k < n; ++k) {
      if (const int16_t* t = table(k)) {
        for (int j = 1; j < limit; ++j) first[j + 1] += taken[j] && t[j] >= 0;
      }
    }
    for (int j = 1; j <= limit; ++j) first[j] += first[j - 1];
    seenCamera.resize(first[limit]);
    seenFeature.resize(first[limit]);
    std::vector<int> fill(first.begin(), first.end() - 1);
    // This pass must accept the same entries as the counting pass, since the arrays were sized
    // from those counts.
    for (int k = firstSent; k < n; ++k) {
      if (const int16_t* t = table(k)) {
        for (int j = 1; j < limit; ++j) {
          if (!taken[j] || t[j] < 0) continue;
          seenCamera[fill[j]] = k;
          seenFeature[fill[j]++] = t[j];
        }
      }
    }
  }
  for (int j = 1; j < slots; ++j) {
    if (!takes(j)) continue;
    const ModelPoint& point = points[j];
    const int index = static_cast<int>(sentPoints.size());
    sentPoints.push_back(HalvardPoint{{static_cast<float>(point.x - centre[0]), static_cast<float>(point.y - centre[1]),
                                       static_cast<float>(point.z - centre[2])},
                                      0.0f});
    if (compressed) {
      if (j >= static_cast<int>(tracks.size())) continue;
      for (int k = 0; k < tracks[j].count; ++k) {
        const TrackEntry& entry = tracks[j].entries[k];
        const int at = entry.image >= 0 && entry.image < static_cast<int>(position.size()) ? position[entry.image] : -1;
        // Drops images outside the map, which have -1, and the unneeded fixed cameras, for which
        // no record is sent.
        if (at < firstSent) continue;
        xy.push_back(entry.x);
        xy.push_back(entry.y);
        pointIndex.push_back(index);
        cameraIndex.push_back(at - firstSent);
      }
    } else if (j + 1 < static_cast<int>(first.size())) {
      for (int q = first[j]; q < first[j + 1]; ++q) {
        const int k = seenCamera[q];
        float position2[2] = {0, 0};
        if (const BasicImage* photo = Image(cameraList[k])) GetCenteredFeature(*photo, seenFeature[q], position2);
        xy.push_back(position2[0]);
        xy.push_back(position2[1]);
        pointIndex.push_back(index);
        cameraIndex.push_back(k - firstSent);
      }
    }
  }
  const int observations = static_cast<int>(pointIndex.size());
  LogPrintf("TORVEL: %d 3D pts, %d(-%d) cams and %d projs...\r\n", static_cast<int>(sentPoints.size()), n - firstSent,
            std::max(fixedCount - firstSent, 0), observations);

  HalvardConfig* options = adjuster->Options();
  options->option60 = 2.0f;
  options->fullAdjustment = kind < 1 ? 1 : 0;
  options->maxIterations = std::max(kind < 1 ? params->bundleFullIteration : params->bundlePartIteration, 5);
  options->stopError = static_cast<float>(params->bundleStopMse);
  if (params->radialDistortion != 0) params->radialDistortion = 1;
  // The library gets pointers into these vectors, and the results are read from the same vectors
  // afterwards, so they must not grow or be moved before the copy back.
  adjuster->LoadCameras(static_cast<int>(sentCameras.size()), sentCameras.data());
  adjuster->LoadPoints(static_cast<int>(sentPoints.size()), sentPoints.data());
  adjuster->LoadObservations(observations, xy.data(), pointIndex.data(), cameraIndex.data());
  adjuster->HoldCalibration(params->fixedCalibrationOn != 0);
  // A fixed calibration selects model 0 here, while form above still follows the distortion
  // setting when the camera records are filled.
  adjuster->DistortionModel(!radial || params->fixedCalibrationOn ? 0 : (params->projectionDistortion ? 1 : -1));
  if (request.passMode == 1 || request.passMode == 2) adjuster->SetPassMode(request.passMode);
  adjuster->Optimize();
  const float before = options->errorBefore, after = adjuster->FinalError();
  const double librarySeconds = options->seconds;
  const int iterations = options->iterationsDone;
  LogPrintf("TORVEL: %.3f -> %.3f (%d LMs in %.2fsec)\r\n", static_cast<double>(before), static_cast<double>(after),
            iterations, librarySeconds);

  const bool ran = iterations != -1;
  if (ran) {
    // Only free cameras are written back, so the fixed ones do not change through the round trip.
    for (int k = std::max(fixedCount, firstSent); k < n; ++k) {
      ModelCamera& camera = cameras[cameraList[k]];
      camera.SetFromHalvardCamera(sentCameras[k - firstSent]);
      const double back[3] = {-centre[0], -centre[1], -centre[2]};
      camera.Translate(back);
    }
    // Entry q belongs to the q-th point accepted by takes, not to slot q, so the skip list and the
    // minimum are handed over with it.
    DoubleMatrix adjusted;
    if (!sentPoints.empty()) adjusted.Allocate(3, static_cast<int>(sentPoints.size()));
    for (size_t q = 0; q < sentPoints.size(); ++q) {
      for (int a = 0; a < 3; ++a) adjusted[static_cast<int>(q)][a] = sentPoints[q].xyz[a] + centre[a];
    }
    UpdatePointsAfterBundle(fixedCount, skip, minProjections, adjusted);
  } else {
    LogPrintf("ERROR: bundle adjustment failed\r\n");
  }
  cameraList = savedOrder;
  const float total = static_cast<float>(Seconds(start));
  params->bundleTimeAll += total;
  params->libraryTimeAll += static_cast<float>(librarySeconds);
  if (fixedCount == 0) {
    params->bundleTimeFull += total;
    params->libraryTimeFull += static_cast<float>(librarySeconds);
  }
  if (!ran) return 0;
  // A negative fixedCount or a run with a pass mode does not count as a full pass and leaves the
  // number alone.
  if (request.passMode == 0 && kind == 0) stats.fullPassCameras = n;
  return 1;
}

// Refines one camera against given world points, with one observation per point. A null mask uses
// all n pairs; otherwise those marked 0 are passed over. Returns the number of pairs used, or 0
// with camera unchanged if the run could not be made or its result was refused.
int RefinePoseWithBundle(ModelCamera& camera, const double* imagePoints, const double* worldPoints, int n,
                         const unsigned char* mask, double maxError, int withDistortion) {
  Halvard* adjuster = GetBundleAdjuster(0);
  if (!adjuster || n <= 0) return 0;
  const double oldFocal = camera.focal;
  // The negated comparison refuses NaN along with zero and negative values.
  if (!(oldFocal > 0) || !std::isfinite(oldFocal)) return 0;
  // The camera's own centre is the origin of what is sent.
  const double centre[3] = {camera.C[0], camera.C[1], camera.C[2]};
  ModelCamera shifted = camera;
  shifted.Translate(centre);
  HalvardCamera record;
  shifted.ToHalvardCamera(&record, 0, false);
  std::vector<HalvardPoint> sentPoints;
  std::vector<float> xy;
  std::vector<int> pointIndex, cameraIndex;
  for (int i = 0; i < n; ++i) {
    if (mask && !mask[i]) continue;
    const double* X = worldPoints + 3 * i;
    sentPoints.push_back(HalvardPoint{{static_cast<float>(X[0] - centre[0]), static_cast<float>(X[1] - centre[1]),
                                       static_cast<float>(X[2] - centre[2])},
                                      0.0f});
    xy.push_back(static_cast<float>(imagePoints[2 * i]));
    xy.push_back(static_cast<float>(imagePoints[2 * i + 1]));
    // The size before the push is the next index, so a mask of 1, 0, 1 gives its two pairs the
    // indices 0 and 1.
    pointIndex.push_back(static_cast<int>(pointIndex.size()));
    cameraIndex.push_back(0);
  }
  const int count = static_cast<int>(pointIndex.size());
  LogPrintf("Pose Esitmation with Bundle [%d projs] \r\n", count);
  if (count == 0) return 0;
  HalvardConfig* options = adjuster->Options();
  options->fullAdjustment = 1;
  adjuster->DistortionModel(withDistortion ? -1 : 0);
  adjuster->LoadCameras(1, &record);
  adjuster->LoadPoints(count, sentPoints.data());
  adjuster->LoadObservations(count, xy.data(), pointIndex.data(), cameraIndex.data());
  adjuster->SetPassMode(kHalvardPassCamerasOnly);
  adjuster->Optimize();
  const float e0 = options->errorBefore, e1 = options->errorAfter, F = record.focal;
  // The result counts only if the error fell and ended below maxError, and the focal length stayed
  // positive and under twice the old one: from 600, 1199 passes and 1200 does not.
  if (options->iterationsDone != -1 && e0 > e1 && e1 < maxError && F < 2 * oldFocal && F > 0 && std::isfinite(F)) {
    camera.SetFromHalvardCamera(record);
    // The record is relative to the old centre, so the shift back has to follow the assignment,
    // which would overwrite it.
    const double back[3] = {-centre[0], -centre[1], -centre[2]};
    camera.Translate(back);
    LogPrintf("Focal Length [%.3f] -> [%.3f]\r\n", oldFocal, camera.focal);
    return count;
  }
  LogPrintf("ERROR:  [e=%.3f][f=%.3f] -> [%.3f]\r\n", static_cast<double>(e1), oldFocal, static_cast<double>(F));
  return 0;
}

}  // namespace marovane
