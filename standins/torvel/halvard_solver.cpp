/*
 * Adjusts cameras and points to fit observed image positions, working on double-precision copies
 * of the caller's float arrays. The load calls only record pointers; Optimize validates the arrays
 * and hands them to Solve, which decides what is free, drops unusable observations, runs the
 * Levenberg-Marquardt solver and copies the free values back. Results and failures are reported
 * through the config, with -1 iterations for a failed run. The buffers and the worker pool live on
 * in the object for the next run.
 */
#include "halvard_solver.h"

#include <ceres/rotation.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "platform/thread_count.h"
#include "reprojection_cost.h"

namespace torvel {
namespace {

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

HalvardSolver::HalvardSolver(int /*device*/) {}

HalvardSolver::~HalvardSolver() = default;

// Only the sign of the model counts, so 5 is stored as 1 and -3 as -1.
void HalvardSolver::DistortionModel(signed char model) {
  distortionModel_ = model > 0 ? 1 : (model < 0 ? -1 : 0);
}

// Affects capacity only; Solve sets the actual sizes, so skipping this call or guessing wrong
// changes no result.
void HalvardSolver::Reserve(int cameras, int points, int /*observations*/) {
  if (cameras > 0) {
    cameraParams_.reserve(size_t(cameras) * kCameraBlockSize);
    cameraForm_.reserve(size_t(cameras));
  }
  if (points > 0) pointParams_.reserve(size_t(points) * 3);
}

// The array is not copied: it must stay alive and in place until Optimize returns, which reads it
// and may write to it.
void HalvardSolver::LoadCameras(int count, HalvardCamera* cameras) {
  cameraCount_ = count;
  cameras_ = cameras;
}

void HalvardSolver::LoadPoints(int count, HalvardPoint* points) {
  pointCount_ = count;
  points_ = points;
}

void HalvardSolver::LoadObservations(int count, const float* xy, const int* pointIndex,
                                     const int* cameraIndex) {
  observationCount_ = count;
  xy_ = xy;
  pointIndex_ = pointIndex;
  cameraIndex_ = cameraIndex;
}

// Counts and pointers are checked before the elements they guard. Solve indexes cameras and points
// without further checks, so an out-of-range index has to be caught here.
bool HalvardSolver::InputsValid() const {
  if (cameraCount_ < 0 || pointCount_ < 0 || observationCount_ < 0) return false;
  if ((cameraCount_ > 0 && !cameras_) || (pointCount_ > 0 && !points_)) return false;
  if (observationCount_ > 0 && (!xy_ || !pointIndex_ || !cameraIndex_)) return false;
  for (int i = 0; i < cameraCount_; ++i) {
    const HalvardCamera& c = cameras_[i];
    bool ok = Finite(c.focal) && Finite(c.k1) && Finite(c.fixed);
    for (float v : c.t) ok = ok && Finite(v);
    for (float v : c.R) ok = ok && Finite(v);
    if (!ok) return false;
  }
  for (int j = 0; j < pointCount_; ++j) {
    for (float v : points_[j].xyz) {
      if (!Finite(v)) return false;
    }
  }
  for (int k = 0; k < observationCount_; ++k) {
    if (!Finite(xy_[2 * k]) || !Finite(xy_[2 * k + 1])) return false;
    if (pointIndex_[k] < 0 || pointIndex_[k] >= pointCount_) return false;
    if (cameraIndex_[k] < 0 || cameraIndex_[k] >= cameraCount_) return false;
  }
  return true;
}

void HalvardSolver::Optimize() {
  const auto start = std::chrono::steady_clock::now();
  const int passMode = passMode_;
  // A pass mode applies to one run. It is reset before validation, so even a failed run uses it
  // up.
  passMode_ = kHalvardPassAll;
  config_.observationsUsed = 0;
  if (!InputsValid()) {
    config_.errorBefore = config_.errorAfter = std::numeric_limits<float>::quiet_NaN();
    config_.iterationsDone = -1;
  } else if (!Solve(passMode)) {
    // The caller's arrays are untouched after a failure, so the error before the run still
    // describes them.
    config_.errorAfter = config_.errorBefore;
    config_.iterationsDone = -1;
  }
  config_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool HalvardSolver::Solve(int passMode) {
  const bool camerasHeld = passMode == kHalvardPassPointsOnly;
  const bool pointsHeld = passMode == kHalvardPassCamerasOnly;
  // The radial term needs both a distortion model and free calibration; focal length depends on
  // the hold alone.
  const bool radialFree = distortionModel_ != 0 && !holdCalibration_;
  const bool focalFree = !holdCalibration_;

  cameraParams_.assign(size_t(cameraCount_) * kCameraBlockSize, 0.0);
  cameraForm_.assign(size_t(cameraCount_), 0);
  cameraCache_.resize(size_t(cameraCount_));
  for (int i = 0; i < cameraCount_; ++i) {
    const HalvardCamera& c = cameras_[i];
    double* p = &cameraParams_[size_t(i) * kCameraBlockSize];
    double R[9];
    for (int k = 0; k < 9; ++k) R[k] = c.R[k];
    // A camera block starts with three angle-axis values, followed by the translation, focal
    // length and radial term.
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(static_cast<const double*>(R)), p);
    for (int k = 0; k < 3; ++k) p[3 + k] = c.t[k];
    p[kFocalIndex] = c.focal;
    p[kRadialIndex] = c.k1;
    // A model of 0 keeps each camera's own form with its k1 held.
    const int own = c.distortion > 0 ? 1 : (c.distortion < 0 ? -1 : 0);
    cameraForm_[size_t(i)] = distortionModel_ != 0 ? distortionModel_ : own;
    // Must follow the filling of p: the depth test below reads the rotation from this cache, and
    // the costs point into it.
    cameraCache_[size_t(i)].Update(p);
  }
  pointParams_.resize(size_t(pointCount_) * 3);
  for (int j = 0; j < pointCount_; ++j) {
    for (int k = 0; k < 3; ++k) pointParams_[size_t(j) * 3 + k] = points_[j].xyz[k];
  }

  std::vector<char>& cameraUsed = cameraUsed_;
  std::vector<char>& pointFree = pointFree_;
  std::vector<char>& cameraFree = cameraFree_;
  cameraUsed.assign(size_t(cameraCount_), 0);
  pointFree.assign(size_t(pointCount_), 0);
  cameraFree.assign(size_t(cameraCount_), 0);
  heldEntries_.assign(size_t(cameraCount_), 0);
  for (int i = 0; i < cameraCount_; ++i) {
    cameraFree[size_t(i)] = !camerasHeld && cameras_[i].fixed == 0.0f;
    const int form = cameraForm_[size_t(i)];
    const unsigned focal = focalFree ? 0u : 1u << kFocalIndex;
    // A set bit means the entry is held. With calibration free and model 0 only the radial bit is
    // set; with calibration held both are.
    const unsigned radial = radialFree && form != 0 ? 0u : 1u << kRadialIndex;
    heldEntries_[size_t(i)] = static_cast<unsigned char>(focal | radial);
  }
  costs_.clear();
  observationCamera_.clear();
  observationPoint_.clear();
  costs_.reserve(size_t(observationCount_));
  observationCamera_.reserve(size_t(observationCount_));
  observationPoint_.reserve(size_t(observationCount_));
  for (int k = 0; k < observationCount_; ++k) {
    const int i = cameraIndex_[k];
    const int j = pointIndex_[k];
    const double* cam = &cameraParams_[size_t(i) * kCameraBlockSize];
    const double* pt = &pointParams_[size_t(j) * 3];
    // An observation behind its camera has no meaningful residual; leaving it
    // out keeps one stray point from failing the whole adjustment.
    const double* R = cameraCache_[size_t(i)].R;
    // This is the point's depth, the third row of R times the point plus the third translation
    // value. A rotation of identity, z = 2 and translation -3 give -1, so the observation is
    // skipped. The negated test also drops a NaN depth.
    if (!(R[6] * pt[0] + R[7] * pt[1] + R[8] * pt[2] + cam[5] > 0.0)) continue;
    const int form = cameraForm_[size_t(i)];
    // The cost receives the address of a cache element, so cameraCache_ must not be resized from
    // here until the solve ends.
    costs_.emplace_back(&cameraCache_[size_t(i)], form, !focalFree, !radialFree || form == 0,
                        xy_[2 * k], xy_[2 * k + 1]);
    observationCamera_.push_back(i);
    observationPoint_.push_back(j);
    cameraUsed[size_t(i)] = 1;
    pointFree[size_t(j)] = 1;
  }
  const int used = int(costs_.size());
  config_.observationsUsed = used;
  // Having nothing to fit counts as success with zero error, and it avoids the division by used
  // below.
  if (used == 0) {
    config_.errorBefore = config_.errorAfter = 0.0f;
    config_.iterationsDone = 0;
    return true;
  }
  int freePoints = 0;
  // A camera without a usable observation has nothing to determine it, so it is held. Points get
  // the same treatment, since pointFree is set only by kept observations.
  for (int i = 0; i < cameraCount_; ++i) cameraFree[size_t(i)] &= cameraUsed[size_t(i)];
  for (int j = 0; j < pointCount_; ++j) {
    if (pointsHeld) pointFree[size_t(j)] = 0;
    freePoints += pointFree[size_t(j)];
  }

  const int threads = config_.threads > 0 ? config_.threads : platform::DefaultThreadCount();
  // Threads are started again only when the requested count changes.
  if (!pool_ || pool_->Threads() != threads) pool_ = std::make_unique<WorkerPool>(threads);
  LmProblem problem;
  problem.cameraCount = cameraCount_;
  problem.cameras = cameraParams_.data();
  problem.cache = cameraCache_.data();
  problem.cameraFree = cameraFree.data();
  problem.heldEntries = heldEntries_.data();
  problem.pointCount = pointCount_;
  problem.points = pointParams_.data();
  problem.pointFree = pointFree.data();
  problem.observationCount = used;
  problem.observationCamera = observationCamera_.data();
  problem.observationPoint = observationPoint_.data();
  problem.costs = costs_.data();
  LmOptions options;
  options.maxIterations = std::max(0, int(config_.maxIterations));
  // The config speaks of error per observation, the solver of total cost, and they differ by used
  // / 2. With 200 observations a stop error of 0.5 becomes cost 50, and toError = 0.01 turns 50
  // back into 0.5.
  options.stopCost = double(config_.stopError) * used / 2.0;
  const LmSummary summary = lm_.Solve(problem, options, *pool_);
  const double toError = 2.0 / used;
  config_.errorBefore = summary.initialCost >= 0 ? float(summary.initialCost * toError)
                                                  : std::numeric_limits<float>::quiet_NaN();
  if (!summary.usable || !std::isfinite(summary.finalCost)) {
    return false;
  }
  // Both parameter sets are checked before the first write, so a bad value can't leave the caller
  // with a partly updated scene.
  for (double v : cameraParams_) {
    if (!std::isfinite(v)) return false;
  }
  for (double v : pointParams_) {
    if (!std::isfinite(v)) return false;
  }

  for (int i = 0; i < cameraCount_; ++i) {
    // Held cameras are skipped because a trip through angle-axis and back could change the last
    // bits of their rotation.
    if (!cameraFree[size_t(i)]) continue;
    HalvardCamera& c = cameras_[i];
    const double* p = &cameraParams_[size_t(i) * kCameraBlockSize];
    double R[9];
    ceres::AngleAxisToRotationMatrix(p, ceres::RowMajorAdapter3x3(R));
    for (int k = 0; k < 9; ++k) c.R[k] = float(R[k]);
    for (int k = 0; k < 3; ++k) c.t[k] = float(p[3 + k]);
    c.focal = float(p[kFocalIndex]);
    c.k1 = float(p[kRadialIndex]);
  }
  if (freePoints > 0) {
    for (int j = 0; j < pointCount_; ++j) {
      if (!pointFree[size_t(j)]) continue;
      for (int k = 0; k < 3; ++k) points_[j].xyz[k] = float(pointParams_[size_t(j) * 3 + k]);
    }
  }
  config_.errorAfter = float(summary.finalCost * toError);
  config_.iterationsDone = summary.iterations;
  return true;
}

}  // namespace torvel

// C linkage and default visibility let a program find this by its plain name with dlsym; the
// caller owns the returned object.
extern "C" __attribute__((visibility("default"))) Halvard* NewHalvard(int device) {
  return new torvel::HalvardSolver(device);
}

extern "C" __attribute__((visibility("default"))) int Halvard_GetVersion() {
  return TORVEL_VERSION;
}
