// The two-view start of a model: the chosen pair's relative pose and
// triangulated inliers become its first two cameras and points; and the
// rescaling that keeps a young model's coordinates in a convenient range.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/sfm/scene/centered_feature.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

namespace {

bool ColourOf(const BasicImage& image, int f, uint8_t* rgb) {
  if (!image.featureColours || !image.locations || image.locations->width < 3 || f >= image.locations->height)
    return false;
  uint8_t rgba[4];
  std::memcpy(rgba, &(*image.locations)[f][2], 4);
  std::copy(rgba, rgba + 3, rgb);
  return true;
}

}  // namespace

int SfmModel::InitializeFromPair(int first, int second, int skipAngleTest) {
  // The pair's pose is of its larger index seen from its smaller one.
  if (first > second) std::swap(first, second);
  BasicImage* photo1 = Image(first);
  BasicImage* photo2 = Image(second);
  ImagePair* pair = PairOf(first, second);
  if (!photo1 || !photo2 || !pair || !params) return 0;
  LogPrintf("Initialize with %s and %s\r\n", photo1->GetShortName().c_str(), photo2->GetShortName().c_str());
  const DoubleMatrix& triangulated = pair->GetTriangulatedInliers();
  const int inliers = std::max(0, std::min({pair->geometry.poseInliers, triangulated.height,
                                            pair->inliers.height == 2 ? pair->inliers.width : 0}));
  // Room for every pose inlier; the driver's estimate is capped while a pair
  // can have more.
  if (pointCapacity < inliers + 1) AddNewTrack(std::max(ImageCount(), second + 1), inliers + 1);
  if (stats.allocFailed) return 0;

  const int image[2] = {first, second};
  BasicImage* photo[2] = {photo1, photo2};
  const float pairFocal[2] = {pair->geometry.focal1, pair->geometry.focal2};
  for (int s = 0; s < 2; ++s) {
    AddCamera(image[s], false);
    ModelCamera& camera = cameras[image[s]];
    camera.initialFocal = camera.focal = photo[s]->focalLength;
    if (photo[s]->fixedCalibration) {
      camera.focal = photo[s]->fixedCalibration[0];
    } else if (pairFocal[s] > 0) {
      camera.focal = pairFocal[s];
    }
  }
  // Camera 1 at the origin, camera 2 at the pair's relative pose.
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
  ModelCamera& c1 = cameras[first];
  ModelCamera& c2 = cameras[second];
  c1.Reset();
  c1.SetRotationTranslation(identity, zero);
  c2.SetRotationTranslation(pair->geometry.R, pair->geometry.t);

  pointSlots = 1;
  for (int i = 0; i < inliers; ++i) {
    const double X[3] = {triangulated[i][0], triangulated[i][1], triangulated[i][2]};
    if (!skipAngleTest && !(TriangulationAngleCos2(c1, c2, X) < params->newTrackAngleCos2)) continue;
    const int m = pair->inliers[0][i], n = pair->inliers[1][i];
    if (m < 0 || n < 0 || m >= featureCount[first] || n >= featureCount[second]) continue;
    // A feature matched twice keeps its first point. Matching without the
    // mutual test and imported matches pair one feature with two; a second
    // point would claim the feature too and the feature's point entry would
    // name only the later one.
    if (featurePoint[first][m] != 0 || featurePoint[second][n] != 0) continue;
    const int p = pointSlots;
    if (p >= pointCapacity) break;
    if (compressed) {
      CompressedTrack& track = tracks[p];
      track.count = 0;
      float xy[2];
      GetCenteredFeature(*photo1, m, xy);
      track.Append(first, m, xy, ImageCount());
      GetCenteredFeature(*photo2, n, xy);
      track.Append(second, n, xy, ImageCount());
    } else {
      pointFeature[first][p] = static_cast<int16_t>(m);
      pointFeature[second][p] = static_cast<int16_t>(n);
    }
    featurePoint[first][m] = p;
    featurePoint[second][n] = p;
    ModelPoint& point = points[p];
    point = ModelPoint();
    point.image1 = first;
    point.image2 = second;
    point.x = X[0];
    point.y = X[1];
    point.z = X[2];
    point.projections = 2;
    point.state = 1;
    point.confirmed = 1;
    uint8_t a[3], b[3];
    if (ColourOf(*photo1, m, a) && ColourOf(*photo2, n, b)) {
      point.r = static_cast<uint8_t>((a[0] + b[0]) / 2);
      point.g = static_cast<uint8_t>((a[1] + b[1]) / 2);
      point.b = static_cast<uint8_t>((a[2] + b[2]) / 2);
    }
    projectionCount += 2;
    pointSlots++;
  }
  if (pointSlots >= params->pairInlierMin) {
    pair->modelInliers = static_cast<int16_t>(std::min(pointSlots - 1, 32767));
    return 1;
  }
  for (int p = 1; p < pointSlots; ++p) {
    if (compressed) {
      tracks[p].Free();
    } else {
      pointFeature[first][p] = pointFeature[second][p] = -1;
    }
    points[p].projections = 0;
  }
  pointSlots = 1;
  projectionCount = 0;
  featurePoint[first].reset();
  featurePoint[second].reset();
  cameraList.clear();
  LogPrintf("Failed to initialize with the chosen pair\r\n");
  return 0;
}

void SfmModel::NormalizeScale() {
  const int n = static_cast<int>(cameraList.size());
  if (n < 2 || n > 9) return;
  const ModelCamera& a = cameras[cameraList[0]];
  const ModelCamera& b = cameras[cameraList[1]];
  const double d = std::sqrt((a.C[0] - b.C[0]) * (a.C[0] - b.C[0]) + (a.C[1] - b.C[1]) * (a.C[1] - b.C[1]) +
                             (a.C[2] - b.C[2]) * (a.C[2] - b.C[2]));
  if (!(d > 0) || !std::isfinite(d)) return;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  if (d < 0.8 || d > 5) {
    const double s = 1 / d;
    for (int image : cameraList) cameras[image].ScaleCentre(s);
    for (int p = 1; p < slots; ++p) {
      points[p].x *= s;
      points[p].y *= s;
      points[p].z *= s;
    }
  }
  const double origin[3] = {a.C[0], a.C[1], a.C[2]};
  if (std::fabs(origin[0]) <= 10 && std::fabs(origin[1]) <= 10 && std::fabs(origin[2]) <= 10) return;
  for (int image : cameraList) cameras[image].Translate(origin);
  for (int p = 1; p < slots; ++p) {
    if (points[p].projections == 0) continue;
    points[p].x -= origin[0];
    points[p].y -= origin[1];
    points[p].z -= origin[2];
  }
}

}  // namespace marovane
