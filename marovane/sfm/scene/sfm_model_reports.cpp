// Reports and counting queries of SfmModel: what the reconstruction logs
// about a model and the small counts other steps decide by. None of them
// changes the model.
#include <algorithm>
#include <cmath>
#include <string>

#include "marovane/features/detection/basic_image.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/sfm/scene/pair_matrix.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/config/sfm_params.h"

namespace marovane {

void SfmModel::PrintTrackCounters() const {
  LogPrintf("# %d projs (%d pts and %d merges)\r\n", stats.newProjections, stats.newPoints, stats.merges);
}

// Radial shift in whole pixels, rounded down, at half the longer image side from the center. It is
// also 0 when it cannot be computed: no image, no camera entry, a result that is not finite or, in
// the projection form, no positive focal length.
int SfmModel::CornerDistortion(int image) const {
  const BasicImage* photo = Image(image);
  if (!photo || image >= static_cast<int>(cameras.size())) return 0;
  const ModelCamera& camera = cameras[image];
  const int r = std::max(photo->PhotoINFO::width, photo->PhotoINFO::height) / 2;
  double d;
  if (params && params->projectionDistortion) {
    if (!(camera.focal > 0)) return 0;
    // The projection form works on radii divided by the focal length, so the shift is computed
    // there and scaled back to pixels.
    const double g = r / camera.focal;
    d = camera.focal * (InvertRadialDistortion(g, camera.radial[0]) - g);
  } else {
    const double rr = static_cast<double>(r);
    // Here the coefficients apply to pixels directly: k1 r^3 + k2 r^5. For r = 320 and k1 = 1e-7
    // this is 3.2768, reported as 3.
    d = (camera.radial[0] + camera.radial[1] * rr * rr) * rr * rr * rr;
  }
  const double v = std::floor(d);
  // Converting a double outside the range of int is undefined, hence the test before the cast.
  return std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : 0;
}

void SfmModel::PrintDistortion(int image) const {
  if (!params || params->radialDistortion == 0 || image < 0 || image >= static_cast<int>(cameras.size())) return;
  const ModelCamera& camera = cameras[image];
  // Multiplying a per-pixel coefficient by the squared focal length gives the one for radii
  // divided by the focal length, which is comparable between cameras.
  LogPrintf("Radial Distortion : [%.3f -> %d]\r\n", camera.radial[0] * camera.focal * camera.focal,
            CornerDistortion(image));
}

// Logs the camera list on request, then the totals, and a memory line for models of more than 100
// cameras.
void SfmModel::PrintInfo(bool perCamera) const {
  const int n = static_cast<int>(cameraList.size());
  if (perCamera) {
    std::string text;
    char line[512];
    for (int k = 0; k < n; ++k) {
      const int image = cameraList[k];
      const BasicImage* photo = Image(image);
      if (!photo || image >= static_cast<int>(cameras.size())) continue;
      const int d = CornerDistortion(image);
      const int r = std::max(photo->PhotoINFO::width, photo->PhotoINFO::height) / 2;
      // Shows the model's focal length beside the image's own, and the corner shift both as a
      // fraction of r and in pixels: 3 pixels at r = 320 print as 0.009(3).
      std::snprintf(line, sizeof line, "%02d: %s, F=%.0f/%.0f%s, \tD=%.3f(%d)\r\n", k + 1,
                    photo->GetShortName().c_str(), cameras[image].focal, static_cast<double>(photo->focalLength),
                    photo->focalState == 2 ? "X" : "", r > 0 ? static_cast<double>(d) / r : 0.0, d);
      text += line;
    }
    LogString(text.c_str());
  }
  int strong = 0;
  int64_t strongProjections = 0;
  // Slot 0 holds no point, so loops over points start at 1. The printed point total is pointSlots,
  // which includes that slot.
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) {
    if (points[p].projections >= 3) {
      ++strong;
      strongProjections += points[p].projections;
    }
  }
  LogPrintf("---------------------------------------------------\r\n%d cams, %d pts (3+: %d)\r\n%d projections (3+: "
            "%d)\r\n",
            n, pointSlots, strong, projectionCount, static_cast<int>(strongProjections));
  if (n <= 100) return;
  int64_t features = 0;
  for (int image : cameraList) {
    if (image >= 0 && image < static_cast<int>(featureCount.size())) features += featureCount[image];
  }
  // Sizes in whole MB, rounded down: 4 bytes per feature, and 2 bytes per camera for each point
  // slot, used (S) or allocated (C). A million slots with 200 cameras give 400,000,000 bytes,
  // printed as 381.
  const int F = static_cast<int>(features * 4 / (1 << 20));
  const int S = static_cast<int>((static_cast<int64_t>(pointSlots) * n * 2) >> 20);
  const int C = static_cast<int>((static_cast<int64_t>(pointCapacity) * n * 2) >> 20);
  const int T = TrackMemoryMB();
  if (compressed) {
    LogPrintf("MEM: fpmat (%dMB), tracks(%dMB/%d)\r\n", F, T, S);
  } else {
    LogPrintf("MEM: fpmat (%dMB), tracks(%dMB/%d/%d)\r\n", F, S, C, T);
  }
}

void SfmModel::PrintMatlab() const {
  for (int image : cameraList) {
    const BasicImage* photo = Image(image);
    if (!photo || image >= static_cast<int>(cameras.size())) continue;
    LogPrintf("FX%d = %f;\r\n", image, static_cast<double>(photo->focalLength));
    LogPrintf("KX%d = diag([FX%d, FX%d, 1]);\r\n", image, image, image);
    cameras[image].PrintMatlab(image);
  }
  int count = 0;
  for (size_t a = 0; a < cameraList.size(); ++a) {
    for (size_t b = a + 1; b < cameraList.size(); ++b) {
      // The matrix is asked with the smaller index first, while cameraList may be in any order.
      const int i = std::min(cameraList[a], cameraList[b]), j = std::max(cameraList[a], cameraList[b]);
      ImagePair* pair = pairs ? pairs->Get(i, j) : nullptr;
      if (!pair || i == j || pair->geometry.nh <= 15) continue;
      pair->GetNormalizedHomography(nullptr);
      ++count;
    }
  }
  // Prints a percent sign before the number, which makes the line a comment in MATLAB.
  LogPrintf("%%%d homographies\r\n", count);
}

// Compressed tracks cost 12 bytes per reserved track and 16 per reserved entry. In the plain form
// each camera's row counts 2 bytes per slot up to its highest used one: a highest slot of 524287
// gives exactly 1 MB, and a row without any gives 0.
int SfmModel::TrackMemoryMB() const {
  int64_t bytes = 0;
  if (compressed) {
    bytes = static_cast<int64_t>(tracks.capacity()) * 12;
    const int slots = std::min<int>(pointSlots, static_cast<int>(tracks.size()));
    for (int p = 1; p < slots; ++p) bytes += 16 * static_cast<int64_t>(tracks[p].capacity);
  } else {
    for (int image : cameraList) {
      if (image < 0 || image >= static_cast<int>(pointFeature.size()) || !pointFeature[image]) continue;
      int highest = -1;
      // Scans downwards so that the first hit is the highest used slot.
      for (int p = std::min(pointSlots, pointCapacity) - 1; p >= 0; --p) {
        if (pointFeature[image][p] >= 0) {
          highest = p;
          break;
        }
      }
      bytes += 2 * static_cast<int64_t>(highest + 1);
    }
  }
  return static_cast<int>(bytes >> 20);
}

// Adds up comparisons as 0 or 1. A minimum of 0 would also count emptied slots.
int SfmModel::CountPoints(int minProjections) const {
  if (pointSlots < 2) return 0;
  int n = 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  for (int p = 1; p < slots; ++p) n += points[p].projections >= minProjections;
  return n;
}

// Compressed tracks have no index by image, so every entry of every track is visited; the plain
// form reads the image's own row and skips points without projections.
int SfmModel::CountImageProjections(int image) const {
  if (image < 0) return 0;
  int n = 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  if (compressed) {
    for (int p = 1; p < std::min<int>(slots, static_cast<int>(tracks.size())); ++p) {
      const CompressedTrack& track = tracks[p];
      for (int k = 0; k < track.count; ++k) n += track.entries[k].image == image;
    }
    return n;
  }
  if (image >= static_cast<int>(pointFeature.size()) || !pointFeature[image]) return 0;
  for (int p = 1; p < std::min(slots, pointCapacity); ++p)
    n += points[p].projections > 0 && pointFeature[image][p] >= 0;
  return n;
}

int SfmModel::CountImagePoints(int image) const {
  if (image < 0 || image >= static_cast<int>(featurePoint.size())) return 0;
  const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
  int n = 0;
  // Takes the shorter of the two tables: with 5000 features and 300 slots it walks the slots. The
  // walk over features counts any non-zero entry, so a feature with a conflict list counts once.
  if (!compressed && featureCount[image] >= pointSlots) {
    if (!pointFeature[image] || pointSlots < 2) return 0;
    for (int p = 1; p < std::min(slots, pointCapacity); ++p)
      n += points[p].projections > 0 && pointFeature[image][p] >= 0;
    return n;
  }
  if (!featurePoint[image]) return 0;
  for (int f = 0; f < featureCount[image]; ++f) n += featurePoint[image][f] != 0;
  return n;
}

// Compares the featurePoint entries at both ends of each inlier and stops at limit, so a caller
// that needs to know just whether a number is reached does not pay for the whole pair. Pairs below
// the inlier minimum give 0.
int SfmModel::CountSharedPoints(int a, int b, int limit) const {
  if (!pairs || a == b) return 0;
  ImagePair* pair = pairs->Get(std::min(a, b), std::max(a, b));
  const int minimum = params ? params->pairInlierMin : 0;
  if (!pair || pair->geometry.fInliers < minimum) return 0;
  if (a < 0 || b < 0 || a >= static_cast<int>(featurePoint.size()) || b >= static_cast<int>(featurePoint.size()) ||
      !featurePoint[a] || !featurePoint[b])
    return 0;
  const int lo = std::min(a, b), hi = std::max(a, b);
  const int m = pair->HeldInliers();
  int n = 0;
  for (int k = 0; k < m && n < limit; ++k) {
    const int f1 = pair->inliers[0][k], f2 = pair->inliers[1][k];
    if (f1 < 0 || f2 < 0 || f1 >= featureCount[lo] || f2 >= featureCount[hi]) continue;
    const int e1 = featurePoint[lo][f1], e2 = featurePoint[hi][f2];
    n += e1 == e2 && e1 != -1;
  }
  return n;
}

// Writes the unit mean of the directions from point p to the cameras that see it and returns how
// many were used. The result can be positive with a zero vector: two cameras on opposite sides
// cancel out and give 2. Callers must therefore test out as well.
int SfmModel::MeanViewDirection(int p, double* out) const {
  out[0] = out[1] = out[2] = 0;
  if (p <= 0 || p >= static_cast<int>(points.size()) || points[p].projections == 0) return 0;
  const ModelPoint& point = points[p];
  const double X[3] = {point.x, point.y, point.z};
  int n = 0;
  auto add = [&](int image) {
    if (image < 0 || image >= static_cast<int>(cameras.size())) return;
    double v[3];
    for (int a = 0; a < 3; ++a) v[a] = cameras[image].C[a] - X[a];
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negation so that a NaN length is skipped too, like a camera exactly at the
    // point.
    if (!(length > 0)) return;
    // Each direction is normalized first, so near and far cameras weigh the same.
    for (int a = 0; a < 3; ++a) out[a] += v[a] / length;
    ++n;
  };
  if (compressed) {
    if (p < static_cast<int>(tracks.size())) {
      for (int k = 0; k < tracks[p].count; ++k) add(tracks[p].entries[k].image);
    }
  } else {
    for (int image : cameraList) {
      if (IsPointSeenBy(image, p)) add(image);
    }
  }
  const double length = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2]);
  if (n == 0 || !(length > 0)) {
    out[0] = out[1] = out[2] = 0;
    return n;
  }
  for (int a = 0; a < 3; ++a) out[a] /= length;
  return n;
}

}  // namespace marovane
