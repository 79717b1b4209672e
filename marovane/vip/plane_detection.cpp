/*
 * Pulls planes one at a time out of a thinned set of 3D points taken from the images' grids. Each
 * pass finds a candidate, refines it with FitPlanePca, turns and bounds it with FitPlaneFrame,
 * then frees the samples that fall outside the bounds for later passes. The sample labels are the
 * state the passes share. Samples are pointers into the images' point grids, so those grids must
 * stay unchanged during a search. FitPlaneFrame needs the normal from FitPlanePca and points
 * relative to its origin, which fixes the order of the calls.
 */
#include "marovane/vip/plane_detection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "platform/clock.h"

namespace marovane {

namespace {

constexpr int kSamplesPerSide = 100;
constexpr int kBins = 64;
constexpr float kThresholdFactor = 0.0066666668f;

// A zero vector is left as it is, which avoids dividing by zero.
void Normalise3(double* a) {
  const double n = std::sqrt(Dot3(a, a));
  if (n > 0) {
    for (int k = 0; k < 3; ++k) a[k] /= n;
  }
}

// This is a true distance only while the plane's first three values have unit length.
double PlaneDistance(const double* plane, const float* X) {
  return std::fabs(plane[0] * X[0] + plane[1] * X[1] + plane[2] * X[2] + plane[3]);
}

// Clips [lo, hi] of one plane axis to the densest run of the flagged
// points' coordinates along it (axis 0: u, 1: v).
void ClipAxis(const std::vector<double>& points, const std::vector<int>& flags, int axis, double width, int minCount,
              int maxGap, double* lo, double* hi) {
  // The slots at both ends catch rounding: a point at the upper end falls in bin 64, not 63. The
  // search below starts at bin 1, so points in the lowest slice never make a dense bin.
  int bins[kBins + 2] = {};
  const size_t n = points.size() / 3;
  for (size_t i = 0; i < n; ++i) {
    if (i < flags.size() && !flags[i]) continue;
    const int bin = static_cast<int>(std::floor((points[3 * i + axis] - *lo) / width));
    ++bins[std::min(std::max(bin, 0), kBins + 1)];
  }
  int first = 0, last = 0;
  // With no dense bin the full extent stays. Otherwise first and last are bin edges counted from
  // the old *lo, so both ends must be computed from that value.
  if (DensestHistogramSegment(bins, kBins, minCount, maxGap, &first, &last) == 0) return;
  const double start = *lo;
  *hi = start + last * width;
  *lo = start + first * width;
}

struct Samples {
  std::vector<const float*> points;
  std::vector<int> labels;  // 0 free, k taken by the k-th plane tried
};

Samples SampleGrids(const std::vector<Image3D*>& images, float cutOff) {
  Samples samples;
  for (const Image3D* image : images) {
    const FloatMatrix& depth = image->depthGrid;
    const FloatMatrix& grid = image->pointGrid;
    // The point grid holds three floats per depth cell; an image whose grids do not match that is
    // skipped.
    if (depth.Empty() || grid.height != depth.height || grid.width != 3 * depth.width) continue;
    const int rows = depth.height, cols = depth.width;
    // A 640 x 480 grid gives step 4, so 119 rows by 159 columns are visited; row and column 0
    // never are.
    const int step = std::max(std::min(rows, cols) / kSamplesPerSide, 1);
    for (int r = step; r < rows; r += step) {
      for (int c = step; c < cols; c += step) {
        const float d = depth[r][c];
        if (d != 0 && d < cutOff) samples.points.push_back(grid[r] + 3 * c);
      }
    }
  }
  samples.labels.assign(samples.points.size(), 0);
  return samples;
}

// Cells deeper than nearly the farthest depth are background.
float SampleCutOff(const std::vector<Image3D*>& images, float* minD, float* maxD) {
  *maxD = 0;
  *minD = 3.4028235e38f;
  for (const Image3D* image : images) {
    *maxD = std::max(*maxD, image->maxDepth);
    *minD = std::min(*minD, image->minDepth);
  }
  // With depths from 5 to 10 the cut-off is 0.125 + 9.75 = 9.875, so a wall at 10 is left out.
  return 0.025f * *minD + 0.975f * *maxD;
}

}  // namespace

// Uses the same cut-off and grid step as DetectPlanes, so the count equals the number of samples
// it starts with.
int CountPlaneSamples(const std::vector<Image3D*>& images) {
  float minD = 0, maxD = 0;
  return static_cast<int>(SampleGrids(images, SampleCutOff(images, &minD, &maxD)).points.size());
}

// Walks runs of dense bins, adding each to an open segment until a gap closes it. Bins 1-10 and
// 20-30 holding 30 each have a gap of 9: with maxGap 22 they join to 630, lo 0, hi 32; with maxGap
// 2 the second wins alone with 330, lo 19. Read as bin edges, lo and hi leave a margin of one bin
// on each side.
int DensestHistogramSegment(const int* values, int last, int minCount, int maxGap, int* lo, int* hi) {
  int i = 1;
  while (i < last && values[i] < minCount) ++i;
  if (i > last) return 0;
  int start = i, sum = 0, best = 0, previousGap = 0, previousEnd = 0;
  while (i <= last) {
    const int runStart = i;
    int runTotal = 0;
    while (i <= last && values[i] >= minCount) runTotal += values[i++];
    const int runEnd = i, length = runEnd - runStart;
    while (i <= last && values[i] < minCount) ++i;
    const int gap = i - runEnd;
    // A gap must be within reach of the runs on both sides: the run before it is tested below, the
    // run after it on the next turn through previousGap. A run of 2 bins reaches 3.
    const int reach = (3 * length) / 2;
    if (reach < previousGap) {
      // The gap before this run was too wide for it: the open segment ended.
      if (sum > best) {
        best = sum;
        *lo = start - 1;
        *hi = previousEnd + 1;
      }
      start = runStart;
      sum = 0;
    }
    sum += runTotal;
    if (gap > maxGap || gap > reach) {
      if (sum > best) {
        best = sum;
        *lo = start - 1;
        *hi = runEnd + 1;
      }
      start = i;
      sum = 0;
    }
    previousGap = gap;
    previousEnd = runEnd;
  }
  if (sum > best) {
    *lo = start - 1;
    *hi = previousEnd + 1;
    return sum;
  }
  return best;
}

void FitPlanePca(const double* points, int count, std::vector<double>& scratch, Plane3D& plane) {
  double centroid[3] = {0, 0, 0};
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) centroid[k] += points[3 * i + k];
  }
  for (int k = 0; k < 3; ++k) plane.origin[k] = count > 0 ? centroid[k] / count : 0;
  // Too few points to span a plane: only the origin is set, and the axes keep their old values.
  if (count < 3) return;
  scratch.resize(3 * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) scratch[3 * i + k] = points[3 * i + k] - plane.origin[k];
  }
  double s[3], vt[9];
  // The rows of vt become the axes; the last, along which the points spread least, is the normal.
  ComputeSvd(scratch.data(), nullptr, s, vt, count, 3);
  std::memcpy(plane.u, vt, sizeof(plane.u));
  std::memcpy(plane.v, vt + 3, sizeof(plane.v));
  std::memcpy(plane.normal, vt + 6, sizeof(plane.normal));
}

bool FitPlaneFrame(std::vector<double>& points, Plane3D& plane, const double* R, const std::vector<int>& flags) {
  const size_t n = points.size() / 3;
  // n / 128 is half the mean count of a bin if the points were spread evenly over 64; the floor of
  // 20 holds up to n = 2687.
  const int minCount = std::max(static_cast<int>(n / 128), 20);
  const double* y = R + 3;
  const double* view = R + 6;
  double N[3] = {plane.normal[0], plane.normal[1], plane.normal[2]};
  if (Dot3(N, view) < 0) {
    for (double& c : N) c = -c;
  }
  // This comes after the viewing test and overrides it: a nearly level plane gets a normal
  // pointing image-down even if that faces the camera.
  if (Dot3(N, y) < -0.95) {
    for (double& c : N) c = -c;
  }
  const double ny = Dot3(N, y);
  // Within about 6 degrees of vertical, the normal loses its y part, so the plane becomes exactly
  // vertical.
  if (std::fabs(ny) < 0.1) {
    for (int k = 0; k < 3; ++k) N[k] -= ny * y[k];
    Normalise3(N);
  }
  double u[3], v[3];
  // For a frontal plane u is image x and v is image y. The normal must be final here, or the axes
  // would not be perpendicular to it.
  Cross3(y, N, u);
  Normalise3(u);
  Cross3(N, u, v);
  Normalise3(v);
  std::memcpy(plane.normal, N, sizeof(N));
  std::memcpy(plane.u, u, sizeof(u));
  std::memcpy(plane.v, v, sizeof(v));
  double extent[4] = {3.4028235e38, -3.4028235e38, 3.4028235e38, -3.4028235e38};
  for (size_t i = 0; i < n; ++i) {
    if (i < flags.size() && !flags[i]) continue;
    double* p = &points[3 * i];
    const double pu = Dot3(p, u), pv = Dot3(p, v);
    extent[0] = std::min(extent[0], pu);
    extent[1] = std::max(extent[1], pu);
    extent[2] = std::min(extent[2], pv);
    extent[3] = std::max(extent[3], pv);
    // ClipAxis reads these slots as u and v, so it must skip the same unflagged points, which
    // still hold x and y.
    p[0] = pu;
    p[1] = pv;
  }
  const double widthU = (extent[1] - extent[0]) / kBins, widthV = (extent[3] - extent[2]) / kBins;
  // No flagged point, or all on one line: no histogram can be made.
  if (!(widthU > 0 && widthV > 0 && std::isfinite(widthU) && std::isfinite(widthV))) return false;
  // Gaps up to 22 bins, about a third of the extent, are bridged along u but only 2 along v. The
  // second call still counts points the first one cut off.
  ClipAxis(points, flags, 0, widthU, minCount, 22, &extent[0], &extent[1]);
  ClipAxis(points, flags, 1, widthV, minCount, 2, &extent[2], &extent[3]);
  plane.minU = extent[0];
  plane.maxU = extent[1];
  plane.minV = extent[2];
  plane.maxV = extent[3];
  return true;
}

int DetectPlanes(const std::vector<Image3D*>& images, std::vector<Plane3D>& planes, double* threshold) {
  planes.clear();
  float minD = 0, maxD = 0;
  const float cutOff = SampleCutOff(images, &minD, &maxD);
  Samples samples = SampleGrids(images, cutOff);
  const float t = (maxD - minD) * kThresholdFactor;
  const double wide = 3.0 * t;
  if (threshold) *threshold = t;
  LogPrintf("depth t/max/dt: %.3f/%.3f/%.3f\r\n", t, maxD, cutOff);
  if (images.empty()) return 0;
  const double* R = images[0]->camera.R;
  // 1000 samples for one image, 2000 for two or more.
  int minSupport = (kSamplesPerSide * kSamplesPerSide / 10) * std::min(static_cast<int>(images.size()), 2);
  const int n = static_cast<int>(samples.points.size());
  int remaining = n;
  bool firstTry = true;
  std::vector<double> inliers, relative, scratch;
  std::vector<int> flags;
  while (remaining > minSupport) {
    const int64_t started = platform::SteadyMilliseconds();
    double candidate[4] = {0, 0, 0, 0};
    const int count = RansacPlane(samples.points.data(), n, candidate, t, samples.labels.data());
    // Lowered at most once, and only before a plane is found. The same candidate is then judged
    // again: 880 inliers fail 1000 but pass 250.
    if (count < minSupport && firstTry && planes.empty()) {
      firstTry = false;
      minSupport /= 4;
    }
    if (count <= minSupport) break;
    const int k = static_cast<int>(planes.size()) + 1;
    inliers.clear();
    for (int i = 0; i < n; ++i) {
      if (samples.labels[i] == 0 && PlaneDistance(candidate, samples.points[i]) < t) {
        inliers.insert(inliers.end(), samples.points[i], samples.points[i] + 3);
      }
    }
    Plane3D plane;
    FitPlanePca(inliers.data(), static_cast<int>(inliers.size() / 3), scratch, plane);
    // The offset puts the refined plane through the centroid.
    const double refined[4] = {plane.normal[0], plane.normal[1], plane.normal[2], -Dot3(plane.normal, plane.origin)};
    relative.clear();
    flags.clear();
    for (int i = 0; i < n; ++i) {
      if (samples.labels[i] != 0) continue;
      const double distance = PlaneDistance(refined, samples.points[i]);
      if (!(distance < wide)) continue;
      // Samples within three thresholds are claimed, but only those within one are flagged to
      // shape the extent, so noise near the plane does not stretch it.
      samples.labels[i] = k;
      for (int c = 0; c < 3; ++c) relative.push_back(samples.points[i][c] - plane.origin[c]);
      flags.push_back(distance < t ? 1 : 0);
    }
    if (!FitPlaneFrame(relative, plane, R, flags)) break;
    // FitPlaneFrame may have turned the normal, so the offset in refined no longer holds and the
    // plane's own must be set before Contains is asked.
    plane.CentreExtent();
    plane.UpdateOffsets();
    int support = 0;
    for (int i = 0; i < n; ++i) {
      if (samples.labels[i] != k) continue;
      if (plane.Contains(samples.points[i], 0)) {
        ++support;
      } else {
        samples.labels[i] = 0;
      }
    }
    plane.support = support;
    remaining -= support;
    // Every pass that goes on takes out more than half of minSupport, so the loop ends.
    if (support <= minSupport / 2) break;
    planes.push_back(plane);
    LogPrintf("plane detected [%d,%d], %.3f sec taken\r\n", support, remaining,
              (platform::SteadyMilliseconds() - started) / 1000.0);
  }
  // Planes between half and full support were kept so that their samples stayed taken; they go
  // now. With minSupport 250, a plane of 222 passes 125 above and is dropped here.
  planes.erase(std::remove_if(planes.begin(), planes.end(),
                              [minSupport](const Plane3D& plane) { return plane.support < minSupport; }),
               planes.end());
  return 0;
}

}  // namespace marovane
