// Track building of SfmModel: the verified matches of a new camera's pairs
// extend tracks, merge tracks that are one, or become new two-view points;
// and the recolouring of points from image pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

// The colour is packed as four bytes into the third float of a location row, and memcpy reads them
// without breaking aliasing rules. An absent image, a row of fewer than three columns or a bad
// index leaves the point black, which UpdatePointColors treats as not yet coloured.
void FeatureColour(const BasicImage* image, int f, ModelPoint& point) {
  point.r = point.g = point.b = 0;
  if (!image || !image->locations || image->locations->width < 3 || f < 0 || f >= image->locations->height) return;
  uint8_t rgba[4];
  std::memcpy(rgba, &(*image->locations)[f][2], 4);
  point.r = rgba[0];
  point.g = rgba[1];
  point.b = rgba[2];
}

}  // namespace

int AngleWideEnough(const SfmParams& params, const ModelCamera& camera1, const ModelCamera& camera2,
                    const double* X) {
  return TriangulationAngleCos2(camera1, camera2, X) < params.newTrackAngleCos2 ? 1 : 0;
}

// A new point must lie in front of both cameras, fit both features and be seen under a wide enough
// angle. The negated comparisons also turn away NaN coordinates, for which a plain "<= 0" test
// would be false.
int AcceptNewPoint(const SfmParams& params, const ModelCamera& camera1, const ModelCamera& camera2,
                   const double* position1, const double* position2, const double* X) {
  const double d[3] = {X[0] - camera1.C[0], X[1] - camera1.C[1], X[2] - camera1.C[2]};
  if (!(d[0] * camera1.R[6] + d[1] * camera1.R[7] + d[2] * camera1.R[8] > 0)) return 0;
  if (!camera2.IsInFront(X)) return 0;
  const double e = ProjectionErrorSquared(camera1.P, position1, X) + ProjectionErrorSquared(camera2.P, position2, X);
  // The limit applies to the sum of both squared errors, so one view may exceed the threshold if
  // the other makes up for it: at a threshold of 16, errors of 20 and 10 still pass.
  if (!(e < 2 * params.newTrackThreshold)) return 0;
  return AngleWideEnough(params, camera1, camera2, X);
}

// k is a position in cameraList, not an image index. The camera is matched only with those
// registered before it, so position 0 has no work.
void SfmModel::TriangulateNewImage(int k, int mode, int allowNew) {
  if (k < 0 || k >= static_cast<int>(cameraList.size())) return;
  const int c = cameraList[k];
  for (int i = 0; i < k; ++i) ExtendTracksForPair(c, cameraList[i], mode, allowNew);
}

// Returns the pair even when it is skipped for too few inliers, and null only when there is none.
ImagePair* SfmModel::ExtendTracksForPair(int a, int b, int checkSame, int allowNew) {
  ImagePair* pair = PairOf(a, b);
  if (!pair || !params) return pair;
  if (pair->geometry.fInliers < params->pairInlierMin) return pair;
  if (a < 0 || b < 0 || a >= static_cast<int>(cameras.size()) || b >= static_cast<int>(cameras.size())) return pair;
  const BasicImage* photoA = Image(a);
  const BasicImage* photoB = Image(b);
  // Forward motion or a short GPS baseline gives poor depth, so such pairs may extend tracks but
  // not create points. If either photo is absent the GPS test is passed over.
  const bool allowed = allowNew && !cameras[a].IsForwardMotion(cameras[b], params->forwardDotThreshold) &&
                       (!photoA || !photoB || photoA->GpsDistance(photoB) >= params->gpsBaselineMin);
  const int points0 = stats.newPoints, projections0 = stats.newProjections;
  // Row 0 of the inlier table belongs to the smaller image index, so the rows swap when a is the
  // larger one.
  const int rowA = a < b ? 0 : 1, rowB = 1 - rowA;
  const int m = pair->HeldInliers();
  for (int k = 0; k < m; ++k) {
    const int fa = pair->inliers[rowA][k], fb = pair->inliers[rowB][k];
    // Indices beyond the registered features (a stale or hostile record) are skipped.
    if (fa < 0 || fb < 0 || fa >= featureCount[a] || fb >= featureCount[b]) continue;
    if (checkSame == 0 || SamePoint(b, fb, a, fa) == 0) AddPairInliers(b, fb, a, fa, allowed);
  }
  if (checkSame == 0) {
    // Counts the matches used: a new point adds two projections and one point, an extension adds
    // one projection, so each contributes 1. Twelve new points give 24 - 12 = 12.
    const int used = (stats.newProjections - projections0) - (stats.newPoints - points0);
    pair->modelInliers = static_cast<int16_t>(std::max(-32768, std::min(used, 32767)));
  }
  return pair;
}

// Decides what one match does from the two feature entries: 0 is free, a positive value is a point
// id, a negative one a conflict list. Blocked features and matches already within one point change
// nothing.
void SfmModel::AddPairInliers(int i1, int f1, int i2, int f2, int allowNew) {
  const int e1 = FeatureEntry(i1, f1), e2 = FeatureEntry(i2, f2);
  if (e1 == kBlockedFeature || e2 == kBlockedFeature || (e1 == e2 && e1 > 0)) return;
  // A point with more than two views is strong and is trusted over a contradicting match. Conflict
  // lists have negative entries and so are not strong.
  auto strong = [this](int e) { return e > 0 && e < static_cast<int>(points.size()) && points[e].projections > 2; };
  // Succeeds as soon as a point explains the feature, even if AddProjection then declines because
  // the image already has a view. The caller thus does not create a duplicate point.
  auto extend = [this](int e, int image, int f) {
    const int p = FindPointForFeature(e, image, f, 0);
    if (p != 0) AddProjection(p, image, f);
    return p != 0;
  };
  auto mark = [&] {
    if (params && params->markConflictingTracks) MarkConflicting(e1);
  };
  auto create = [&] { CreatePointFromPair(i1, f1, i2, f2); };
  if (e1 == 0 && e2 == 0) {
    if (allowNew) create();
  } else if (e2 == 0) {
    if (extend(e1, i2, f2)) return;
    mark();
    // When a strong point fails to explain the feature, the match is taken to be wrong. A two-view
    // point may itself be the mistake, so a rival is allowed.
    if (allowNew && !strong(e1)) create();
  } else if (e1 == 0) {
    if (extend(e2, i1, f1)) return;
    if (allowNew && !strong(e2)) create();
  } else {
    if (params && params->mergeTracks && MergeTracks(e1, i1, f1, e2, i2, f2)) return;
    // Without a merge the strong side may take over the other feature. Two strong points are left
    // as they are.
    if (strong(e1)) {
      if (!strong(e2)) extend(e1, i2, f2);
    } else if (strong(e2)) {
      extend(e2, i1, f1);
    } else if (!extend(e1, i2, f2) && !extend(e2, i1, f1) && allowNew) {
      mark();
      create();
    }
  }
}

// Returns the point behind entry e whose projection falls near the feature, or 0. A threshold of 0
// selects the default, and the position goes through the shared scratchPosition, so calls on one
// model must not overlap.
int SfmModel::FindPointForFeature(int e, int image, int f, double threshold) {
  const BasicImage* photo = Image(image);
  if (!photo || image >= static_cast<int>(cameras.size())) return 0;
  GetCenteredFeature(*photo, f, scratchPosition);
  if (threshold == 0) threshold = params ? params->projectionThreshold : 320;
  const bool projectionForm = params && params->projectionDistortion;
  const ModelCamera& camera = cameras[image];
  auto explains = [&](int p) {
    if (p <= 0 || p >= static_cast<int>(points.size()) || points[p].projections == 0) return false;
    const double X[3] = {points[p].x, points[p].y, points[p].z};
    return camera.ReprojectionError(scratchPosition[0], scratchPosition[1], X, projectionForm) < threshold;
  };
  if (e < 1) {
    const ConflictList* list = ConflictAt(-e);
    if (!list) return 0;
    // The first point on the list that fits is returned, not the best one.
    for (int k = 0; k < list->count; ++k) {
      if (list->ids[k] > 0 && explains(list->ids[k])) return list->ids[k];
    }
    return 0;
  }
  return explains(e) ? e : 0;
}

// Returns 1 on success, not the new id. Every geometric test comes before NewPoint, so a rejected
// match does not use up a slot.
int SfmModel::CreatePointFromPair(int i1, int f1, int i2, int f2) {
  if (!params || CheckFeatureUsable(i1, f1) != 1 || CheckFeatureUsable(i2, f2) != 1) return 0;
  const BasicImage* photo1 = Image(i1);
  const BasicImage* photo2 = Image(i2);
  if (!photo1 || !photo2) return 0;
  double p1[2], p2[2], X[3];
  GetCenteredFeature(*photo1, f1, p1);
  GetCenteredFeature(*photo2, f2, p2);
  const ModelCamera& c1 = cameras[i1];
  const ModelCamera& c2 = cameras[i2];
  if (!TriangulateTwoViewPoint(p1, p2, c1.P, c2.P, X, static_cast<float>(c1.focal), static_cast<float>(c2.focal),
                               c1.radial, c2.radial, params->projectionDistortion))
    return 0;
  if (!AcceptNewPoint(*params, c1, c2, p1, p2, X)) return 0;
  const int p = NewPoint();
  if (p == 0) return 0;
  if (compressed) {
    CompressedTrack& track = tracks[p];
    // The id may be recycled, and its track can still hold the entries of the former point.
    track.count = 0;
    track.Reserve(4, ImageCount());
    const float q1[2] = {static_cast<float>(p1[0]), static_cast<float>(p1[1])};
    const float q2[2] = {static_cast<float>(p2[0]), static_cast<float>(p2[1])};
    track.Append(i1, f1, q1, ImageCount());
    track.Append(i2, f2, q2, ImageCount());
  } else {
    if (pointFeature[i1]) pointFeature[i1][p] = static_cast<int16_t>(f1);
    if (pointFeature[i2]) pointFeature[i2][p] = static_cast<int16_t>(f2);
  }
  // This reference must be taken after NewPoint, which can enlarge the points vector and move its
  // elements.
  ModelPoint& point = points[p];
  point.x = X[0];
  point.y = X[1];
  point.z = X[2];
  point.image1 = i1;
  point.image2 = i2;
  point.projections = 2;
  FeatureColour(photo1, f1, point);
  projectionCount += 2;
  stats.newProjections += 2;
  // Linking comes last, once the point is filled in. If a feature already belongs to another
  // point, both end up on a conflict list.
  LinkFeature(p, i1, f1);
  LinkFeature(p, i2, f2);
  return 1;
}

// Gives point p a view in one more image. A track holds one feature per image, so a second one
// from the same image is ignored, as are free slots.
void SfmModel::AddProjection(int p, int image, int f) {
  if (p <= 0 || p >= static_cast<int>(points.size()) || image < 0) return;
  if (compressed) {
    if (p >= static_cast<int>(tracks.size()) || tracks[p].Find(image) >= 0) return;
  } else {
    if (image >= static_cast<int>(pointFeature.size()) || !pointFeature[image] || p >= pointCapacity ||
        pointFeature[image][p] != -1)
      return;
  }
  if (FeatureEntry(image, f) == p) return;
  ModelPoint& point = points[p];
  if (point.projections == 0) return;
  if (point.projections > 2) {
    point.projections++;
  } else {
    // The third view confirms the point, so its conflicts are settled first. The count is set to 3
    // rather than incremented, because a point marked as conflicting can stand at 1.
    ResolveConflictsFor(p);
    point.projections = 3;
  }
  SetFeaturePoint(p, image, f);
  projectionCount++;
  stats.newProjections++;
  point.state = 1;
}

// Merges only if each track explains the other's feature. The result is 1 if they are one point
// afterwards, including when both entries already led to the same id, and 0 if the merge is
// refused. m survives and v is freed.
int SfmModel::MergeTracks(int e1, int i1, int f1, int e2, int i2, int f2) {
  const double threshold = params ? params->mergeTrackThreshold : 32;
  const int m = FindPointForFeature(e1, i2, f2, threshold);
  if (m == 0) return 0;
  const int v = FindPointForFeature(e2, i1, f1, threshold);
  if (v == 0) return 0;
  if (m == v) return 1;
  if (compressed) {
    if (m >= static_cast<int>(tracks.size()) || v >= static_cast<int>(tracks.size())) return 0;
    CompressedTrack& into = tracks[m];
    const CompressedTrack& from = tracks[v];
    // Every entry of v is checked before anything changes: a refused merge
    // leaves both tracks and their features as they were.
    const int r = into.count;
    for (int k = 0; k < from.count; ++k) {
      for (int q = 0; q < r; ++q) {
        if (into.entries[q].image == from.entries[k].image && into.entries[q].feature != from.entries[k].feature)
          return 0;
      }
    }
    for (int k = 0; k < from.count; ++k) {
      bool present = false;
      // Only the first r entries, those m had before, need checking: entries appended in this loop
      // come from v.
      for (int q = 0; q < r && !present; ++q) present = into.entries[q].image == from.entries[k].image;
      if (!present) {
        const float xy[2] = {from.entries[k].x, from.entries[k].y};
        into.Append(from.entries[k].image, from.entries[k].feature, xy, ImageCount());
      }
    }
    // All features are pointed at m, its own included, since they may sit on conflict lists. A
    // list is released before its entry is overwritten, because afterwards nothing would refer to
    // it.
    for (int k = 0; k < into.count; ++k) {
      const int image = into.entries[k].image, f = into.entries[k].feature;
      if (!HasFeatureTable(image, f)) continue;
      const int e = featurePoint[image][f];
      if (e < -1) ReleaseConflictList(-e, m, v);
      featurePoint[image][f] = m;
    }
    points[m].projections = into.count;
  } else {
    // A first pass only looks for an image where the tracks use different features, so a refusal
    // comes before any change.
    for (int c : cameraList) {
      if (c < 0 || c >= static_cast<int>(pointFeature.size()) || !pointFeature[c]) continue;
      const int g = pointFeature[c][v], h = pointFeature[c][m];
      if (g != -1 && h != -1 && g != h) return 0;
    }
    // Views are counted afresh because a shared one must count once: images 0, 1 and 1, 2 with the
    // same feature in 1 make three views, not four.
    int count = 0;
    for (int c : cameraList) {
      if (c < 0 || c >= static_cast<int>(pointFeature.size()) || !pointFeature[c] || !featurePoint[c]) continue;
      const int g = pointFeature[c][v], h = pointFeature[c][m];
      const int f = g != -1 ? g : h;
      if (f == -1 || f >= featureCount[c]) continue;
      const int e = featurePoint[c][f];
      if (e < -1) ReleaseConflictList(-e, m, v);
      featurePoint[c][f] = m;
      pointFeature[c][m] = static_cast<int16_t>(f);
      pointFeature[c][v] = -1;
      ++count;
    }
    points[m].projections = count;
  }
  // Zero projections mark the slot as free, and the id becomes available to NewPoint.
  points[v].projections = 0;
  freePoints.push_back(v);
  stats.merges++;
  points[m].state = 1;
  return 1;
}

// Compressed tracks keep copies of the centred positions, which go stale when an image's
// calibration or locations change. Entries whose photo or feature is unavailable keep their old
// values.
void SfmModel::RefreshTrackPositions() {
  if (!compressed) return;
  const int slots = std::min<int>(pointSlots, static_cast<int>(tracks.size()));
  for (int p = 1; p < slots; ++p) {
    CompressedTrack& track = tracks[p];
    for (int k = 0; k < track.count; ++k) {
      TrackEntry& entry = track.entries[k];
      const BasicImage* photo = Image(entry.image);
      if (!photo || entry.feature < 0 || entry.feature >= photo->count) continue;
      float xy[2];
      GetCenteredFeature(*photo, entry.feature, xy);
      entry.x = xy[0];
      entry.y = xy[1];
    }
  }
}

// Colours points greedily: the image that sees the most uncoloured points goes first, so that few
// images need their pixels loaded. Unless all is set, only black points are done.
void SfmModel::UpdatePointColors(int all) {
  if (compressed) return;
  std::vector<int> todo;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    const ModelPoint& point = points[p];
    if (point.projections > 0 && (all || (point.r == 0 && point.g == 0 && point.b == 0))) todo.push_back(p);
  }
  LogPrintf("%d points to update... ", static_cast<int>(todo.size()));
  const int n = static_cast<int>(cameraList.size());
  auto sees = [this](int image, int p) {
    return image >= 0 && image < static_cast<int>(pointFeature.size()) && pointFeature[image] && p < pointCapacity &&
           pointFeature[image][p] >= 0;
  };
  std::vector<int> counts(n, 0);
  for (int p : todo) {
    for (int k = 0; k < n; ++k) counts[k] += sees(cameraList[k], p);
  }
  for (;;) {
    int best = -1;
    for (int k = 0; k < n; ++k) {
      const BasicImage* photo = Image(cameraList[k]);
      // Images without a bitmap width can't be chosen, so points seen only by them keep their
      // colour.
      if (!photo || photo->BitmapRGBI::width == 0) continue;
      if (best < 0 || counts[k] > counts[best]) best = k;
    }
    // Each round removes every listed point the chosen image sees, so its count falls to 0 and the
    // loop ends.
    if (best < 0 || counts[best] == 0) break;
    const int image = cameraList[best];
    BasicImage* photo = Image(image);
    if (photo->featureColours == 0) photo->LoadPixels();
    photo->SampleFeatureColours(0);
    if (params && params->lessVisualizationData) photo->BitmapRGBI::bits = 0;
    int coloured = 0;
    // Walking backwards keeps the indices still to be visited valid when an element is erased.
    for (size_t q = todo.size(); q-- > 0;) {
      const int p = todo[q];
      if (!sees(image, p)) continue;
      FeatureColour(photo, pointFeature[image][p], points[p]);
      // Every camera that sees the point loses it from its count. If one sees 10 and another 8
      // with 7 in common, the second has 1 left after the first is done.
      for (int k = 0; k < n; ++k) counts[k] -= sees(cameraList[k], p);
      todo.erase(todo.begin() + static_cast<long>(q));
      ++coloured;
    }
    LogPrintf("%d, ", coloured);
  }
  LogPrintf("done\r\n");
}

}  // namespace marovane
