// Point and camera filters of SfmModel, run after every bundle adjustment:
// points without support, behind a camera, under too small an angle or with
// large errors go; cameras with too few points or a runaway focal length go.
// Also the point update from the adjuster and two geometry services.
#include <algorithm>
#include <cmath>
#include <string>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

// P = diag(f, f, 1) [R | -R C] of a camera whose focal length changed.
void RecomposeProjection(ModelCamera& camera) {
  // Rows 0 and 1 take the focal length and row 2 does not, so the third projected coordinate stays
  // the plain depth. With f = 500, R the identity and C = (0, 0, -2) the rows become (500 0 0 0),
  // (0 500 0 0) and (0 0 1 2).
  for (int r = 0; r < 3; ++r) {
    const double scale = r < 2 ? camera.focal : 1.0;
    const double* row = camera.R + 3 * r;
    const double t = -(row[0] * camera.C[0] + row[1] * camera.C[1] + row[2] * camera.C[2]);
    for (int c = 0; c < 3; ++c) camera.P[4 * r + c] = scale * row[c];
    camera.P[4 * r + 3] = scale * t;
  }
}

}  // namespace

// Calls visit (image, x, y) for every observation of live point p.
template <typename Visit>
static void ForEachObservation(const SfmModel& m, int p, Visit visit) {
  // A compressed model keeps image and position in the track itself. A plain one has to look the
  // feature up camera by camera, so there the visits follow cameraList.
  if (m.compressed) {
    if (p >= static_cast<int>(m.tracks.size())) return;
    const CompressedTrack& track = m.tracks[p];
    for (int k = 0; k < track.count; ++k) visit(track.entries[k].image, track.entries[k].x, track.entries[k].y);
    return;
  }
  for (int c : m.cameraList) {
    // A listed camera can lack its table, and a slot from pointCapacity on lies outside it. A
    // negative entry below means that this camera does not see the point.
    if (c < 0 || c >= static_cast<int>(m.pointFeature.size()) || !m.pointFeature[c] || p >= m.pointCapacity) continue;
    const int f = m.pointFeature[c][p];
    if (f < 0) continue;
    const BasicImage* photo = m.Image(c);
    if (!photo) continue;
    float xy[2];
    GetCenteredFeature(*photo, f, xy);
    visit(c, xy[0], xy[1]);
  }
}

// Rows of positions carry no point number and are matched by order alone. The tookPart test
// therefore has to pick the same points, in the same slot order, as the code that filled the
// matrix; one difference would shift the coordinates of the points after it.
void SfmModel::UpdatePointsAfterBundle(int firstFree, const std::vector<uint8_t>& skip, int minProjections,
                                       const DoubleMatrix& positions) {
  projectionCount = 0;
  int next = 0, failed = 0, newRemoved = 0, unstable = 0, behind = 0;
  const bool projectionForm = params && params->projectionDistortion;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  auto remove = [&](int p) {
    if (points[p].state != 0) ++newRemoved;
    RemovePoint(p);
  };
  // Slot 0 holds no point: InitializeFromPair fills from slot 1 and reads a 0 in featurePoint as a
  // free feature.
  for (int p = 1; p < slots; ++p) {
    ModelPoint& point = points[p];
    point.confirmed = 0;
    if (point.projections == 0) continue;
    // A point with projections 1 still names two cameras in image1 and image2, so it counts as two
    // observations.
    projectionCount += std::max(point.projections, 2);
    // A skipped point keeps its coordinates, stays unconfirmed and uses up no row.
    if (firstFree > 0 && p < static_cast<int>(skip.size()) && skip[p]) continue;
    // With minProjections 3 and firstFree 0, a three-view point takes part, a two-view point does
    // so if its state is set, and a settled two-view point is left out. A positive firstFree lets
    // the settled two-view point in as well.
    const bool tookPart =
        point.projections >= minProjections || point.state != 0 || (firstFree > 0 && point.projections >= 2);
    if (tookPart) {
      if (next < positions.height && positions.width >= 3) {
        point.x = positions[next][0];
        point.y = positions[next][1];
        point.z = positions[next][2];
      }
      // Advances even when the matrix has no row for this point, which then keeps its old
      // coordinates.
      ++next;
      point.confirmed = 1;
    }
    // Points with enough views are done. The weaker ones go on to the depth and angle tests,
    // whether their position came from the adjuster or is computed below.
    if (point.projections >= minProjections) continue;
    const int i1 = point.image1, i2 = point.image2;
    if (i1 < 0 || i2 < 0 || i1 >= static_cast<int>(cameras.size()) || i2 >= static_cast<int>(cameras.size())) {
      ++failed;
      remove(p);
      continue;
    }
    const ModelCamera& c1 = cameras[i1];
    const ModelCamera& c2 = cameras[i2];
    // The cameras may have moved while this point was left out, so its old position no longer fits
    // them. It is computed again from its two observations.
    if (!tookPart) {
      double x1[2] = {0, 0}, x2[2] = {0, 0}, X[3];
      bool have = false;
      if (compressed) {
        // Entries 0 and 1 are used with the matrices of image1 and image2, so the track must hold
        // them in that order, as InitializeFromPair appends them.
        if (p < static_cast<int>(tracks.size()) && tracks[p].count >= 2) {
          x1[0] = tracks[p].entries[0].x;
          x1[1] = tracks[p].entries[0].y;
          x2[0] = tracks[p].entries[1].x;
          x2[1] = tracks[p].entries[1].y;
          have = true;
        }
      } else if (i1 < static_cast<int>(pointFeature.size()) && i2 < static_cast<int>(pointFeature.size()) &&
                 pointFeature[i1] && pointFeature[i2] && Image(i1) && Image(i2)) {
        have = GetCenteredFeature(*Image(i1), pointFeature[i1][p], x1) &&
               GetCenteredFeature(*Image(i2), pointFeature[i2][p], x2);
      }
      if (!have || !TriangulateTwoViewPoint(x1, x2, c1.P, c2.P, X, static_cast<float>(c1.focal),
                                            static_cast<float>(c2.focal), c1.radial, c2.radial, projectionForm)) {
        ++failed;
        remove(p);
        continue;
      }
      point.x = X[0];
      point.y = X[1];
      point.z = X[2];
    }
    const double X[3] = {point.x, point.y, point.z};
    if (!c1.IsInFront(X) || !c2.IsInFront(X)) {
      ++behind;
      remove(p);
      continue;
    }
    // Two views in front of both cameras are enough here. A point with projections 1 must also be
    // seen under a wide angle, and without params that cannot be tested, so it goes.
    if (point.projections > 1 || (params && AngleWideEnough(*params, c1, c2, X))) {
      point.confirmed = 1;
    } else {
      ++unstable;
      remove(p);
    }
  }
  if (failed) LogPrintf("#points failed to triangulate :\t %d(%d)\r\n", failed, 0);
  if (newRemoved) LogPrintf("#new points removed :\t%d\r\n", newRemoved);
  if (unstable) LogPrintf("#unstable points removed :\t%d\r\n", unstable);
  if (behind) LogPrintf("#points behind cam :\t%d\r\n", behind);
}

// The value 1 is a mark, not a view count: such a point has two cameras, and
// UpdatePointsAfterBundle and the histogram treat it as a two-view point.
int SfmModel::RemoveConflictingPoints() {
  int n = 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    if (points[p].projections == 1) {
      RemovePoint(p);
      ++n;
    }
  }
  return n;
}

// Clearing comes last because both filters choose their points by state and confirmed. With the
// marks cleared first, both would skip every point.
void SfmModel::FilterPoints(int clearMarks) {
  RemoveLargeErrorPoints();
  RemoveUnstablePoints();
  if (clearMarks) ClearPointMarks();
}

// Judges a settled, confirmed point by the mean error over its observations, so one poor view can
// be outweighed. With a threshold of 8, errors 2, 4 and 15 average 7 and the point stays; 2, 4 and
// 20 average about 8.7 and it goes.
void SfmModel::RemoveLargeErrorPoints() {
  const double threshold = params ? params->trackThreshold : 8;
  const bool projectionForm = params && params->projectionDistortion;
  int removed = 0, multi = 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    ModelPoint& point = points[p];
    if (point.state != 0 || point.confirmed == 0 || point.projections < 1) continue;
    const double X[3] = {point.x, point.y, point.z};
    double sum = 0;
    int n = 0;
    ForEachObservation(*this, p, [&](int image, float x, float y) {
      if (image < 0 || image >= static_cast<int>(cameras.size())) return;
      sum += cameras[image].ReprojectionError(x, y, X, projectionForm);
      ++n;
    });
    // Written as a negation so that a NaN mean also removes the point. A point without usable
    // observations is kept.
    if (n > 0 && !(sum / n <= threshold)) {
      multi += point.projections > 2;
      ++removed;
      RemovePoint(p);
    }
  }
  if (removed) LogPrintf("#points w/ large errors:\t%d\r\n", removed);
  if (multi) LogPrintf("#3+ points removed:\t%d\r\n", multi);
}

// Stricter than RemoveLargeErrorPoints: a single observation above the threshold, or a NaN error,
// is enough, and the marks are not consulted. Points with maxProjections views or more are left
// alone.
void SfmModel::RemoveBadPoints(int maxProjections) {
  const double threshold = params ? params->trackThreshold : 8;
  const bool projectionForm = params && params->projectionDistortion;
  int removed = 0, fresh = 0, multi = 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    ModelPoint& point = points[p];
    if (point.projections == 0 || point.projections >= maxProjections) continue;
    const double X[3] = {point.x, point.y, point.z};
    bool bad = false;
    ForEachObservation(*this, p, [&](int image, float x, float y) {
      if (bad || image < 0 || image >= static_cast<int>(cameras.size())) return;
      bad = !(cameras[image].ReprojectionError(x, y, X, projectionForm) <= threshold);
    });
    if (!bad) continue;
    ++removed;
    // The counters read the point before RemovePoint is called on it.
    fresh += point.state != 0;
    multi += point.projections > 2;
    RemovePoint(p);
  }
  if (removed) LogPrintf("#points w/ large errors:\t%d\r\n", removed);
  if (fresh) LogPrintf("#new points removed:\t%d\r\n", fresh);
  if (multi) LogPrintf("#3+ points removed:\t%d\r\n", multi);
}

// Needs at least four cameras. Angles are compared as squared cosines, which fall as an angle
// grows towards 90 degrees, so "less than the limit" means "wider than the limit".
void SfmModel::RemoveUnstablePoints() {
  if (!params || !params->removeUnstableTracks || cameraList.size() < 4) return;
  int twoView = 0, multiView = 0, tested = 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  std::vector<int> seen;
  for (int p = 1; p < slots; ++p) {
    ModelPoint& point = points[p];
    // Settled points that the last update did not confirm are passed over.
    if (point.projections == 0 || (point.confirmed == 0 && point.state == 0)) continue;
    ++tested;
    const double X[3] = {point.x, point.y, point.z};
    if (point.projections <= 2) {
      const int a = point.image1, b = point.image2;
      const bool valid = a >= 0 && b >= 0 && a < static_cast<int>(cameras.size()) && b < static_cast<int>(cameras.size());
      // If the limit were the squared cosine of 2 degrees, 0.99878, then 1.5 degrees gives 0.99931
      // and the point goes, while 2.5 degrees gives 0.99810 and it stays. An invalid camera index
      // or a NaN counts as too narrow.
      if (valid && TriangulationAngleCos2(cameras[a], cameras[b], X) < params->twoViewAngleCos2) continue;
      ++twoView;
      RemovePoint(p);
      continue;
    }
    seen.clear();
    ForEachObservation(*this, p, [&](int image, float, float) {
      if (image >= 0 && image < static_cast<int>(cameras.size())) seen.push_back(image);
    });
    // Three views need one wide pair, more views need two. The loops below stop as soon as that
    // number is reached, so wide is not a full count.
    const int needed = point.projections == 3 ? 1 : 2;
    int wide = 0;
    for (size_t a = 0; a < seen.size() && wide < needed; ++a) {
      for (size_t b = a + 1; b < seen.size() && wide < needed; ++b)
        wide += TriangulationAngleCos2(cameras[seen[a]], cameras[seen[b]], X) < params->newTrackAngleCos2;
    }
    if (wide >= needed) continue;
    ++multiView;
    RemovePoint(p);
  }
  if (twoView + multiView > 0)
    LogPrintf("#unstable points removed:\t%d+%d/%d\r\n", twoView, multiView, tested);
}

// Afterwards points count as settled and unconfirmed, and RemoveLargeErrorPoints passes over them
// until UpdatePointsAfterBundle confirms them again.
void SfmModel::ClearPointMarks() {
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) points[p].state = points[p].confirmed = 0;
}

// Appends to out without clearing it. It is not a pure query: cameras without a point table, or in
// a compressed model without any observation, are also erased from cameraList here. The lists are
// walked backwards so that an erase does not shift the entries still to come.
void SfmModel::FindBadCameras(std::vector<int>& out) {
  const double ratio = params ? params->maxFocalRatio : 20;
  const int half = (params ? params->newCameraProjectionMin : 20) / 2;
  auto badFocal = [&](int image) {
    const BasicImage* photo = Image(image);
    if (!photo || image >= static_cast<int>(cameras.size())) return false;
    // The limit itself passes: with a ratio of 20 and a photo of 2000 x 1500, a focal length of
    // 40000 is accepted and 40001 is not.
    return cameras[image].focal > ratio * std::max(photo->PhotoINFO::width, photo->PhotoINFO::height);
  };
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  if (!compressed) {
    for (int k = static_cast<int>(cameraList.size()) - 1; k >= 0; --k) {
      const int image = cameraList[k];
      if (badFocal(image)) {
        LogPrintf("ERROR: images #%d has bad focal lengths\r\n", image);
        out.push_back(image);
        continue;
      }
      if (image < 0 || image >= static_cast<int>(pointFeature.size()) || !pointFeature[image]) {
        out.push_back(image);
        cameraList.erase(cameraList.begin() + k);
        // Not found by the removal that follows: its leftover table goes here.
        if (image >= 0 && image < static_cast<int>(featurePoint.size())) {
          ReleaseCameraTables(image);
          featurePoint[image].reset();
        }
        continue;
      }
      int n = 0;
      // Counting stops at half, so n is exact just when it falls short, which is the case that
      // gets logged.
      for (int p = 1; p < std::min(slots, pointCapacity) && n < half; ++p)
        n += points[p].projections > 0 && pointFeature[image][p] >= 0;
      if (n < half) {
        LogPrintf("ERROR: image  #%d has only %d projs\r\n", image, n);
        out.push_back(image);
      }
    }
    return;
  }
  // Tracks are stored by point, so one pass over them counts the observations of all images at
  // once. The vector covers the larger of the two image ranges.
  std::vector<int> counts(std::max(ImageCount(), static_cast<int>(cameras.size())), 0);
  for (int p = 1; p < std::min<int>(slots, static_cast<int>(tracks.size())); ++p) {
    if (points[p].projections == 0) continue;
    for (int k = 0; k < tracks[p].count; ++k) {
      const int image = tracks[p].entries[k].image;
      if (image >= 0 && image < static_cast<int>(counts.size())) counts[image]++;
    }
  }
  for (int k = static_cast<int>(cameraList.size()) - 1; k >= 0; --k) {
    const int image = cameraList[k];
    const int n = image >= 0 && image < static_cast<int>(counts.size()) ? counts[image] : 0;
    // Also taken by an image index outside counts, for which n was set to 0.
    if (n == 0) {
      out.push_back(image);
      cameraList.erase(cameraList.begin() + k);
      if (image >= 0) ReleaseCameraTables(image);
    } else if (n < half) {
      LogPrintf("ERROR: image #%d has only %d projs\r\n", image, n);
      out.push_back(image);
    } else if (badFocal(image)) {
      LogPrintf("ERROR: images #%d has bad focal lengths\r\n", image);
      out.push_back(image);
    }
  }
}

// The bad cameras are collected first, since removing them while FindBadCameras walks cameraList
// would disturb its loop.
void SfmModel::RemoveBadCameras() {
  std::vector<int> bad;
  FindBadCameras(bad);
  imageFlag.resize(ImageCount(), 0);
  for (int a : bad) {
    RemoveCamera(a);
    if (imageModelCount && a >= 0 && a < static_cast<int>(imageModelCount->size()))
      (*imageModelCount)[a] = std::max(0, (*imageModelCount)[a] - 1);
    if (a >= 0 && a < static_cast<int>(imageFlag.size())) imageFlag[a] = 1;
  }
  // A loop of its own, so that each status is rebuilt from the model with all the bad cameras
  // already gone.
  for (int a : bad) BuildFeatureStatus(a);
}

void SfmModel::CheckFocalLengths() {
  const double ratio = params ? params->maxFocalRatio : 20;
  for (int k = static_cast<int>(cameraList.size()) - 1; k >= 0; --k) {
    if (k >= static_cast<int>(cameraList.size())) continue;
    const int image = cameraList[k];
    const BasicImage* photo = Image(image);
    if (!photo || image >= static_cast<int>(cameras.size())) continue;
    if (!(cameras[image].focal > ratio * std::max(photo->PhotoINFO::width, photo->PhotoINFO::height))) continue;
    // A model cannot go on with one camera, so it is reset, and the loop must end because its list
    // is gone. Of three cameras with two bad ones, the first is erased and the second then finds
    // two left and discards the model.
    if (cameraList.size() == 2) {
      LogPrintf("ERROR: 3D model is discarded\r\n");
      Reset();
      return;
    }
    LogPrintf("ERROR: images #%d has bad focal lengths\r\n", image);
    cameraList.erase(cameraList.begin() + k);
    ReleaseCameraTables(image);
    if (image < static_cast<int>(featurePoint.size())) featurePoint[image].reset();
    if (imageModelCount && image < static_cast<int>(imageModelCount->size()))
      (*imageModelCount)[image] = std::max(0, (*imageModelCount)[image] - 1);
    imageFlag.resize(std::max<size_t>(imageFlag.size(), image + 1), 0);
    imageFlag[image] = 1;
  }
}

void SfmModel::ApplyFixedFocal() {
  if (cameraList.size() < 2 || !params || !params->fixedCalibrationOn) return;
  for (int image : cameraList) {
    if (image < 0 || image >= static_cast<int>(cameras.size())) continue;
    ModelCamera& camera = cameras[image];
    camera.focal = params->fixedFocal;
    camera.radial[0] = 0;
    // P has the old focal length built in, and triangulation reads P, so it must follow every
    // change of focal.
    RecomposeProjection(camera);
  }
  // The points were fitted to the old focal lengths. One adjustment with passMode 2 runs before
  // the one with default settings.
  BundleRequest pointsOnly;
  pointsOnly.passMode = 2;
  BundleAdjust(pointsOnly);
  BundleAdjust(BundleRequest());
}

// F takes a pixel of image i to its line in image j, so xj^T F xi = 0. It is Kj^-T [t]x R Ki^-1,
// built up in that form below. On a 0 return F is not written.
int SfmModel::FundamentalFromCameras(int i, int j, float* F) const {
  if (!HasCamera(i) || !HasCamera(j) || i >= static_cast<int>(cameras.size()) || j >= static_cast<int>(cameras.size()))
    return 0;
  const BasicImage* photoI = Image(i);
  const BasicImage* photoJ = Image(j);
  if (!photoI || !photoJ) return 0;
  const ModelCamera& a = cameras[i];
  const ModelCamera& b = cameras[j];
  // Camera j in camera i's frame: R = Rj Ri^T, t = Rj (Ci - Cj).
  double R[9], t[3], d[3] = {a.C[0] - b.C[0], a.C[1] - b.C[1], a.C[2] - b.C[2]};
  // From Xj = Rj (X - Cj) and X = Ri^T Xi + Ci follows Xj = Rj Ri^T Xi + Rj (Ci - Cj).
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R[3 * r + c] = b.R[3 * r] * a.R[3 * c] + b.R[3 * r + 1] * a.R[3 * c + 1] + b.R[3 * r + 2] * a.R[3 * c + 2];
    t[r] = b.R[3 * r] * d[0] + b.R[3 * r + 1] * d[1] + b.R[3 * r + 2] * d[2];
  }
  // The matrix for which tx v is the cross product t x v.
  const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
  double E[9], Ki[9], Kj[9], tmp[9], out[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) E[3 * r + c] = tx[3 * r] * R[c] + tx[3 * r + 1] * R[3 + c] + tx[3 * r + 2] * R[6 + c];
  photoI->GetInverseK(Ki, a.focal);
  photoJ->GetInverseK(Kj, b.focal);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) tmp[3 * r + c] = E[3 * r] * Ki[c] + E[3 * r + 1] * Ki[3 + c] + E[3 * r + 2] * Ki[6 + c];
  for (int r = 0; r < 3; ++r)  // Kj^T tmp
    for (int c = 0; c < 3; ++c) out[3 * r + c] = Kj[r] * tmp[c] + Kj[3 + r] * tmp[3 + c] + Kj[6 + r] * tmp[6 + c];
  // Keeps the sign of the entry with the largest magnitude, so dividing by it makes that entry +1.
  double largest = 0;
  for (double v : out) largest = std::fabs(v) > std::fabs(largest) ? v : largest;
  // Side-by-side cameras of one calibration give F33 = 0 exactly.
  const double scale = std::fabs(out[8]) > 1e-9 * std::fabs(largest) ? out[8] : largest;
  // Two cameras at the same centre give t = 0 and an all-zero matrix, which is passed on without a
  // division.
  for (int k = 0; k < 9; ++k) F[k] = static_cast<float>(scale != 0 ? out[k] / scale : out[k]);
  return 1;
}

// Fits a 2D similarity that takes pixels of image i to pixels of image j. Points with three or
// more projections count if at least one of the two images has them as a feature; the other
// position may come from projection.
int SfmModel::SimilarityFromCommonPoints(int i, int j, double* S) const {
  if (compressed || !HasCamera(i) || !HasCamera(j)) return 0;
  const BasicImage* photo[2] = {Image(i), Image(j)};
  const int image[2] = {i, j};
  if (!photo[0] || !photo[1]) return 0;
  std::vector<double> from, to;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < std::min(slots, pointCapacity); ++p) {
    const ModelPoint& point = points[p];
    if (point.projections <= 2) continue;
    const int f[2] = {pointFeature[i][p], pointFeature[j][p]};
    if (f[0] < 0 && f[1] < 0) continue;
    double xy[2][2];
    bool ok = true;
    for (int s = 0; s < 2 && ok; ++s) {
      const int w = photo[s]->PhotoINFO::width, h = photo[s]->PhotoINFO::height;
      // A measured position is read from locations as it stands, in pixels from the image corner.
      if (f[s] >= 0) {
        const LocationMatrix* loc = photo[s]->locations.get();
        ok = loc && f[s] < loc->height;
        if (ok) {
          xy[s][0] = (*loc)[f[s]][0];
          xy[s][1] = (*loc)[f[s]][1];
        }
        continue;
      }
      const double X[3] = {point.x, point.y, point.z};
      const ModelCamera& camera = cameras[image[s]];
      double c[2];
      camera.Project(X, c);
      // A projected position stands in for a feature only if it falls inside the picture. Project
      // gives coordinates from the image centre, so half the size is the bound here and is added
      // below: -20 in a 640 wide image becomes 300.
      ok = camera.IsInFront(X) && std::fabs(c[0]) <= w / 2.0 && std::fabs(c[1]) <= h / 2.0;
      xy[s][0] = c[0] + w / 2.0;
      xy[s][1] = c[1] + h / 2.0;
    }
    if (!ok) continue;
    from.insert(from.end(), {xy[0][0], xy[0][1]});
    to.insert(to.end(), {xy[1][0], xy[1][1]});
  }
  const int n = static_cast<int>(from.size() / 2);
  // S is written only after a successful fit, so a 0 return leaves the caller's values as they
  // were.
  if (n < 20) return 0;
  double M[9];
  if (!EstimateSimilarity2D(from.data(), to.data(), n, M)) return 0;
  std::copy(M, M + 9, S);
  return n;
}

void SfmModel::PrintTrackLengthHistogram() const {
  std::vector<int> histogram;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    // The mark 1 means two views and is counted there. The index is the number of views, so one
    // point with three and one with four print as "0 0 0 1 1 ".
    const int k = points[p].projections == 1 ? 2 : points[p].projections;
    if (k <= 0) continue;
    if (static_cast<int>(histogram.size()) <= k) histogram.resize(k + 1, 0);
    histogram[k]++;
  }
  std::string text;
  for (int count : histogram) text += std::to_string(count) + " ";
  LogString(text.c_str());
}

}  // namespace marovane
