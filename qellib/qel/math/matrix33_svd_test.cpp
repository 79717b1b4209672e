/*
 * Checks svd3 by multiplying its factors back together, and pythag and inverse_by_svd against
 * results known in advance. The random matrices come from a generator with a fixed seed, so a
 * failure can be repeated with the same standard library.
 */
#include <qel/math/matrix33_svd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using qel::Matrix33f;

// The list has to hold nine values in row order: only its start pointer reaches the constructor,
// which cannot see the length.
Matrix33f rows(std::initializer_list<float> v) { return Matrix33f(v.begin()); }

Matrix33f transposed(const Matrix33f& m) {
  Matrix33f t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t(i, j) = m(j, i);
  return t;
}

void expect_near(const Matrix33f& a, const Matrix33f& b, float tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << i << "," << j;
}

TEST(Svd3, ReconstructsTheMatrixWithEverySortKind) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<Matrix33f> cases = {
      rows({1, 0, 0, 0, 1, 0, 0, 0, 1}), rows({0, 0, 0, 0, 0, 0, 0, 0, 0}),
      rows({1, 2, 3, 2, 4, 6, 1, 1, 1}),  // rank 2
      rows({0, 0, 3, 0, -2, 0, 1, 0, 0})};
  for (int r = 0; r < 20; ++r) {
    float v[9];
    for (float& x : v) x = u(rng);
    cases.push_back(Matrix33f(v));
  }
  for (int sort : {qel::kSvdUnsorted, qel::kSvdIncreasing, qel::kSvdDecreasing}) {
    for (const Matrix33f& a : cases) {
      // svd3 replaces its input by U, so it gets a copy and a stays available for the comparison.
      Matrix33f uu = a, vv;
      float w[3];
      ASSERT_TRUE(qel::svd3(uu, w, vv, sort, 30));
      for (float x : w) EXPECT_GE(x, 0.0f);
      if (sort == qel::kSvdIncreasing) {
        EXPECT_TRUE(w[0] <= w[1] && w[1] <= w[2]);
      }
      if (sort == qel::kSvdDecreasing) {
        EXPECT_TRUE(w[0] >= w[1] && w[1] >= w[2]);
      }
      const Matrix33f back =
          qel::matrix33_product(qel::matrix33_scale_columns(uu, w), transposed(vv));
      expect_near(back, a, 2e-5f);
      // Matrix33f() is the identity here, so this requires the columns of V to be orthonormal.
      expect_near(qel::matrix33_product(transposed(vv), vv), Matrix33f(), 2e-5f);
    }
  }
}

TEST(Svd3, SortKeepsColumnsWithTheirValues) {
  // diag(1, 3, 2): decreasing order puts column 1 first.
  Matrix33f a = rows({1, 0, 0, 0, 3, 0, 0, 0, 2}), v;
  float w[3];
  ASSERT_TRUE(qel::svd3(a, w, v, qel::kSvdDecreasing, 30));
  EXPECT_FLOAT_EQ(w[0], 3.0f);
  EXPECT_FLOAT_EQ(w[1], 2.0f);
  EXPECT_FLOAT_EQ(w[2], 1.0f);
  // The value 3 belongs to axis 1, so column 0 of both factors has to lie along that axis. Only
  // magnitudes are compared, because a column of U and its partner in V may change sign together.
  EXPECT_FLOAT_EQ(std::fabs(a(1, 0)), 1.0f);
  EXPECT_FLOAT_EQ(std::fabs(v(1, 0)), 1.0f);
}

TEST(Svd3, ReportsWhenTheSweepsRunOut) {
  Matrix33f a = rows({1, 2, 3, 4, 5, 6, 7, 8, 10}), v;
  float w[3];
  // With a limit of 1, svd3 tests for convergence once and gives up before its first sweep.
  EXPECT_FALSE(qel::svd3(a, w, v, qel::kSvdUnsorted, 1));
}

TEST(Pythag, NoOverflowAndZero) {
  EXPECT_FLOAT_EQ(qel::pythag(3.0f, 4.0f), 5.0f);
  EXPECT_FLOAT_EQ(qel::pythag(-4.0f, 3.0f), 5.0f);
  EXPECT_EQ(qel::pythag(0.0f, 0.0f), 0.0f);
  // The squares would be near 1e61, far beyond the float maximum of about 3.4e38.
  EXPECT_FLOAT_EQ(qel::pythag(3e30f, 4e30f), 5e30f);
}

TEST(InverseBySvd, RotationGivesItsTranspose) {
  const float c = std::cos(0.7f), s = std::sin(0.7f);
  // A rotation about the axis (1, 1, 0) / sqrt(2) composed of two turns.
  const Matrix33f rz = rows({c, -s, 0, s, c, 0, 0, 0, 1});
  const Matrix33f rx = rows({1, 0, 0, 0, c, -s, 0, s, c});
  const Matrix33f r = qel::matrix33_product(rz, rx);
  expect_near(qel::inverse_by_svd(r), transposed(r), 1e-6f);
  const Matrix33f g = rows({2, 1, 0, 1, 3, 1, 0, 1, 4});
  expect_near(qel::matrix33_product(qel::inverse_by_svd(g), g), Matrix33f(), 1e-5f);
  // The zero singular value has the reciprocal infinity, which lands in element (2, 2); the other
  // elements meet 0 * infinity and become NaN.
  EXPECT_TRUE(std::isinf(qel::inverse_by_svd(rows({1, 0, 0, 0, 1, 0, 0, 0, 0}))(2, 2)));
}

}  // namespace
