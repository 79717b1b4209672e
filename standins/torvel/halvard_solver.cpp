#include "halvard_solver.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <dlfcn.h>
#include <glog/logging.h>

#include <chrono>
#include <deque>
#include <cmath>
#include <limits>
#include <mutex>

#include "platform/thread_count.h"
#include "reprojection_cost.h"

namespace torvel {
namespace {

// Ceres reports through glog; the program has its own log, so keep it quiet.
void QuietCeresLogging() {
  static std::once_flag once;
  std::call_once(once, [] { FLAGS_minloglevel = google::GLOG_FATAL; });
}

bool Finite(float v) { return std::isfinite(v); }

// Refreshes the rotations of the cameras before each evaluation point.
class RefreshCameraCache final : public ceres::EvaluationCallback {
 public:
  RefreshCameraCache(const std::vector<double>& params, std::vector<CameraCache>& cache,
                     const std::vector<char>& used)
      : params_(params), cache_(cache), used_(used) {}
  void PrepareForEvaluation(bool /*jacobians*/, bool newPoint) override {
    if (!newPoint) return;
    for (size_t i = 0; i < cache_.size(); ++i) {
      if (used_[i]) cache_[i].Update(&params_[i * kCameraBlockSize]);
    }
  }

 private:
  const std::vector<double>& params_;
  std::vector<CameraCache>& cache_;
  const std::vector<char>& used_;
};

// CHOLMOD calls BLAS from inside the solver's own threads; an OpenBLAS that
// starts threads of its own there only competes with them. Restored after.
class SingleThreadedBlas {
 public:
  SingleThreadedBlas() {
    set_ = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    auto get = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    if (set_ && get) {
      saved_ = get();
      set_(1);
    }
  }
  ~SingleThreadedBlas() {
    if (set_ && saved_ > 0) set_(saved_);
  }
  SingleThreadedBlas(const SingleThreadedBlas&) = delete;
  SingleThreadedBlas& operator=(const SingleThreadedBlas&) = delete;

 private:
  void (*set_)(int) = nullptr;
  int saved_ = 0;
};

// Ends the run once the mean squared error reaches the stop threshold.
class StopAtError final : public ceres::IterationCallback {
 public:
  explicit StopAtError(double stopCost) : stopCost_(stopCost) {}
  ceres::CallbackReturnType operator()(const ceres::IterationSummary& summary) override {
    return summary.cost <= stopCost_ ? ceres::SOLVER_TERMINATE_SUCCESSFULLY
                                     : ceres::SOLVER_CONTINUE;
  }

 private:
  double stopCost_;
};

// Up to this many free cameras the reduced camera system is solved densely,
// then with a sparse Cholesky factorisation, then iteratively.
constexpr int kDenseSchurCameras = 64;
constexpr int kSparseSchurCameras = 250;

}  // namespace

HalvardSolver::HalvardSolver(int /*device*/) {
  QuietCeresLogging();
  context_.reset(ceres::Context::Create());
}

HalvardSolver::~HalvardSolver() = default;

void HalvardSolver::DistortionModel(signed char model) {
  distortionModel_ = model > 0 ? 1 : (model < 0 ? -1 : 0);
}

void HalvardSolver::Reserve(int cameras, int points, int /*observations*/) {
  if (cameras > 0) {
    cameraParams_.reserve(size_t(cameras) * kCameraBlockSize);
    cameraForm_.reserve(size_t(cameras));
  }
  if (points > 0) pointParams_.reserve(size_t(points) * 3);
}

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
  passMode_ = kHalvardPassAll;
  config_.observationsUsed = 0;
  if (!InputsValid()) {
    config_.errorBefore = config_.errorAfter = std::numeric_limits<float>::quiet_NaN();
    config_.iterationsDone = -1;
  } else if (!Solve(passMode)) {
    config_.errorAfter = config_.errorBefore;
    config_.iterationsDone = -1;
  }
  config_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool HalvardSolver::Solve(int passMode) {
  const bool camerasHeld = passMode == kHalvardPassPointsOnly;
  const bool pointsHeld = passMode == kHalvardPassCamerasOnly;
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
    ceres::RotationMatrixToAngleAxis(ceres::RowMajorAdapter3x3(static_cast<const double*>(R)), p);
    for (int k = 0; k < 3; ++k) p[3 + k] = c.t[k];
    p[kFocalIndex] = c.focal;
    p[kRadialIndex] = c.k1;
    // A model of 0 keeps each camera's own form with its k1 held.
    const int own = c.distortion > 0 ? 1 : (c.distortion < 0 ? -1 : 0);
    cameraForm_[size_t(i)] = distortionModel_ != 0 ? distortionModel_ : own;
    cameraCache_[size_t(i)].Update(p);
  }
  pointParams_.resize(size_t(pointCount_) * 3);
  for (int j = 0; j < pointCount_; ++j) {
    for (int k = 0; k < 3; ++k) pointParams_[size_t(j) * 3 + k] = points_[j].xyz[k];
  }

  std::vector<char> cameraUsed(size_t(cameraCount_), 0), pointUsed(size_t(pointCount_), 0);
  std::vector<char> cameraFree(size_t(cameraCount_), 0);
  for (int i = 0; i < cameraCount_; ++i) {
    cameraFree[size_t(i)] = !camerasHeld && cameras_[i].fixed == 0.0f;
  }
  RefreshCameraCache refresh(cameraParams_, cameraCache_, cameraUsed);
  // The cost functions live here, in chunks, rather than one allocation each
  // owned and reference-counted by the problem.
  std::deque<ReprojectionCost> costs;
  ceres::Problem::Options problemOptions;
  problemOptions.cost_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
  problemOptions.context = context_.get();
  problemOptions.disable_all_safety_checks = true;
  problemOptions.evaluation_callback = &refresh;
  ceres::Problem problem(problemOptions);
  int used = 0;
  for (int k = 0; k < observationCount_; ++k) {
    const int i = cameraIndex_[k];
    const int j = pointIndex_[k];
    double* cam = &cameraParams_[size_t(i) * kCameraBlockSize];
    double* pt = &pointParams_[size_t(j) * 3];
    // An observation behind its camera has no meaningful residual; leaving it
    // out keeps one stray point from failing the whole adjustment.
    const double* R = cameraCache_[size_t(i)].R;
    if (!(R[6] * pt[0] + R[7] * pt[1] + R[8] * pt[2] + cam[5] > 0.0)) continue;
    const int form = cameraForm_[size_t(i)];
    costs.emplace_back(&cameraCache_[size_t(i)], form, !focalFree, !radialFree || form == 0,
                       xy_[2 * k], xy_[2 * k + 1]);
    problem.AddResidualBlock(&costs.back(), nullptr, cam, pt);
    cameraUsed[size_t(i)] = 1;
    pointUsed[size_t(j)] = 1;
    ++used;
  }
  config_.observationsUsed = used;
  if (used == 0) {
    config_.errorBefore = config_.errorAfter = 0.0f;
    config_.iterationsDone = 0;
    return true;
  }

  auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
  int freeCameras = 0, freePoints = 0;
  for (int i = 0; i < cameraCount_; ++i) {
    if (!cameraUsed[size_t(i)]) {
      cameraFree[size_t(i)] = 0;
      continue;
    }
    double* cam = &cameraParams_[size_t(i) * kCameraBlockSize];
    ordering->AddElementToGroup(cam, 1);
    if (cameraFree[size_t(i)]) {
      ++freeCameras;
    } else {
      problem.SetParameterBlockConstant(cam);
    }
  }
  for (int j = 0; j < pointCount_; ++j) {
    if (!pointUsed[size_t(j)]) continue;
    double* pt = &pointParams_[size_t(j) * 3];
    ordering->AddElementToGroup(pt, 0);
    if (pointsHeld) {
      problem.SetParameterBlockConstant(pt);
    } else {
      ++freePoints;
    }
  }

  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.max_num_iterations = std::max(0, int(config_.maxIterations));
  options.num_threads = config_.threads > 0 ? config_.threads : platform::DefaultThreadCount();
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  if (freeCameras > 0 && freePoints > 0) {
    options.linear_solver_ordering = ordering;
    if (freeCameras <= kDenseSchurCameras) {
      options.linear_solver_type = ceres::DENSE_SCHUR;
    } else if (freeCameras <= kSparseSchurCameras) {
      options.linear_solver_type = ceres::SPARSE_SCHUR;
    } else {
      // Many cameras: the ordering and symbolic factorisation of the sparse
      // solver cost more than they save; an explicit reduced camera matrix
      // with block-Jacobi conjugate gradients does without them.
      options.linear_solver_type = ceres::ITERATIVE_SCHUR;
      options.preconditioner_type = ceres::SCHUR_JACOBI;
      options.use_explicit_schur_complement = true;
    }
  } else {
    // One kind of block moves: the normal equations are block diagonal or small.
    options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  }
  StopAtError stop(double(config_.stopError) * used / 2.0);
  options.callbacks.push_back(&stop);

  ceres::Solver::Summary summary;
  SingleThreadedBlas blas;
  ceres::Solve(options, &problem, &summary);
  const double toError = 2.0 / used;
  config_.errorBefore = summary.initial_cost >= 0 ? float(summary.initial_cost * toError)
                                                  : std::numeric_limits<float>::quiet_NaN();
  if (summary.termination_type == ceres::FAILURE || !summary.IsSolutionUsable() ||
      !std::isfinite(summary.final_cost)) {
    return false;
  }
  for (double v : cameraParams_) {
    if (!std::isfinite(v)) return false;
  }
  for (double v : pointParams_) {
    if (!std::isfinite(v)) return false;
  }

  for (int i = 0; i < cameraCount_; ++i) {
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
      if (!pointUsed[size_t(j)]) continue;
      for (int k = 0; k < 3; ++k) points_[j].xyz[k] = float(pointParams_[size_t(j) * 3 + k]);
    }
  }
  config_.errorAfter = float(summary.final_cost * toError);
  config_.iterationsDone = int(summary.iterations.size()) - 1;
  return true;
}

}  // namespace torvel

extern "C" __attribute__((visibility("default"))) Halvard* NewHalvard(int device) {
  return new torvel::HalvardSolver(device);
}

extern "C" __attribute__((visibility("default"))) int Halvard_GetVersion() {
  return TORVEL_VERSION;
}
