// Camera resection: the pose and focal length of a new image from its
// correspondences with model points, by RANSAC P3P with a known focal length
// or the six-point DLT, in an order set by how far the photo's EXIF focal
// length can be trusted, with checks of the result and a refinement of DLT
// cameras.
#include <algorithm>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

// Returns the inlier count of the accepted camera, or 0. Past the argument guard, camera and
// inliers serve as working storage for the attempts, so a return of 0 does not leave them as they
// were.
int SfmWorkspace::EstimateCameraPose(ModelCamera& camera, int image, int n, const DoubleMatrix& imagePoints,
                                     const DoubleMatrix& worldPoints, unsigned char* inliers) {
  const BasicImage* photo = Image(image);
  if (!photo || n <= 0 || imagePoints.width != 2 || worldPoints.width != 3 || imagePoints.height < n ||
      worldPoints.height < n || !inliers)
    return 0;
  const double* ip = imagePoints.data;
  const double* wp = worldPoints.data;
  const double maxSide = std::max(photo->PhotoINFO::width, photo->PhotoINFO::height);
  // With poseNormalized the threshold grows with the square of the focal length, so twice the f
  // gives four times the threshold. A zero f would allow no error at all and falls back to
  // poseThreshold.
  auto thr = [this](double f) {
    return params.poseNormalized && f != 0 ? f * f * params.poseThresholdNormalized : params.poseThreshold;
  };
  auto letter = [](double r) { return r < 0.68 ? 'W' : 'N'; };
  const int minimum = params.newCameraProjectionMin;

  double f = photo->focalLength;
  bool trusted = false;
  if (photo->focalState == 2) {
    if (maxSide * params.poseRatioMax < f) {
      LogPrintf("###---Truncate LARGE focal length---###\r\n");
      f /= 1.5;
    } else {
      trusted = true;
    }
  }
  camera.initialFocal = camera.focal = f;
  // A trusted focal length starts with P3P and can fall back on the DLT; an untrusted one starts
  // with the DLT and can go on to P3P. The other cases plan a single try, though the checks below
  // can raise the number.
  int tries = !params.fixedCalibrationOn && (!params.enforceP3P || trusted) ? 2 : 1;
  double multiplier = 1;
  double r = 0;

  auto accept = [&](int k) {
    // Tested again because the steps after the DLT can lower its count. A 0 from here ends the
    // search without another try.
    if (k < minimum) return 0;
    if (trusted) LogPrintf("Focal Length in EXIF  [%.3f]\r\n", camera.initialFocal);
    LogPrintf("Estimated Focal Length [%.0f][%.2f%c]\r\n", camera.focal, r, letter(r));
    if (10 * k < 8 * n) {
      const int c = CountCameraInliers(ip, wp, n, camera.P, 4 * thr(camera.focal), nullptr);
      LogPrintf("NOTE: inlier ratio  %d%%, %d%%\r\n", k * 100 / n, c * 100 / n);
    }
    return k;
  };

  // A continue still multiplies by 8, so P3P runs at 8 times its threshold on try 2 and at 64
  // times on try 3.
  for (int t = 1; t <= tries; multiplier *= 8, ++t) {
    enum Kind { kFixed, kP3P, kDlt } kind;
    int c;
    if (params.fixedCalibrationOn) {
      camera.focal = params.fixedFocal;
      c = n >= 3 ? RansacP3P(ip, wp, n, camera.P, camera.focal, thr(camera.focal), inliers, 0.99f) : 0;
      kind = kFixed;
    } else if ((t == 1 && trusted) || (t > 1 && !trusted)) {
      if (t == 1) camera.focal = camera.initialFocal;
      // After the first try camera.focal is not reset, so P3P uses the value that the earlier
      // attempts left there.
      c = n >= 3 ? RansacP3P(ip, wp, n, camera.P, camera.focal, thr(camera.focal) * multiplier, inliers, 0.99f) : 0;
      kind = kP3P;
    } else {
      c = n >= 6 ? RansacDlt6(ip, wp, n, camera.P, thr(camera.initialFocal), inliers,
                              static_cast<float>(camera.initialFocal))
                 : 0;
      kind = kDlt;
    }
    if (c < minimum) {
      if (t >= tries) LogPrintf("%d: too few projection inliers\r\n", c);
      continue;
    }
    if (t == 1 && kind == kP3P && c < n * params.p3pInlierRatio) {
      if (tries == 1) LogPrintf("%d%%: too few inliers for EXIF P3P\r\n", c * 100 / n);
      continue;
    }
    r = camera.focal / maxSide;
    const bool sane = camera.DecomposeProjection();
    if (!((sane && r > 0.1) || params.enforceP3P)) {
      if (t >= tries) LogPrintf("ERROR: bad principle point, F =%.3f\r\n", camera.focal);
      continue;
    }
    // An implausible focal length needs at least 90% inliers: of 100 points 90 pass and 89 fail.
    // Setting tries to 2 grants a second attempt after the first and ends the loop after a later
    // one.
    if (!IsFocalPlausible(image, camera.focal) && 10 * c < 9 * n) {
      LogPrintf("Estimated Focal Length = [%.0f][%.2f%c][X]???\r\n", camera.focal, r, letter(r));
      tries = 2;
      continue;
    }
    int front = 0, behind = 0;
    // Up to seven inliers vote on the side of the camera they lie on. Five in front and two behind
    // pass (4 < 5); four and three fail (6 >= 4), which allows attempts up to the third.
    for (int i = 0; i < n && front + behind < 7; ++i) {
      if (!inliers[i]) continue;
      const double* X = wp + 3 * i;
      const double d = (X[0] - camera.C[0]) * camera.R[6] + (X[1] - camera.C[1]) * camera.R[7] +
                       (X[2] - camera.C[2]) * camera.R[8];
      (d > 0 ? front : behind)++;
    }
    if (front == 0 || 2 * behind >= front) {
      tries = 3;
      if (t >= 3) LogPrintf("ERROR: points behind camera\r\n");
      continue;
    }
    if (kind != kDlt) return accept(c);

    int count = c;
    bool refined = false;
    if (!params.enforceP3P) refined = RefinePoseWithBundle(camera, ip, wp, n, inliers, thr(camera.initialFocal), 0) > 0;
    if (!refined) {
      LogPrintf("Refine camera pose with P3P\r\n");
      // The null mask keeps the DLT's inliers, which the bundle below still works on. That bundle
      // runs only under enforceP3P and when P3P keeps less than 80% of them, such as 79 of 100.
      const int again = RansacP3P(ip, wp, n, camera.P, camera.focal, thr(camera.initialFocal), nullptr, 0.99f);
      camera.DecomposeProjection();
      count = again;
      if (10 * again < 8 * c && params.enforceP3P &&
          RefinePoseWithBundle(camera, ip, wp, n, inliers, params.projectionThreshold, 0) > 0) {
        double mean = 0;
        const int after = CountCameraInliers(ip, wp, n, camera.P, thr(camera.initialFocal), &mean);
        LogPrintf("# inliers %d -> %d [%.3f]\r\n", again, after, mean);
        r = camera.focal / maxSide;
        count = after;
      }
    }
    if (count < n * params.refineP3PInlierRatio) {
      LogPrintf("Estimated Focal Length = [%.0f][%.2f%c]\r\n", camera.focal, r, letter(r));
      LogPrintf("ERROR: %d%% too few inliers for P3P\r\n", count * 100 / n);
      continue;
    }
    if (r > params.poseRatioMax) {
      LogPrintf("Estimated Focal Length = [%.0f][%.2f%c]???\r\n", camera.focal, r, letter(r));
      LogPrintf("ERROR: focal length is too large\r\n");
      continue;
    }
    return accept(count);
  }
  return 0;
}

}  // namespace marovane
