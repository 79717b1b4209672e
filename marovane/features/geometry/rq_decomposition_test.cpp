/*
 * Tests the RQ split by its defining properties instead of fixed factors, because the signs in r
 * and q are not unique. Camera blocks are built as calibration times rotation and passed to
 * ExpectValidSplit, which multiplies the factors back together.
 */
#include "marovane/features/geometry/rq_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>

#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/rotation_helpers.h"

using namespace marovane;

namespace {

double Determinant3x3(const double* a) {
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// Checks m = r q, r upper triangular, q orthogonal.
void ExpectValidSplit(const double* m) {
  double r[9], q[9];
  ASSERT_EQ(RqDecomposition3x3(m, r, q), 1);
  // Exact zeros can be asked for because the split writes 0.0 below the diagonal instead of
  // copying a computed value.
  EXPECT_EQ(r[3], 0.0);
  EXPECT_EQ(r[6], 0.0);
  EXPECT_EQ(r[7], 0.0);
  double product[9], qqt[9], qt[9];
  MatrixMultiply3x3(r, q, product);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) qt[j * 3 + i] = q[i * 3 + j];
  MatrixMultiply3x3(q, qt, qqt);
  for (int e = 0; e < 9; ++e) {
    EXPECT_NEAR(product[e], m[e], 1e-9 * (1 + std::fabs(m[e]))) << e;
    EXPECT_NEAR(qqt[e], e % 4 == 0 ? 1.0 : 0.0, 1e-12) << e;
  }
  // Both signs pass, since q may contain a reflection.
  EXPECT_NEAR(std::fabs(Determinant3x3(q)), 1.0, 1e-12);
}

TEST(RqDecomposition, SplitsCameraBlocks) {
  const double k[9] = {1000, 2, 10, 0, 990, -20, 0, 0, 1};
  const double rotations[][3] = {{0.1, -0.3, 0.2}, {0, 0, 0}, {0, 0, 0.7}, {3.0, 0.1, -0.2}};
  for (const auto& w : rotations) {
    double rot[9], m[9];
    AxisAngleToRotation(w, rot);
    MatrixMultiply3x3(k, rot, m);
    ExpectValidSplit(m);
  }
  // A negative scale, as a DLT camera may come out.
  double rot[9], m[9];
  const double w[3] = {0.4, 0.2, -0.1};
  AxisAngleToRotation(w, rot);
  MatrixMultiply3x3(k, rot, m);
  // Negating a 3x3 matrix flips the sign of its determinant, so det(r) and det(q) now have
  // opposite signs.
  for (double& v : m) v = -v;
  ExpectValidSplit(m);
}

TEST(RqDecomposition, UpperTriangularInputNeedsNoRotation) {
  const double m[9] = {800, 0, 5, 0, 800, 7, 0, 0, 1};
  double r[9], q[9];
  ASSERT_EQ(RqDecomposition3x3(m, r, q), 1);
  for (int e = 0; e < 9; ++e) {
    // Only magnitudes are compared: negating a column of r and the matching row of q leaves the
    // product unchanged.
    EXPECT_NEAR(std::fabs(q[e]), e % 4 == 0 ? 1.0 : 0.0, 1e-12);
    EXPECT_NEAR(std::fabs(r[e]), std::fabs(m[e]), 1e-9);
  }
}

}  // namespace
