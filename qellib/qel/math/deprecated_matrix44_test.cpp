/*
 * Pins down the conventions of the 4x4 and 3x3 float matrices: row-major elements, column
 * translations, points divided by w, and index checks that end the process. Several tests start
 * from counting(), whose element (r, c) is 4r + c + 1, so the expected numbers can be worked out
 * by hand.
 */
#include <qel/math/deprecated_matrix44.h>

#include <gtest/gtest.h>

namespace {

using qel::Matrix33f;
using qel::Matrix44f;
using qel::Point3f;

Matrix44f counting() {
  float v[16];
  for (int i = 0; i < 16; ++i) v[i] = float(i + 1);
  return Matrix44f(v);
}

TEST(Matrix44, IsRowMajorAndMultipliesWithThisOnTheLeft) {
  Matrix44f a = counting();
  EXPECT_EQ(a(0, 1), 2);
  EXPECT_EQ(a(1, 0), 5);
  Matrix44f shift;  // identity with a translation column
  shift(0, 3) = 10;
  Matrix44f p = shift * a;  // adds 10 x row 3 to row 0
  EXPECT_EQ(p(0, 0), 1 + 10 * 13);
  EXPECT_EQ(p(1, 1), 6);
  Matrix44f q = a * shift;  // adds 10 x column 0 to column 3
  EXPECT_EQ(q(0, 3), 4 + 10 * 1);
  EXPECT_EQ(q(2, 3), 12 + 10 * 9);
  EXPECT_EQ(a * Matrix44f::Identity(), a);
}

TEST(Matrix44, ScalesTransposesAndExtractsRows) {
  Matrix44f a = counting();
  EXPECT_EQ((a * 2.0f)(3, 3), 32);
  Matrix44f t = a.transposed();
  EXPECT_EQ(t(0, 1), 5);
  EXPECT_EQ(t(3, 0), 4);
  EXPECT_EQ(t.transposed(), a);
  a.Transpose();
  EXPECT_EQ(a, t);
  EXPECT_EQ(counting().GetRow3(2), Point3f(9, 10, 11));
}

TEST(Matrix44, TransformsPointsWithDivisionUnlessTheLastRowGivesZero) {
  Matrix44f m;
  m(0, 3) = 1;
  m(3, 3) = 2;  // w = 2
  // The sums are (3 + 1, 4, 6), each then divided by w = 2.
  EXPECT_EQ(m * Point3f(3, 4, 6), Point3f(2, 2, 3));
  Matrix44f flat;
  flat(3, 3) = 0;  // last row 0 0 0 0
  flat(0, 0) = 5;
  // Here w comes out as 0, so the sums (5 * 1, 2, 3) are expected undivided.
  EXPECT_EQ(flat * Point3f(1, 2, 3), Point3f(5, 2, 3));
}

TEST(Matrix33, TakesOutRowAndColumnK) {
  Matrix44f a = counting();
  Matrix33f upper(a, 3);
  EXPECT_EQ(upper(0, 0), 1);
  EXPECT_EQ(upper(2, 2), 11);
  Matrix33f minor(a, 1);
  // Without row 1 and column 1, the values left are those of rows 0, 2, 3 in columns 0, 2, 3.
  const float expected[9] = {1, 3, 4, 9, 11, 12, 13, 15, 16};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(minor.data()[i], expected[i]) << i;
}

TEST(Matrix44DeathTest, IndexChecksNameTheCheckAndTheHeader) {
  Matrix44f a;
  EXPECT_DEATH(a.ElementAt(4, 0), "row >= 0 && row < 4, file qellib/qel/math/deprecated_matrix44");
  EXPECT_DEATH(a.ElementAt(0, -1), "col >= 0 && col < 4");
  EXPECT_DEATH(a.GetRow3(4), "i>=0 && i<4");
  EXPECT_DEATH(Matrix33f(a, 4), "i >= 0 && i < 4");
  Point3f p(1, 2, 3);
  EXPECT_DEATH(p[3], "i>=0 && i<3");
  EXPECT_DEATH(p[-1], "i>=0 && i<3");
}

}  // namespace
