/*
 * Checks the arithmetic between points and vectors on small whole numbers, where exact comparison
 * is valid, and then the index check. The death test covers both the plain array and a point, as
 * the point inherits its indexing and must give the same report from the same header.
 */
#include "zq/fixed_size_array.h"

#include <gtest/gtest.h>

#include "zq/contract_test_support.h"

namespace {

using V3 = zq::fixed_size_vector<3, double>;

TEST(FixedSizeArray, PointsAndVectors) {
  const zq::fixed_size_point<3, double> a(1, 2, 3), b(4, 6, 3);
  const zq::fixed_size_vector<3, double> d = b - a;
  EXPECT_EQ(d, V3(3, 4, 0));
  EXPECT_EQ(d.squared_length(), 25.0);
  EXPECT_EQ(zq::squared_distance(a, b), 25.0);
  EXPECT_EQ(a + d, b);
  EXPECT_EQ((2.0 * d)[1], 8.0);
  const zq::fixed_size_array<16, double> zeros;
  EXPECT_EQ(zeros[15], 0.0);
}

TEST(FixedSizeArrayDeathTest, IndexPastTheEndFails) {
  const auto report = zq_test::contract_report(
      "fixed_size_array.h", "Precondition", "Good index", "good_index(i)");
  zq::fixed_size_array<4, double> a;
  zq::fixed_size_point<3, double> p;
  EXPECT_DEATH(a[4] = 1.0, report);
  EXPECT_DEATH(p[3] = 1.0, report);
}

}  // namespace
