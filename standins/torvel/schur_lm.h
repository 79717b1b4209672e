// Levenberg-Marquardt over camera and point blocks with the points eliminated:
// the reduced camera system is solved densely for a few free cameras and by
// block-Jacobi conjugate gradients for many. The work is split over threads
// by point and by camera; every sum is taken in a fixed order, so results do
// not depend on the thread count. Follows Ceres' trust-region rules (radius,
// step acceptance, function, parameter and gradient tolerances).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"
#include "reprojection_cost.h"

namespace torvel {

using WorkerPool = platform::WorkerPool;

// The problem as the solver sees it; all arrays belong to the caller. Camera
// blocks are kCameraBlockSize values, of which the first kMovingEntries may
// move; `heldEntries` has bit e set when entry e of that camera is held.
struct LmProblem {
  int cameraCount = 0;
  double* cameras = nullptr;
  CameraCache* cache = nullptr;  // kept in step with `cameras`
  const char* cameraFree = nullptr;
  const unsigned char* heldEntries = nullptr;
  int pointCount = 0;
  double* points = nullptr;
  const char* pointFree = nullptr;
  int observationCount = 0;
  const int* observationCamera = nullptr;
  const int* observationPoint = nullptr;
  const ReprojectionCost* costs = nullptr;
};

struct LmOptions {
  int maxIterations = 100;
  double stopCost = 0.0;  // ends the run once the cost is at most this
};

struct LmSummary {
  double initialCost = -1.0;  // half the sum of squared residuals
  double finalCost = -1.0;
  int iterations = 0;
  bool usable = false;  // false: the start could not be evaluated, or no step was valid
};

constexpr int kMovingEntries = 8;

// Storage that is not cleared when it grows: the per-observation arrays are
// large and fully written before they are read, and the first writes then
// happen on the worker threads.
class Scratch {
 public:
  void Resize(size_t n) {
    if (n > capacity_) {
      data_.reset(new double[n]);
      capacity_ = n;
    }
  }
  double* Data() { return data_.get(); }
  double& operator[](size_t i) { return data_[i]; }
  const double& operator[](size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<double[]> data_;
  size_t capacity_ = 0;
};

class SchurLm {
 public:
  LmSummary Solve(const LmProblem& problem, const LmOptions& options, WorkerPool& pool);

 private:
  void BuildStructure();
  // Residuals (and Jacobians) at the current values; false if any failed.
  bool Evaluate(bool jacobians, double* cost);
  enum class Step { kValid, kInvalid, kGradientConverged };
  Step ComputeStep(double radius);
  bool SolveReducedDense();
  bool SolveReducedIterative();
  double ModelCostChange() const;

  LmProblem p_;
  WorkerPool* pool_ = nullptr;
  std::vector<int> freeCameras_, cameraSlot_;
  std::vector<int> pointStart_, pointObs_;    // observations by point
  std::vector<int> cameraStart_, cameraObs_;  // observations by free camera
  std::vector<int> rowStart_, rowCol_;        // blocks of the reduced system, rows by slot
  Scratch blocks_;
  std::vector<double> diagonalInverse_;
  Scratch jc_, jp_, r_, pl_;  // per observation: 2x8, 2x3, 2, Jp L^-T
  std::vector<double> pointFactor_, pointRhs_;  // per point: Cholesky of V, V^-1 g
  std::vector<double> rhs_, dc_, dp_;
  std::vector<double> savedCameras_, savedPoints_;
  std::vector<double> chunkSums_;
  std::vector<char> chunkOk_;
};

}  // namespace torvel
