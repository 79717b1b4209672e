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

// A vector indexed by the solver's int indices, which are never negative.
template <class T>
class IndexedVector : public std::vector<T> {
 public:
  using std::vector<T>::vector;
  T& operator[](int i) { return std::vector<T>::operator[](size_t(i)); }
  const T& operator[](int i) const { return std::vector<T>::operator[](size_t(i)); }
  T& operator[](size_t i) { return std::vector<T>::operator[](i); }
  const T& operator[](size_t i) const { return std::vector<T>::operator[](i); }
};

// Consecutive indices stored elsewhere, for range-for.
struct IndexRange {
  const int* first;
  const int* last;
  const int* begin() const { return first; }
  const int* end() const { return last; }
};

class SchurLm {
 public:
  LmSummary Solve(const LmProblem& problem, const LmOptions& options, WorkerPool& pool);

 private:
  // The largest gradient entry a phase saw, and whether all its factors held.
  struct PhaseCheck {
    double gradient = 0.0;
    bool ok = true;
  };

  void BuildStructure();
  // Residuals (and Jacobians) at the current values; false if any failed.
  bool Evaluate(bool jacobians, double* cost);
  enum class Step { kValid, kInvalid, kGradientConverged };
  Step ComputeStep(double radius);
  // The phases of a step, in order.
  PhaseCheck EliminatePoints(double radius);
  bool EliminatePoint(int j, double radius, double* gradient);
  PhaseCheck BuildReducedSystem(double radius);
  bool BuildReducedRow(int s, double radius, IndexedVector<int>& position, double* gradient);
  void AccumulateRow(int s, const IndexedVector<int>& position, double* g, double* rhs, double* u);
  void AccumulateRowBody(int s, const IndexedVector<int>& position, double* g, double* rhs, double* u);
  void AccumulateRowPortable(int s, const IndexedVector<int>& position, double* g, double* rhs, double* u);
  void AccumulateRowAvx2(int s, const IndexedVector<int>& position, double* g, double* rhs, double* u);
  double DropHeldEntries(int s, double* diag, double* rhs, const double* g);
  bool InvertDiagonal(int s, const double* diag);
  void MirrorLowerBlocks();
  bool SolveCameras();
  bool SolveReducedDense();
  bool FactorDense(double* a, int n);
  static void SolveDense(const double* u, int n, double* x);
  bool SolveReducedIterative();
  void SolvePoints();
  double ModelCostChange() const;

  // Observations by point and by free camera slot; the slot of an
  // observation's camera (-1 when held).
  IndexRange PointObservations(int j) const;
  IndexRange CameraObservations(int s) const;
  int SlotOf(int k) const { return cameraSlot_[p_.observationCamera[k]]; }
  // Per observation: the 2 x kMovingEntries camera Jacobian, the 2 x 3 point
  // Jacobian, the residual and Jp L^-T; per block b of the reduced system.
  double* CameraJacobian(int k) { return &jc_[size_t(k) * 2 * kMovingEntries]; }
  const double* CameraJacobian(int k) const { return &jc_[size_t(k) * 2 * kMovingEntries]; }
  double* PointJacobian(int k) { return &jp_[size_t(k) * 6]; }
  const double* PointJacobian(int k) const { return &jp_[size_t(k) * 6]; }
  double* Residual(int k) { return &r_[size_t(k) * 2]; }
  const double* Residual(int k) const { return &r_[size_t(k) * 2]; }
  double* Whitened(int k) { return &pl_[size_t(k) * 6]; }
  double* Block(int b) { return blocks_.Data() + size_t(b) * kMovingEntries * kMovingEntries; }
  // Per point: the factor of V (6 values), V^-1 g and the step; per free
  // camera slot: the step; the parameter blocks by camera and point index.
  double* PointFactor(int j) { return &pointFactor_[size_t(j) * 6]; }
  double* PointRhs(int j) { return &pointRhs_[size_t(j) * 3]; }
  double* PointStep(int j) { return &dp_[size_t(j) * 3]; }
  const double* PointStep(int j) const { return &dp_[size_t(j) * 3]; }
  double* CameraStep(int s) { return &dc_[size_t(s) * kMovingEntries]; }
  const double* CameraStep(int s) const { return &dc_[size_t(s) * kMovingEntries]; }
  double* Camera(int i) const { return p_.cameras + size_t(i) * kCameraBlockSize; }
  double* Point(int j) const { return p_.points + size_t(j) * 3; }

  LmProblem p_;
  WorkerPool* pool_ = nullptr;
  IndexedVector<int> freeCameras_, cameraSlot_;
  IndexedVector<int> pointStart_, pointObs_;    // observations by point
  IndexedVector<int> cameraStart_, cameraObs_;  // observations by free camera
  IndexedVector<int> rowStart_, rowCol_;        // blocks of the reduced system, rows by slot
  Scratch blocks_;
  IndexedVector<double> diagonalInverse_;
  Scratch jc_, jp_, r_, pl_;  // per observation: 2x8, 2x3, 2, Jp L^-T
  IndexedVector<double> pointFactor_, pointRhs_;  // per point: Cholesky of V, V^-1 g
  IndexedVector<double> rhs_, dc_, dp_;
  IndexedVector<double> savedCameras_, savedPoints_;
  IndexedVector<double> chunkSums_;
  IndexedVector<char> chunkOk_;
};

}  // namespace torvel
