/*
 * Checks the five-point solver against synthetic camera pairs whose essential matrix is known, and
 * its single steps against small hand-made input. TwoViewScene draws a motion and five points from
 * a seed, projects them into both views and keeps the true matrix. Epipolar and TraceConstraint
 * then measure whether a returned matrix obeys the equations, independently of the solver's own
 * polynomials. Further tests cover parallel callers, degenerate points, a singular elimination and
 * vector scaling.
 */
#include "marovane/features/estimators/five_point_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/random.h"

using namespace marovane;

namespace {

// A draw of 0 gives low and one of 32767 gives high. Each call advances the generator, so adding
// or reordering calls changes the scenes that follow.
double Uniform(double low, double high) {
  return low + (high - low) * platform::Rand15() / 32767.0;
}

// Two calibrated views of five points: the first camera at the origin, the
// second at X2 = R X + t, and the true E = [t]x R.
struct TwoViewScene {
  double points1[10], points2[10], e[9];

  explicit TwoViewScene(uint32_t seed) {
    platform::SeedRand15(seed);
    // Braced initialisers are evaluated left to right, so a seed fixes which draw goes to which
    // component.
    const double w[3] = {Uniform(-0.3, 0.3), Uniform(-0.3, 0.3), Uniform(-0.3, 0.3)};
    const double t[3] = {Uniform(-1, 1), Uniform(-0.3, 0.3), Uniform(-0.3, 0.3)};
    double r[9];
    Rodrigues(w, r);
    const double tx[9] = {0, -t[2], t[1], t[2], 0, -t[0], -t[1], t[0], 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        e[3 * i + j] = 0;
        for (int k = 0; k < 3; ++k) e[3 * i + j] += tx[3 * i + k] * r[3 * k + j];
      }
    for (int i = 0; i < 5; ++i) {
      // Depths of 4 to 8 and a rotation of at most about 0.52 rad keep the depth positive in the
      // second view too, so neither projection divides by zero.
      const double X[3] = {Uniform(-2, 2), Uniform(-2, 2), Uniform(4, 8)};
      double X2[3];
      for (int k = 0; k < 3; ++k) X2[k] = r[3 * k] * X[0] + r[3 * k + 1] * X[1] + r[3 * k + 2] * X[2] + t[k];
      points1[2 * i] = X[0] / X[2];
      points1[2 * i + 1] = X[1] / X[2];
      points2[2 * i] = X2[0] / X2[2];
      points2[2 * i + 1] = X2[1] / X2[2];
    }
  }

  // Rotation by the length of w about its direction: c I + (1 - c) k k^T + s [k]x. Needs a nonzero
  // w because it divides by theta. For an axis along z, r[1] is -s, r[3] is s and r[8] is 1.
  static void Rodrigues(const double* w, double* r) {
    const double theta = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    const double k[3] = {w[0] / theta, w[1] / theta, w[2] / theta};
    const double c = std::cos(theta), s = std::sin(theta), v = 1 - c;
    r[0] = c + k[0] * k[0] * v;
    r[1] = k[0] * k[1] * v - k[2] * s;
    r[2] = k[0] * k[2] * v + k[1] * s;
    r[3] = k[1] * k[0] * v + k[2] * s;
    r[4] = c + k[1] * k[1] * v;
    r[5] = k[1] * k[2] * v - k[0] * s;
    r[6] = k[2] * k[0] * v - k[1] * s;
    r[7] = k[2] * k[1] * v + k[0] * s;
    r[8] = c + k[2] * k[2] * v;
  }
};

// Evaluates p2^T E p1, with the second view on the left; swapping the points would test the
// transpose of E.
double Epipolar(const double* e, const double* p1, const double* p2) {
  const double a[3] = {p1[0], p1[1], 1}, b[3] = {p2[0], p2[1], 1};
  double sum = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) sum += b[i] * e[3 * i + j] * a[j];
  return sum;
}

// Largest entry of E E^T E - trace(E E^T) E / 2, zero for an essential matrix.
double TraceConstraint(const double* e) {
  double m[9], trace = 0, worst = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      m[3 * i + j] = 0;
      for (int k = 0; k < 3; ++k) m[3 * i + j] += e[3 * i + k] * e[3 * j + k];
    }
  trace = m[0] + m[4] + m[8];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // Starts from the trace term and adds E E^T E entry by entry, so v ends as the residual of
      // one of the nine equations.
      double v = -0.5 * trace * e[3 * i + j];
      for (int k = 0; k < 3; ++k) v += m[3 * i + k] * e[3 * k + j];
      worst = std::max(worst, std::fabs(v));
    }
  return worst;
}

TEST(FivePoint, RecoversSyntheticEssentialMatrix) {
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    TwoViewScene scene(seed);
    double solutions[9 * kFivePointMaxSolutions];
    const int count = SolveFivePoint(scene.points1, scene.points2, solutions);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, kFivePointMaxSolutions);
    double truth[9];
    std::copy(scene.e, scene.e + 9, truth);
    NormalizeVector(truth, 9);
    // Several matrices can fit five points. Each must satisfy the constraints, but only one has to
    // match the truth.
    double closest = 1e9;
    for (int k = 0; k < count; ++k) {
      const double* e = solutions + 9 * k;
      double norm = 0, plus = 0, minus = 0;
      for (int i = 0; i < 9; ++i) {
        norm += e[i] * e[i];
        // A solution's sign is arbitrary, so the largest entry error is taken against both the
        // truth and its negative.
        plus = std::max(plus, std::fabs(e[i] - truth[i]));
        minus = std::max(minus, std::fabs(e[i] + truth[i]));
      }
      EXPECT_NEAR(norm, 1.0, 1e-12);
      for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(Epipolar(e, scene.points1 + 2 * i, scene.points2 + 2 * i), 0.0, 1e-9);
      EXPECT_LT(TraceConstraint(e), 1e-8);
      closest = std::min(closest, std::min(plus, minus));
    }
    EXPECT_LT(closest, 1e-8);
  }
}

// The matching workers run the solver (SVD and eigen-decomposition through
// LAPACK) on several threads at once: every thread must get the answers of a
// lone caller.
TEST(FivePoint, ConcurrentCallersAgree) {
  constexpr int kScenes = 8;
  std::vector<TwoViewScene> scenes;
  for (int s = 0; s < kScenes; ++s) scenes.emplace_back(100 + s);
  std::vector<std::vector<double>> expected(kScenes, std::vector<double>(90));
  std::vector<int> counts(kScenes);
  for (int s = 0; s < kScenes; ++s)
    counts[s] = SolveFivePoint(scenes[s].points1, scenes[s].points2, expected[s].data());

  // One slot per thread, so the counters need no lock; they are read only after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      double solutions[90];
      for (int round = 0; round < 50; ++round) {
        // Threads start on different scenes and so solve different input side by side: in round 5,
        // thread 3 is back at scene 0.
        const int s = (round + t) % kScenes;
        const int count = SolveFivePoint(scenes[s].points1, scenes[s].points2, solutions);
        // The count is compared first, and then only the 9 * count values written, bit for bit.
        if (count != counts[s] ||
            !std::equal(solutions, solutions + 9 * count, expected[s].begin()))
          ++mismatches[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(FivePoint, DegenerateInputStaysInsideTheArrays) {
  const double same[10] = {0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2};
  const double zero[10] = {};
  // Sixteen extra entries after the 90 allowed ones hold 123.0, so a write past the tenth matrix
  // shows up.
  std::vector<double> solutions(9 * kFivePointMaxSolutions + 16, 123.0);
  for (const double* points : {same, zero}) {
    const int count = SolveFivePoint(points, points, solutions.data());
    EXPECT_GE(count, 0);
    EXPECT_LE(count, kFivePointMaxSolutions);
    for (size_t i = 9 * kFivePointMaxSolutions; i < solutions.size(); ++i)
      EXPECT_EQ(solutions[i], 123.0);
  }
}

TEST(FivePoint, EliminationRefusesASingularBlock) {
  double matrix[200] = {};
  // Nine pivots succeed and the tenth finds only zero, so the refusal comes at the last column.
  for (int i = 0; i < 9; ++i) matrix[i * 20 + i] = 1;  // row 9 left zero
  EXPECT_FALSE(FivePointGaussJordan(matrix));

  // A well-posed block comes back as the identity.
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 20; ++c) matrix[r * 20 + c] = (r == c ? 4.0 : 0.0) + 0.1 * ((r * 7 + c * 3) % 5);
  // Diagonal entries are at least 4 and the nine others in a row add up to at most 3.6, so the
  // block is diagonally dominant and surely invertible.
  ASSERT_TRUE(FivePointGaussJordan(matrix));
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) EXPECT_NEAR(matrix[r * 20 + c], r == c ? 1.0 : 0.0, 1e-14);
}

TEST(FivePoint, WarmUpAndNormalizeVector) {
  EXPECT_GE(FivePointWarmUp(), 1);
  double v[3] = {3, 0, 4}, zero[2] = {0, 0};
  EXPECT_EQ(NormalizeVector(v, 3), 3);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[2], 0.8);
  NormalizeVector(zero, 2);
  EXPECT_EQ(zero[0], 0.0);
}

}  // namespace
