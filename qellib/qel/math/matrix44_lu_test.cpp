/*
 * Checks determinants, inverses and linear solves on small matrices whose results can be worked
 * out by hand. all_finite() detects the infinities and NaNs that a singular input leaves in its
 * inverse.
 */
#include <qel/math/matrix44_lu.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using qel::Matrix44f;

// Expects sixteen values, row by row; the constructor receives only a pointer and cannot check the
// length.
Matrix44f rows(std::initializer_list<float> v) { return Matrix44f(v.begin()); }

// A similarity: scale 2, a rotation about z by 30 degrees, a translation.
Matrix44f similarity() {
  const float c = std::cos(0.5236f), s = std::sin(0.5236f);
  // The 3x3 part is 2R, so the determinant is 2^3 = 8. The inverse of that part is R^T / 2, which
  // is the transpose of 2R divided by 4.
  return rows({2 * c, -2 * s, 0, 1, 2 * s, 2 * c, 0, -2, 0, 0, 2, 3, 0, 0, 0, 1});
}

bool all_finite(const Matrix44f& m) {
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(m.data()[i])) return false;
  return true;
}

TEST(Matrix44Determinant, Cases) {
  struct Case {
    const char* name;
    Matrix44f m;
    float det;
  } cases[] = {
      {"identity", Matrix44f(), 1.0f},
      {"diagonal", rows({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}), 24.0f},
      {"zero row", rows({1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 0, 0, 1}), 0.0f},
      {"one swap", rows({0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), -1.0f},
      {"similarity", similarity(), 8.0f},
      {"general", rows({4, 3, 2, 1, 3, 4, 3, 2, 2, 3, 4, 3, 1, 2, 3, 4}), 20.0f},
  };
  // The tolerance is relative, about 0.002 for the determinant 20; the added 1e-6 leaves some room
  // where 0 is expected.
  for (const Case& c : cases)
    EXPECT_NEAR(qel::matrix44_determinant(c.m), c.det, 1e-4f * std::fabs(c.det) + 1e-6f)
        << c.name;
}

TEST(Matrix44Inverse, TimesTheMatrixIsTheIdentity) {
  // The third matrix has 0 at (0, 0), so it cannot be decomposed without exchanging rows.
  for (const Matrix44f& m :
       {similarity(), rows({4, 3, 2, 1, 3, 4, 3, 2, 2, 3, 4, 3, 1, 2, 3, 4}),
        rows({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 2})}) {
    const Matrix44f p = qel::matrix44_inverse(m) * m;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(p(i, j), i == j ? 1.0f : 0.0f, 1e-5f);
  }
}

TEST(Matrix44Inverse, SimilarityWithScaleTwoHasScaleOneHalf) {
  const Matrix44f m = similarity();
  const Matrix44f inv = qel::matrix44_inverse(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(inv(i, j), m(j, i) / 4.0f, 1e-6f);
  EXPECT_NEAR(qel::matrix44_determinant(inv), 1.0f / 8.0f, 1e-6f);
}

// The first matrix is refused for its zero row and solved in the cleared form. In the second, row
// 1 is twice row 0, so elimination leaves 2 - 0.5 * 4 = 0 and column 1 has no non-zero pivot.
TEST(Matrix44Inverse, SingularMatricesGiveNonFiniteValues) {
  EXPECT_FALSE(all_finite(
      qel::matrix44_inverse(rows({1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8, 1, 0, 0, 1}))));
  // Rank 3 without a zero row: the zero pivot divides.
  EXPECT_FALSE(all_finite(
      qel::matrix44_inverse(rows({1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}))));
}

TEST(LuDecompose, SolvesAndRefusesZeroRows) {
  qel::Matrix44fLU lu;
  const Matrix44f m = rows({4, 3, 2, 1, 3, 4, 3, 2, 2, 3, 4, 3, 1, 2, 3, 4});
  ASSERT_TRUE(qel::lu_decompose(m, lu));
  // b = m (1, -1, 2, 0).
  float b[4] = {5, 5, 7, 5};
  // Row 0 of the product is 4 * 1 - 3 * 1 + 2 * 2 = 5, the first entry of b, which the solution
  // then overwrites.
  qel::lu_back_substitute(lu, b);
  const float x[4] = {1, -1, 2, 0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b[i], x[i], 1e-5f);
  // Leading zeros of the right-hand side skip their part of the sums.
  float e[4] = {0, 0, 0, 1};
  qel::lu_back_substitute(lu, e);
  const Matrix44f inv = qel::matrix44_inverse(m);
  // The solution for the last unit vector is column 3 of the inverse.
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(e[i], inv(i, 3));
  EXPECT_FALSE(qel::lu_decompose(rows({1, 1, 1, 1, 1, 2, 3, 4, 0, 0, 0, 0, 1, 0, 0, 1}), lu));
}

}  // namespace
