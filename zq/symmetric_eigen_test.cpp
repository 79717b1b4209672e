/*
 * Checks the decomposition on a diagonal matrix, on random symmetric ones and on one filled only
 * above the diagonal. The random cases are judged by the defining properties, A v = d v and
 * orthonormal columns, rather than by stored results. The death test covers the missing flag.
 */
#include "zq/symmetric_eigen.h"

#include <gtest/gtest.h>

#include <random>

#include "zq/contract_test_support.h"

namespace {

using M4 = zq::fixed_size_square_matrix<4, double>;
using A4 = zq::fixed_size_array<4, double>;

TEST(SymmetricEigen, DiagonalMatrixEndsAtOnce) {
  const M4 a(1, 0, 0, 0, 0, 4, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3);
  A4 d;
  M4 v;
  bool ok = false;
  zq::symmetric_eigen_in(a, d, v, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d, A4(1, 4, 2, 3));
  EXPECT_EQ(v, M4::identity());

  zq::symmetric_sorted_eigen_in(a, d, v, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d, A4(4, 3, 2, 1));
  // Columns follow their values: 4 stood at index 1, so the first column is the unit vector with
  // its 1 in row 1.
  EXPECT_EQ(v, M4(0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0));
}

TEST(SymmetricEigen, RandomSymmetricMatrices) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  for (int round = 0; round < 50; ++round) {
    M4 a;
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t j = i; j < 4; ++j) a(i, j) = a(j, i) = u(rng);
    // One round starts with a zero element, which must be passed over without a rotation.
    if (round == 0) a(0, 1) = a(1, 0) = 0.0;
    A4 d;
    M4 v;
    bool ok = false;
    zq::symmetric_sorted_eigen_in(a, d, v, &ok);
    ASSERT_TRUE(ok);
    for (std::size_t k = 0; k + 1 < 4; ++k) EXPECT_GE(d[k], d[k + 1]);
    const M4 av = a * v;
    const M4 vtv = v.transposed() * v;
    for (std::size_t i = 0; i < 4; ++i)
      for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(av(i, k), d[k] * v(i, k), 1e-12);
        EXPECT_NEAR(vtv(i, k), i == k ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(SymmetricEigen, ReadsOnlyTheUpperTriangle) {
  // The 1 at (0, 1) has no mirror at (1, 0). Read as symmetric, the leading block has eigenvalues
  // 2 + 1 and 2 - 1; taken as it stands, it would have 2 twice.
  const M4 upper(2, 1, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  A4 d;
  M4 v;
  bool ok = false;
  zq::symmetric_sorted_eigen_in(upper, d, v, &ok);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(d[0], 3.0, 1e-14);
  EXPECT_NEAR(d[1], 1.0, 1e-14);
  EXPECT_NEAR(d[3], 1.0, 1e-14);
}

TEST(SymmetricEigenDeathTest, NeedsAnOkFlag) {
  const M4 a = M4::identity();
  A4 d;
  M4 v;
  const auto report = zq_test::contract_report(
      "symmetric_eigen.h", "Precondition", "OK exists", "ok != 0");
  EXPECT_DEATH(zq::symmetric_eigen_in(a, d, v, nullptr), report);
  EXPECT_DEATH(zq::symmetric_sorted_eigen_in(a, d, v, nullptr), report);
}

}  // namespace
