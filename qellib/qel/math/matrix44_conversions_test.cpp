/*
 * Checks that a column-stored matrix keeps its elements when it becomes row-major, and that
 * Matrix44d compares exactly and converts to float.
 */
#include <qel/math/matrix44_conversions.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Stores its 16 values column by column, as the registration's matrices do.
struct ColumnStored {
  double a[16] = {};
  // Element (0, 3) lies at a[12], the place where row-major storage keeps (3, 0); a plain copy
  // would therefore read as the transpose.
  double& at(int row, int col) { return a[row + 4 * col]; }
  const double* data() const { return a; }
};

TEST(ToRowMajorMatrix, KeepsTheMatrixNotItsStorage) {
  ColumnStored m;
  for (int i = 0; i < 4; ++i) m.at(i, i) = 1.0;
  m.at(0, 3) = 1.0;
  m.at(1, 3) = 2.0;
  m.at(2, 3) = 3.0;
  m.at(2, 0) = 7.0;
  const qel::Matrix44d r = qel::to_row_major_matrix(m);
  EXPECT_EQ(r(0, 3), 1.0);
  EXPECT_EQ(r(1, 3), 2.0);
  EXPECT_EQ(r(2, 3), 3.0);
  EXPECT_EQ(r(3, 3), 1.0);
  EXPECT_EQ(r(2, 0), 7.0);
  EXPECT_EQ(r(0, 2), 0.0);
}

TEST(Matrix44d, ComparesExactlyWithMinusZeroEqualToZero) {
  qel::Matrix44d a = qel::identity_matrix(), b = qel::identity_matrix();
  a(0, 1) = -0.0;
  EXPECT_FALSE(a != b);
  // The comparison has no tolerance, so even this tiny difference counts.
  b(0, 1) = 1e-300;
  EXPECT_TRUE(a != b);
  // NaN is unequal to everything, itself included.
  b(0, 1) = std::nan("");
  EXPECT_TRUE(a != b);
}

TEST(Matrix44d, IdentityIsFreshAndConvertsToFloat) {
  qel::Matrix44d m = qel::identity_matrix();
  m(1, 2) = 5.0;
  EXPECT_EQ(qel::identity_matrix(), qel::Matrix44d());
  const qel::Matrix44f f(m);
  EXPECT_EQ(f(1, 2), 5.0f);
  EXPECT_EQ(f(3, 3), 1.0f);
  m.Transpose();
  EXPECT_EQ(m(2, 1), 5.0);
}

}  // namespace
