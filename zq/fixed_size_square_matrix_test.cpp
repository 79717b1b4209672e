/*
 * Checks the matrix's storage order, its index reports, the comma initialiser and the products.
 * Products are compared exactly with full_product, a plain triple loop that knows no shortcuts.
 * The death tests match the stringised text of each check, so even a changed space inside a
 * checked expression in the header makes them fail.
 */
#include "zq/fixed_size_square_matrix.h"

#include <gtest/gtest.h>

#include <random>

#include "zq/contract_test_support.h"

namespace {

using M4 = zq::fixed_size_square_matrix<4, double>;

// Draws all 16 values in either case and then overwrites the last row, which must be exactly (0,
// 0, 0, 1) for is_affine to hold.
M4 random_matrix(std::mt19937& rng, bool affine) {
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  M4 m;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) m(i, j) = u(rng);
  if (affine) {
    m(3, 0) = m(3, 1) = m(3, 2) = 0.0;
    m(3, 3) = 1.0;
  }
  return m;
}

// Adds the terms in the order k = 0 to 3, as the library's products do, so that rounding agrees
// and the tests can ask for equality.
M4 full_product(const M4& a, const M4& b) {
  M4 r;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      for (std::size_t k = 0; k < 4; ++k) r(i, j) += a(i, k) * b(k, j);
  return r;
}

TEST(FixedSizeSquareMatrix, StorageIsColumnByColumn) {
  // The index is i + 4 * j: 3 + 12 = 15, 1 + 8 = 9 and 2 + 0 = 2.
  EXPECT_EQ(M4::array_index(3, 3), 15u);
  EXPECT_EQ(M4::array_index(1, 2), 9u);
  EXPECT_EQ(M4::array_index(2, 0), 2u);
  const M4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  EXPECT_EQ(m(0, 1), 2.0);
  EXPECT_EQ(m(1, 0), 5.0);
  EXPECT_EQ(m.data()[1], 5.0);  // storage index 1 is (1, 0)
  EXPECT_EQ(m.transposed()(0, 1), 5.0);
  EXPECT_EQ(M4(), 0.0 * m);
  EXPECT_TRUE(M4::identity().is_affine());
  EXPECT_FALSE(M4().is_affine());
}

TEST(FixedSizeSquareMatrix, ScalarAndSum) {
  M4 a = M4::identity();
  a(0, 3) = 2.0;
  const M4 b = 2.0 * a + a;
  EXPECT_EQ(b(0, 0), 3.0);
  EXPECT_EQ(b(0, 3), 6.0);
  EXPECT_EQ(b(1, 0), 0.0);
}

// Element access tests both indices together and reports "Good index" first; the separate row and
// column reports appear only when array_index is called directly.
TEST(FixedSizeSquareMatrixDeathTest, BadIndicesReportTheirCheck) {
  M4 m;
  EXPECT_DEATH(m(4, 0) = 1.0,
               zq_test::contract_report("fixed_size_square_matrix.h",
                                        "Precondition", "Good index",
                                        "good_index(i,j)"));
  EXPECT_DEATH(M4::array_index(4, 0),
               zq_test::contract_report("fixed_size_square_matrix.h",
                                        "Precondition", "Good row index",
                                        "i < N_ROW"));
  EXPECT_DEATH(M4::array_index(0, 4),
               zq_test::contract_report("fixed_size_square_matrix.h",
                                        "Precondition", "Good column index",
                                        "j < N_COL"));
}

TEST(ManifestArray2dInitializer, WritesRowByRowOrFillsWithOneValue) {
  M4 m = M4::identity();
  // A lone value leaves the initialiser at (0, 0), which its closing check accepts as a fill.
  m = 0.0;
  EXPECT_EQ(m, M4());
  m = 7.0;
  EXPECT_EQ(m(3, 2), 7.0);
  m = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16;
  EXPECT_EQ(m, M4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
  EXPECT_EQ(m(0, 3), 4.0);
  EXPECT_EQ(m(3, 0), 13.0);
}

TEST(ManifestArray2dInitializerDeathTest, WrongCountsFail) {
  M4 m;
  // The extra parentheses keep the commas from splitting the macro's arguments. The fifth value
  // lands at (1, 0), so the check at the end of the statement fails.
  EXPECT_DEATH((m = 1, 2, 3, 4, 5),
               zq_test::contract_report("fixed_size_square_matrix.h",
                                        "Precondition", "Matching sizes",
                                        "(i_ == 0 && j_ == 0) || (i_ == "
                                        "row_count_-1 && j_ == col_count_-1)"));
  // The sixteenth value reaches (3, 3); the seventeenth fails before anything is written outside
  // the matrix.
  EXPECT_DEATH((m = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17),
               zq_test::contract_report(
                   "fixed_size_square_matrix.h", "Precondition", "Good index",
                   "i_ < row_count_-1 || j_ < col_count_-1"));
}

TEST(MatrixProduct, AffineShortcutsEqualTheFullProduct) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    for (int kinds = 0; kinds < 4; ++kinds) {
      // Bit 0 makes the left factor affine and bit 1 the right one, so the four rounds take each
      // branch of operator*.
      const bool a1 = kinds & 1, a2 = kinds & 2;
      const M4 m1 = random_matrix(rng, a1), m2 = random_matrix(rng, a2);
      const M4 p = m1 * m2;
      EXPECT_EQ(p, full_product(m1, m2)) << "kinds " << kinds;
      if (a1 && a2) {
        EXPECT_EQ(p(3, 0), 0.0);
        EXPECT_EQ(p(3, 1), 0.0);
        EXPECT_EQ(p(3, 2), 0.0);
        EXPECT_EQ(p(3, 3), 1.0);
      }
    }
    // Calls the mixed products directly, without the choice made by operator*.
    const M4 g = random_matrix(rng, false), f = random_matrix(rng, true);
    EXPECT_EQ(zq::general4x4_mult_affine4x4(g, f), full_product(g, f));
    EXPECT_EQ(zq::affine4x4_mult_general4x4(f, g), full_product(f, g));
  }
}

TEST(MatrixProductDeathTest, ShortcutsRequireAffineFactors) {
  // The zero matrix is not affine, because its last element is 0 and not 1.
  const M4 g;
  const M4 f = M4::identity();
  const auto report = [](const char* d, const char* e) {
    return zq_test::contract_report("fixed_size_square_matrix.h",
                                    "Precondition", d, e);
  };
  EXPECT_DEATH(zq::general4x4_mult_affine4x4(f, g),
               report("m2 affine", "m2.is_affine()"));
  EXPECT_DEATH(zq::affine4x4_mult_general4x4(g, f),
               report("m1 affine", "m1.is_affine()"));
  EXPECT_DEATH(zq::affine4x4_mult_affine4x4(g, f),
               report("m1 affine", "m1.is_affine()"));
  EXPECT_DEATH(zq::affine4x4_mult_affine4x4(f, g),
               report("m2 affine", "m2.is_affine()"));
}

}  // namespace
