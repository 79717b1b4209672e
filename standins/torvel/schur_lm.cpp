#include "schur_lm.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

namespace torvel {
namespace {

constexpr int kC = kMovingEntries;
constexpr int kBlock = kC * kC;
// Fixed chunks of observations for the sums, whatever the thread count.
constexpr int kObsChunk = 4096;

// Ceres' trust-region defaults.
constexpr double kInitialRadius = 1e4;
constexpr double kMaxRadius = 1e16;
constexpr double kMinRadius = 1e-32;
constexpr double kMinDiagonal = 1e-6;
constexpr double kMaxDiagonal = 1e32;
constexpr double kMinRelativeDecrease = 1e-3;
constexpr double kFunctionTolerance = 1e-6;
constexpr double kGradientTolerance = 1e-10;
constexpr double kParameterTolerance = 1e-8;
constexpr int kMaxInvalidSteps = 5;
// Up to this many free cameras the reduced system is factored densely.
constexpr int kDenseCameras = 64;
// Conjugate gradients stop when the quadratic model stalls, as in Ceres:
// i (Q_i - Q_{i-1}) / Q_i < eta.
constexpr double kCgEta = 0.1;
constexpr int kCgMaxIterations = 500;

double Damped(double d, double radius) {
  return std::min(std::max(d, kMinDiagonal), kMaxDiagonal) / radius;
}

// In-place Cholesky of a symmetric n x n row-major matrix (lower part).
bool Cholesky(double* a, int n) {
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = a[i * n + j];
      for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = s / d;
    }
  }
  return true;
}

// Solves L L^T x = b in place with the factor from Cholesky.
void CholeskySolve(const double* l, int n, double* x) {
  for (int i = 0; i < n; ++i) {
    double s = x[i];
    for (int k = 0; k < i; ++k) s -= l[i * n + k] * x[k];
    x[i] = s / l[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = x[i];
    for (int k = i + 1; k < n; ++k) s -= l[k * n + i] * x[k];
    x[i] = s / l[i * n + i];
  }
}

// The inner kernels, compiled once per instruction set from one body and
// chosen by one processor check (no ifunc resolvers: those run before a
// sanitizer's runtime is ready). No variant contracts or reorders a sum, so
// every one gives the same doubles.

// out -= Ja^T M Jb for the 2 x kC Jacobians of two observations of a point.
// The reduced-system build spends most of its time here.
inline __attribute__((always_inline)) void SubtractCouplingBody(
    double* __restrict out, const double* __restrict ja, const double* __restrict jb, double m00,
    double m01, double m10, double m11) {
  double t0[kC], t1[kC];
  for (int x = 0; x < kC; ++x) {
    t0[x] = ja[x] * m00 + ja[kC + x] * m10;
    t1[x] = ja[x] * m01 + ja[kC + x] * m11;
  }
  for (int x = 0; x < kC; ++x) {
    for (int y = 0; y < kC; ++y) out[kC * x + y] -= t0[x] * jb[y] + t1[x] * jb[kC + y];
  }
}

// y = sum over the row's blocks of block * x[column].
inline __attribute__((always_inline)) void RowTimesVectorBody(
    const double* __restrict blocks, const int* __restrict columns, int count,
    const double* __restrict x, double* __restrict y) {
  double sum[kC] = {};
  for (int b = 0; b < count; ++b) {
    const double* blk = blocks + size_t(b) * kBlock;
    const double* v = x + size_t(columns[b]) * kC;
    for (int c = 0; c < kC; ++c) {
      for (int e = 0; e < kC; ++e) sum[e] += blk[kC * e + c] * v[c];
    }
  }
  for (int e = 0; e < kC; ++e) y[e] = sum[e];
}

// y -= a x over len entries: the row update of the dense factorisation.
inline __attribute__((always_inline)) void SubtractScaledBody(double* __restrict y, const double* __restrict x,
                                                              double a, int len) {
  for (int c = 0; c < len; ++c) y[c] -= a * x[c];
}

#define TORVEL_KERNELS(suffix, target_attribute)                                                      \
  target_attribute void RowTimesVector##suffix(const double* __restrict blocks,                       \
                                               const int* __restrict columns, int count,              \
                                               const double* __restrict x, double* __restrict y) {    \
    RowTimesVectorBody(blocks, columns, count, x, y);                                                 \
  }                                                                                                   \
  target_attribute void SubtractScaled##suffix(double* __restrict y, const double* __restrict x,      \
                                               double a, int len) {                                   \
    SubtractScaledBody(y, x, a, len);                                                                 \
  }
TORVEL_KERNELS(Portable, )
#if defined(__x86_64__) || defined(__i386__)
TORVEL_KERNELS(Avx2, __attribute__((target("avx2"))))
#endif
#undef TORVEL_KERNELS

struct Kernels {
  void (*rowTimesVector)(const double* __restrict blocks, const int* __restrict columns, int count,
                         const double* __restrict x, double* __restrict y);
  void (*subtractScaled)(double* __restrict y, const double* __restrict x, double a, int len);
};

const Kernels& ChosenKernels() {
  static const Kernels chosen = [] {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return Kernels{RowTimesVectorAvx2, SubtractScaledAvx2};
#endif
    return Kernels{RowTimesVectorPortable, SubtractScaledPortable};
  }();
  return chosen;
}

double Dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

IndexRange SchurLm::PointObservations(int j) const {
  return {pointObs_.data() + pointStart_[j], pointObs_.data() + pointStart_[j + 1]};
}

IndexRange SchurLm::CameraObservations(int s) const {
  return {cameraObs_.data() + cameraStart_[s], cameraObs_.data() + cameraStart_[s + 1]};
}

void SchurLm::BuildStructure() {
  const int nObs = p_.observationCount;
  cameraSlot_.assign(size_t(p_.cameraCount), -1);
  freeCameras_.clear();
  for (int i = 0; i < p_.cameraCount; ++i) {
    if (p_.cameraFree[i]) {
      cameraSlot_[i] = int(freeCameras_.size());
      freeCameras_.push_back(i);
    }
  }
  const int nc = int(freeCameras_.size());

  pointStart_.assign(size_t(p_.pointCount) + 1, 0);
  for (int k = 0; k < nObs; ++k) ++pointStart_[p_.observationPoint[k] + 1];
  for (int j = 0; j < p_.pointCount; ++j) pointStart_[j + 1] += pointStart_[j];
  pointObs_.resize(size_t(nObs));
  cameraStart_.assign(size_t(nc) + 1, 0);
  for (int k = 0; k < nObs; ++k) {
    const int s = SlotOf(k);
    if (s >= 0) ++cameraStart_[s + 1];
  }
  for (int s = 0; s < nc; ++s) cameraStart_[s + 1] += cameraStart_[s];
  cameraObs_.resize(size_t(cameraStart_[nc]));
  {
    IndexedVector<int> pointFill(pointStart_.begin(), pointStart_.end() - 1);
    IndexedVector<int> cameraFill(cameraStart_.begin(), cameraStart_.end() - 1);
    for (int k = 0; k < nObs; ++k) {
      pointObs_[pointFill[p_.observationPoint[k]]++] = k;
      const int s = SlotOf(k);
      if (s >= 0) cameraObs_[cameraFill[s]++] = k;
    }
  }

  // Row s of the reduced system couples camera s with every free camera
  // that sees one of its free points.
  IndexedVector<std::vector<int>> rows(static_cast<size_t>(nc));
  pool_->For(nc, 8, [&](int begin, int end) {
    IndexedVector<char> mark(size_t(nc), 0);
    for (int s = begin; s < end; ++s) {
      std::vector<int>& row = rows[s];
      row.push_back(s);
      mark[s] = 1;
      for (int c : CameraObservations(s)) {
        const int j = p_.observationPoint[c];
        if (!p_.pointFree[j]) continue;
        for (int q : PointObservations(j)) {
          const int t = SlotOf(q);
          if (t >= 0 && !mark[t]) {
            mark[t] = 1;
            row.push_back(t);
          }
        }
      }
      for (int t : row) mark[t] = 0;
      std::sort(row.begin(), row.end());
    }
  });
  rowStart_.assign(size_t(nc) + 1, 0);
  for (int s = 0; s < nc; ++s) rowStart_[s + 1] = rowStart_[s] + int(rows[s].size());
  rowCol_.resize(size_t(rowStart_[nc]));
  for (int s = 0; s < nc; ++s) std::copy(rows[s].begin(), rows[s].end(), rowCol_.begin() + rowStart_[s]);
  blocks_.Resize(rowCol_.size() * kBlock);
  diagonalInverse_.resize(size_t(nc) * kBlock);
  jc_.Resize(size_t(nObs) * 2 * kC);
  jp_.Resize(size_t(nObs) * 6);
  r_.Resize(size_t(nObs) * 2);
  pl_.Resize(size_t(nObs) * 6);
  pointFactor_.resize(size_t(p_.pointCount) * 6);
  pointRhs_.resize(size_t(p_.pointCount) * 3);
  rhs_.resize(size_t(nc) * kC);
  dc_.resize(size_t(nc) * kC);
  dp_.resize(size_t(p_.pointCount) * 3);
  const size_t chunks = size_t((nObs + kObsChunk - 1) / kObsChunk);
  chunkSums_.resize(chunks);
  chunkOk_.resize(chunks);
}

bool SchurLm::Evaluate(bool jacobians, double* cost) {
  const int nObs = p_.observationCount;
  pool_->For(nObs, kObsChunk, [&](int begin, int end) {
    double sum = 0.0;
    bool ok = true;
    double jcFull[2 * kCameraBlockSize], jpFull[6], r[2];
    for (int k = begin; k < end && ok; ++k) {
      const int i = p_.observationCamera[k], j = p_.observationPoint[k];
      const double* params[2] = {Camera(i),
                                 p_.points + size_t(j) * 3};
      // Held blocks need no derivatives; their entries are never read.
      const bool cameraMoves = cameraSlot_[i] >= 0, pointMoves = p_.pointFree[j] != 0;
      double* jac[2] = {cameraMoves ? jcFull : nullptr, pointMoves ? jpFull : nullptr};
      ok = p_.costs[k].Evaluate(params, r, jacobians ? jac : nullptr);
      sum += r[0] * r[0] + r[1] * r[1];
      if (!jacobians) continue;
      Residual(k)[0] = r[0];
      Residual(k)[1] = r[1];
      if (cameraMoves) {
        double* jc = CameraJacobian(k);
        for (int e = 0; e < kC; ++e) {
          jc[e] = jcFull[e];
          jc[kC + e] = jcFull[kCameraBlockSize + e];
        }
      }
      if (pointMoves) std::copy(jpFull, jpFull + 6, PointJacobian(k));
    }
    chunkSums_[begin / kObsChunk] = sum;
    chunkOk_[begin / kObsChunk] = ok && std::isfinite(sum);
  });
  double total = 0.0;
  for (size_t c = 0; c < chunkSums_.size(); ++c) {
    if (!chunkOk_[c]) return false;
    total += chunkSums_[c];
  }
  *cost = 0.5 * total;
  return std::isfinite(*cost);
}

SchurLm::Step SchurLm::ComputeStep(double radius) {
  const PhaseCheck points = EliminatePoints(radius);
  const PhaseCheck rows = BuildReducedSystem(radius);
  if (std::max(points.gradient, rows.gradient) <= kGradientTolerance) return Step::kGradientConverged;
  if (!points.ok || !rows.ok) return Step::kInvalid;
  MirrorLowerBlocks();
  if (!SolveCameras()) return Step::kInvalid;
  SolvePoints();
  return Step::kValid;
}

// Chunks of points whose checks are kept apart, so the result does not
// depend on which thread took which chunk.
constexpr int kPointChunk = 512;

SchurLm::PhaseCheck SchurLm::EliminatePoints(double radius) {
  IndexedVector<char> chunkOk(size_t((p_.pointCount + kPointChunk - 1) / kPointChunk), 1);
  IndexedVector<double> chunkGradient(chunkOk.size(), 0.0);
  pool_->For(p_.pointCount, kPointChunk, [&](int begin, int end) {
    double gmax = 0.0;
    bool ok = true;
    for (int j = begin; j < end; ++j) {
      if (p_.pointFree[j] && !EliminatePoint(j, radius, &gmax)) ok = false;
    }
    chunkOk[begin / kPointChunk] = ok;
    chunkGradient[begin / kPointChunk] = gmax;
  });
  PhaseCheck check;
  for (double v : chunkGradient) check.gradient = std::max(check.gradient, v);
  for (char ok : chunkOk) check.ok = check.ok && ok;
  return check;
}

// Point j: damped V = sum Jp^T Jp, its factor L, Jp L^-T per observation and
// V^-1 g. False when V has no factor.
bool SchurLm::EliminatePoint(int j, double radius, double* gradient) {
  double v[9] = {}, g[3] = {};
  for (int k : PointObservations(j)) {
    const double* jp = PointJacobian(k);
    const double* r = Residual(k);
    for (int a = 0; a < 3; ++a) {
      g[a] += jp[a] * r[0] + jp[3 + a] * r[1];
      for (int b = 0; b <= a; ++b) v[3 * a + b] += jp[a] * jp[b] + jp[3 + a] * jp[3 + b];
    }
  }
  for (int a = 0; a < 3; ++a) {
    *gradient = std::max(*gradient, std::fabs(g[a]));
    v[4 * a] += Damped(v[4 * a], radius);
  }
  if (!Cholesky(v, 3)) return false;
  double* f = PointFactor(j);
  f[0] = v[0], f[1] = v[3], f[2] = v[4], f[3] = v[6], f[4] = v[7], f[5] = v[8];
  CholeskySolve(v, 3, g);
  std::copy(g, g + 3, PointRhs(j));
  for (int k : PointObservations(j)) {
    for (int row = 0; row < 2; ++row) {
      const double* y = PointJacobian(k) + 3 * row;
      double* z = Whitened(k) + 3 * row;
      z[0] = y[0] / v[0];
      z[1] = (y[1] - v[3] * z[0]) / v[4];
      z[2] = (y[2] - v[6] * z[0] - v[7] * z[1]) / v[8];
    }
  }
  return true;
}

SchurLm::PhaseCheck SchurLm::BuildReducedSystem(double radius) {
  const int nc = int(freeCameras_.size());
  IndexedVector<char> rowOk(size_t(nc), 1);
  IndexedVector<double> rowGradient(size_t(nc), 0.0);
  pool_->For(nc, 2, [&](int begin, int end) {
    IndexedVector<int> position(size_t(nc), -1);
    for (int s = begin; s < end; ++s) rowOk[s] = BuildReducedRow(s, radius, position, &rowGradient[s]);
  });
  PhaseCheck check;
  for (double v : rowGradient) check.gradient = std::max(check.gradient, v);
  for (char ok : rowOk) check.ok = check.ok && ok;
  return check;
}

// Row s of the reduced camera system with its right side, held entries
// taken out, damped, and the inverse of its diagonal block. position maps a
// camera slot to its block in this row and is all -1 between rows.
bool SchurLm::BuildReducedRow(int s, double radius, IndexedVector<int>& position, double* gradient) {
  const int rb = rowStart_[s], re = rowStart_[s + 1];
  for (int b = rb; b < re; ++b) position[rowCol_[b]] = b;
  std::fill(Block(rb), Block(re), 0.0);
  double g[kC] = {}, rhs[kC] = {}, u[kC] = {};
  AccumulateRow(s, position, g, rhs, u);
  double* diag = Block(position[s]);
  *gradient = DropHeldEntries(s, diag, rhs, g);
  // The damping uses the diagonal of J^T J, before the elimination.
  const unsigned char held = p_.heldEntries[freeCameras_[s]];
  for (int x = 0; x < kC; ++x) {
    if (!(held & (1u << x))) diag[kC * x + x] += Damped(u[x], radius);
  }
  std::copy(rhs, rhs + kC, &rhs_[size_t(s) * kC]);
  const bool ok = InvertDiagonal(s, diag);
  for (int b = rb; b < re; ++b) position[rowCol_[b]] = -1;
  return ok;
}

// S_st = U_s - sum Jc_a^T (P_a P_b^T) Jc_b over the observations a of s and
// b of t >= s sharing a free point; the right side sum Jc_a^T (Jp_a V^-1 g
// - r_a); g the gradient and u the diagonal of J^T J of camera s.
// The whole row is compiled once per instruction set, so that the coupling
// kernel inlines into its loop; both give the same doubles.
inline __attribute__((always_inline)) void SchurLm::AccumulateRowBody(int s, const IndexedVector<int>& position,
                                                                      double* g, double* rhs, double* u) {
  double* diag = Block(position[s]);
  for (int a : CameraObservations(s)) {
    const int j = p_.observationPoint[a];
    const double* jc = CameraJacobian(a);
    const double* r = Residual(a);
    double e[2] = {-r[0], -r[1]};
    if (p_.pointFree[j]) {
      const double* jp = PointJacobian(a);
      const double* w = PointRhs(j);
      e[0] += jp[0] * w[0] + jp[1] * w[1] + jp[2] * w[2];
      e[1] += jp[3] * w[0] + jp[4] * w[1] + jp[5] * w[2];
    }
    for (int x = 0; x < kC; ++x) {
      g[x] += jc[x] * r[0] + jc[kC + x] * r[1];
      rhs[x] += jc[x] * e[0] + jc[kC + x] * e[1];
      u[x] += jc[x] * jc[x] + jc[kC + x] * jc[kC + x];
      for (int y = 0; y < kC; ++y) diag[kC * x + y] += jc[x] * jc[y] + jc[kC + x] * jc[kC + y];
    }
    if (!p_.pointFree[j]) continue;
    const double* pa = Whitened(a);
    for (int bo : PointObservations(j)) {
      const int t = SlotOf(bo);
      if (t < s) continue;
      const double* pb = Whitened(bo);
      const double m00 = pa[0] * pb[0] + pa[1] * pb[1] + pa[2] * pb[2];
      const double m01 = pa[0] * pb[3] + pa[1] * pb[4] + pa[2] * pb[5];
      const double m10 = pa[3] * pb[0] + pa[4] * pb[1] + pa[5] * pb[2];
      const double m11 = pa[3] * pb[3] + pa[4] * pb[4] + pa[5] * pb[5];
      SubtractCouplingBody(Block(position[t]), jc, CameraJacobian(bo), m00, m01, m10, m11);
    }
  }
}

void SchurLm::AccumulateRowPortable(int s, const IndexedVector<int>& position, double* g, double* rhs, double* u) {
  AccumulateRowBody(s, position, g, rhs, u);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void SchurLm::AccumulateRowAvx2(int s, const IndexedVector<int>& position, double* g,
                                                                double* rhs, double* u) {
  AccumulateRowBody(s, position, g, rhs, u);
}
#endif

void SchurLm::AccumulateRow(int s, const IndexedVector<int>& position, double* g, double* rhs, double* u) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    AccumulateRowAvx2(s, position, g, rhs, u);
    return;
  }
#endif
  AccumulateRowPortable(s, position, g, rhs, u);
}

// Held entries drop out of the system: zero rows and columns, unit
// diagonal. Returns the largest gradient entry of the entries that move.
double SchurLm::DropHeldEntries(int s, double* diag, double* rhs, const double* g) {
  const int rb = rowStart_[s], re = rowStart_[s + 1];
  const unsigned char held = p_.heldEntries[freeCameras_[s]];
  double gmax = 0.0;
  for (int x = 0; x < kC; ++x) {
    if (held & (1u << x)) {
      rhs[x] = 0.0;
      for (int b = rb; b < re; ++b) {
        double* blk = Block(b);
        for (int y = 0; y < kC; ++y) blk[kC * x + y] = 0.0;
        if (rowCol_[b] == s) {
          for (int y = 0; y < kC; ++y) blk[kC * y + x] = 0.0;
        }
      }
      diag[kC * x + x] = 1.0;
    } else {
      gmax = std::max(gmax, std::fabs(g[x]));
    }
  }
  // Columns of held entries of later cameras in this row.
  for (int b = rb; b < re; ++b) {
    const int t = rowCol_[b];
    if (t == s) continue;
    const unsigned char heldT = p_.heldEntries[freeCameras_[t]];
    double* blk = Block(b);
    for (int y = 0; y < kC; ++y) {
      if (heldT & (1u << y)) {
        for (int x = 0; x < kC; ++x) blk[kC * x + y] = 0.0;
      }
    }
  }
  return gmax;
}

// The inverse of the diagonal block preconditions the iterative solve.
bool SchurLm::InvertDiagonal(int s, const double* diag) {
  double factor[kBlock];
  std::copy(diag, diag + kBlock, factor);
  if (!Cholesky(factor, kC)) return false;
  double* inverse = &diagonalInverse_[size_t(s) * kBlock];
  for (int x = 0; x < kC; ++x) {
    double unit[kC] = {};
    unit[x] = 1.0;
    CholeskySolve(factor, kC, unit);
    for (int y = 0; y < kC; ++y) inverse[kC * y + x] = unit[y];
  }
  return true;
}

// The lower blocks mirror the upper ones.
void SchurLm::MirrorLowerBlocks() {
  const int nc = int(freeCameras_.size());
  pool_->For(nc, 8, [&](int begin, int end) {
    for (int s = begin; s < end; ++s) {
      for (int b = rowStart_[s]; b < rowStart_[s + 1]; ++b) {
        const int t = rowCol_[b];
        if (t > s) break;
        double* blk = Block(b);
        if (t == s) {
          for (int x = 0; x < kC; ++x) {
            for (int y = 0; y < x; ++y) blk[kC * x + y] = blk[kC * y + x];
          }
          continue;
        }
        const auto first = rowCol_.begin() + rowStart_[t];
        const auto last = rowCol_.begin() + rowStart_[t + 1];
        const double* src = Block(int(std::lower_bound(first, last, s) - rowCol_.begin()));
        for (int x = 0; x < kC; ++x) {
          for (int y = 0; y < kC; ++y) blk[kC * x + y] = src[kC * y + x];
        }
      }
    }
  });
}

// dc from the reduced system; held entries stay exactly where they are.
bool SchurLm::SolveCameras() {
  const int nc = int(freeCameras_.size());
  if (nc == 0) return true;
  const bool solved = nc <= kDenseCameras ? SolveReducedDense() : SolveReducedIterative();
  if (!solved) return false;
  for (int s = 0; s < nc; ++s) {
    const unsigned char held = p_.heldEntries[freeCameras_[s]];
    for (int x = 0; x < kC; ++x) {
      if (held & (1u << x)) CameraStep(s)[x] = 0.0;
    }
  }
  return true;
}

// Points: dp = -V^-1 sum Jp^T (r + Jc dc).
void SchurLm::SolvePoints() {
  pool_->For(p_.pointCount, kPointChunk, [&](int begin, int end) {
    for (int j = begin; j < end; ++j) {
      double* d = PointStep(j);
      if (!p_.pointFree[j]) {
        d[0] = d[1] = d[2] = 0.0;
        continue;
      }
      double w[3] = {};
      for (int k : PointObservations(j)) {
        double e[2] = {Residual(k)[0], Residual(k)[1]};
        const int s = SlotOf(k);
        if (s >= 0) {
          const double* jc = CameraJacobian(k);
          const double* x = CameraStep(s);
          for (int c = 0; c < kC; ++c) {
            e[0] += jc[c] * x[c];
            e[1] += jc[kC + c] * x[c];
          }
        }
        const double* jp = PointJacobian(k);
        for (int a = 0; a < 3; ++a) w[a] -= jp[a] * e[0] + jp[3 + a] * e[1];
      }
      const double* f = PointFactor(j);
      const double l[9] = {f[0], 0, 0, f[1], f[2], 0, f[3], f[4], f[5]};
      CholeskySolve(l, 3, w);
      std::copy(w, w + 3, d);
    }
  });
}

// The dense reduced system as U^T U with U upper triangular, row by row:
// once row k is final, it is subtracted from every later row. Each entry
// takes its products in the order of k, exactly as a factorisation that
// sums row by row would, so neither the vector width nor the split of the
// later rows over threads changes a bit of the result.
bool SchurLm::FactorDense(double* a, int n) {
  const auto subtractScaled = ChosenKernels().subtractScaled;
  constexpr int kPanel = 8;
  for (int j0 = 0; j0 < n; j0 += kPanel) {
    const int j1 = std::min(n, j0 + kPanel);
    for (int j = j0; j < j1; ++j) {
      double* row = a + size_t(j) * n;
      for (int k = j0; k < j; ++k) {
        const double* done = a + size_t(k) * n;
        subtractScaled(row + j, done + j, done[j], n - j);
      }
      const double d = row[j];
      if (!(d > 0.0) || !std::isfinite(d)) return false;
      const double root = std::sqrt(d);
      row[j] = root;
      for (int c = j + 1; c < n; ++c) row[c] /= root;
    }
    auto update = [&](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        double* row = a + size_t(i) * n;
        for (int k = j0; k < j1; ++k) {
          const double* done = a + size_t(k) * n;
          subtractScaled(row + i, done + i, done[i], n - i);
        }
      }
    };
    const int rows = n - j1;
    // Small trailing parts are not worth waking the workers.
    if (size_t(rows) * size_t(rows) < 128 * 128) {
      update(j1, n);
    } else {
      pool_->For(rows, 16, [&](int begin, int end) { update(j1 + begin, j1 + end); });
    }
  }
  return true;
}

// Solves U^T U x = b in place with the factor of FactorDense.
void SchurLm::SolveDense(const double* u, int n, double* x) {
  for (int i = 0; i < n; ++i) {
    double s = x[i];
    for (int k = 0; k < i; ++k) s -= u[size_t(k) * n + i] * x[k];
    x[i] = s / u[size_t(i) * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = x[i];
    const double* row = u + size_t(i) * n;
    for (int k = i + 1; k < n; ++k) s -= row[k] * x[k];
    x[i] = s / row[i];
  }
}

bool SchurLm::SolveReducedDense() {
  const int nc = int(freeCameras_.size());
  const int n = nc * kC;
  std::vector<double> a(size_t(n) * n, 0.0);
  for (int s = 0; s < nc; ++s) {
    for (int b = rowStart_[s]; b < rowStart_[s + 1]; ++b) {
      const int t = rowCol_[b];
      if (t < s) continue;
      const double* blk = Block(b);
      for (int x = 0; x < kC; ++x) {
        std::copy(blk + kC * x, blk + kC * x + kC, &a[size_t(s * kC + x) * n + size_t(t) * kC]);
      }
    }
  }
  if (!FactorDense(a.data(), n)) return false;
  dc_ = rhs_;
  SolveDense(a.data(), n, dc_.data());
  return true;
}

bool SchurLm::SolveReducedIterative() {
  const int nc = int(freeCameras_.size());
  const size_t n = size_t(nc) * kC;
  std::vector<double> r = rhs_, z(n), d(n), q(n);
  const auto rowTimesVector = ChosenKernels().rowTimesVector;
  auto precondition = [&](const std::vector<double>& in, std::vector<double>& out) {
    for (int s = 0; s < nc; ++s) {
      const int self = 0;
      rowTimesVector(&diagonalInverse_[size_t(s) * kBlock], &self, 1, &in[size_t(s) * kC],
                     &out[size_t(s) * kC]);
    }
  };
  std::fill(dc_.begin(), dc_.end(), 0.0);
  const double bNorm = std::sqrt(Dot(r, r));
  if (bNorm == 0.0) return true;
  precondition(r, z);
  d = z;
  double rz = Dot(r, z), q0 = 0.0;
  for (int it = 0; it < kCgMaxIterations; ++it) {
    pool_->For(nc, 16, [&](int begin, int end) {
      for (int s = begin; s < end; ++s) {
        const int rb = rowStart_[s];
        rowTimesVector(Block(rb), &rowCol_[rb], rowStart_[s + 1] - rb, d.data(), &q[size_t(s) * kC]);
      }
    });
    const double dq = Dot(d, q);
    if (!(dq > 0.0)) return it > 0;
    const double alpha = rz / dq;
    for (size_t i = 0; i < n; ++i) {
      dc_[i] += alpha * d[i];
      r[i] -= alpha * q[i];
    }
    // Q(x) = x^T S x - 2 b^T x = -x . (b + r).
    double q1 = 0.0;
    for (size_t i = 0; i < n; ++i) q1 -= dc_[i] * (rhs_[i] + r[i]);
    if (q1 < 0.0 && (it + 1) * (q1 - q0) / q1 < kCgEta) break;
    q0 = q1;
    precondition(r, z);
    const double rzNext = Dot(r, z);
    const double beta = rzNext / rz;
    rz = rzNext;
    for (size_t i = 0; i < n; ++i) d[i] = z[i] + beta * d[i];
  }
  for (double v : dc_) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Decrease of the linear model: -(J dx) . (r + J dx / 2).
double SchurLm::ModelCostChange() const {
  const int nObs = p_.observationCount;
  IndexedVector<double> sums(chunkSums_.size(), 0.0);
  pool_->For(nObs, kObsChunk, [&](int begin, int end) {
    double sum = 0.0;
    for (int k = begin; k < end; ++k) {
      double e[2] = {0.0, 0.0};
      const int j = p_.observationPoint[k];
      if (p_.pointFree[j]) {
        const double* jp = PointJacobian(k);
        const double* y = PointStep(j);
        e[0] = jp[0] * y[0] + jp[1] * y[1] + jp[2] * y[2];
        e[1] = jp[3] * y[0] + jp[4] * y[1] + jp[5] * y[2];
      }
      const int s = SlotOf(k);
      if (s >= 0) {
        const double* jc = CameraJacobian(k);
        const double* x = CameraStep(s);
        for (int c = 0; c < kC; ++c) {
          e[0] += jc[c] * x[c];
          e[1] += jc[kC + c] * x[c];
        }
      }
      const double* r = Residual(k);
      sum -= e[0] * (r[0] + 0.5 * e[0]) + e[1] * (r[1] + 0.5 * e[1]);
    }
    sums[begin / kObsChunk] = sum;
  });
  double total = 0.0;
  for (double v : sums) total += v;
  return total;
}

LmSummary SchurLm::Solve(const LmProblem& problem, const LmOptions& options, WorkerPool& pool) {
  p_ = problem;
  pool_ = &pool;
  LmSummary summary;
  BuildStructure();
  const int nc = int(freeCameras_.size());

  double cost;
  if (!Evaluate(true, &cost)) return summary;
  summary.initialCost = summary.finalCost = cost;
  summary.usable = true;
  if (cost <= options.stopCost) return summary;

  savedCameras_.resize(size_t(nc) * kCameraBlockSize);
  double radius = kInitialRadius, decrease = 2.0;
  int invalidSteps = 0;
  while (summary.iterations < options.maxIterations) {
    const Step step = ComputeStep(radius);
    if (step == Step::kGradientConverged) break;
    ++summary.iterations;
    double modelChange = 0.0;
    if (step == Step::kValid) modelChange = ModelCostChange();
    if (step == Step::kInvalid || !(modelChange > 0.0)) {
      if (++invalidSteps >= kMaxInvalidSteps) {
        summary.usable = false;
        break;
      }
      radius /= decrease;
      decrease *= 2.0;
      if (radius < kMinRadius) break;
      continue;
    }
    invalidSteps = 0;

    double stepNorm = 0.0, xNorm = 0.0;
    for (int s = 0; s < nc; ++s) {
      const double* x = Camera(freeCameras_[s]);
      for (int e = 0; e < kC; ++e) {
        stepNorm += CameraStep(s)[e] * CameraStep(s)[e];
        xNorm += x[e] * x[e];
      }
    }
    for (int j = 0; j < p_.pointCount; ++j) {
      if (!p_.pointFree[j]) continue;
      for (int e = 0; e < 3; ++e) {
        stepNorm += PointStep(j)[e] * PointStep(j)[e];
        xNorm += Point(j)[e] * Point(j)[e];
      }
    }
    const double stepLimit = (std::sqrt(xNorm) + kParameterTolerance) * kParameterTolerance;
    if (std::sqrt(stepNorm) <= stepLimit) break;

    // Try x + dx in place, keeping x to put back if the step is rejected.
    savedPoints_.assign(p_.points, p_.points + size_t(p_.pointCount) * 3);
    for (int s = 0; s < nc; ++s) {
      const int i = freeCameras_[s];
      double* x = Camera(i);
      std::copy(x, x + kCameraBlockSize, &savedCameras_[size_t(s) * kCameraBlockSize]);
      for (int e = 0; e < kC; ++e) x[e] += CameraStep(s)[e];
      p_.cache[i].Update(x);
    }
    for (int j = 0; j < p_.pointCount; ++j) {
      if (!p_.pointFree[j]) continue;
      for (int e = 0; e < 3; ++e) Point(j)[e] += PointStep(j)[e];
    }
    double candidate = 0.0;
    const bool evaluated = Evaluate(false, &candidate);
    const double change = cost - candidate;
    const double rho = evaluated ? change / modelChange : -1.0;
    if (rho > kMinRelativeDecrease) {
      double check;
      if (!Evaluate(true, &check)) {
        summary.usable = false;
        break;
      }
      cost = candidate;
      const double shrink = std::max(1.0 / 3.0, 1.0 - std::pow(2.0 * rho - 1.0, 3));
      radius = std::min(kMaxRadius, radius / shrink);
      decrease = 2.0;
    } else {
      for (int s = 0; s < nc; ++s) {
        const int i = freeCameras_[s];
        double* x = Camera(i);
        std::copy(&savedCameras_[size_t(s) * kCameraBlockSize],
                  &savedCameras_[size_t(s) * kCameraBlockSize] + kCameraBlockSize, x);
        p_.cache[i].Update(x);
      }
      std::copy(savedPoints_.begin(), savedPoints_.end(), p_.points);
      radius /= decrease;
      decrease *= 2.0;
    }
    summary.finalCost = cost;
    if (evaluated && std::fabs(change) <= kFunctionTolerance * cost) break;
    if (radius < kMinRadius || cost <= options.stopCost) break;
  }
  summary.finalCost = cost;
  return summary;
}

}  // namespace torvel
