/*
 * Checks the rotation matrices of unit quaternions and the maps built from matrices, translations,
 * scalings and products. The helper rotation_of supplies matrices both to the direct quaternion
 * checks and to the composed map. Results that involve no rounding are compared exactly, while
 * those passing through a square root get a tolerance of 1e-15. The death tests match the contract
 * report for input that breaks a precondition.
 */
#include "zq/linear_map.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zq/contract_test_support.h"
#include "zq/quaternion.h"

namespace {

using M4 = zq::fixed_size_square_matrix<4, double>;
using P3 = zq::fixed_size_point<3, double>;
using V3 = zq::fixed_size_vector<3, double>;

M4 rotation_of(const zq::quaternion<double>& q) {
  M4 r;
  q.rotation_matrix_in(r);
  return r;
}

TEST(Quaternion, RotationMatrices) {
  EXPECT_EQ(rotation_of(zq::quaternion<double>()), M4::identity());
  // sqrt(0.5) is the sine and cosine of 45 degrees, half the angle, so (0, 0, h, h) is a quarter
  // turn about z and takes the x axis to the y axis.
  const double h = std::sqrt(0.5);
  const M4 r = rotation_of(zq::quaternion<double>(0, 0, h, h));
  const zq::fixed_size_vector<4, double> x(1, 0, 0, 0);
  const auto y = r * x;
  EXPECT_NEAR(y[0], 0.0, 1e-15);
  EXPECT_NEAR(y[1], 1.0, 1e-15);
  EXPECT_NEAR(y[2], 0.0, 1e-15);
  EXPECT_TRUE(r.is_affine());
  // Orthonormal for any unit quaternion.
  const zq::quaternion<double> q(0.1, -0.5, 0.7, std::sqrt(1 - 0.75));
  // The squares 0.01 + 0.25 + 0.49 make 0.75, so the scalar part brings the norm to 1.
  const M4 g = rotation_of(q);
  const M4 gtg = g.transposed() * g;
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j)
      EXPECT_NEAR(gtg(i, j), i == j ? 1.0 : 0.0, 1e-15);
}

// The tolerance applies to the squared norm: 1.0004 squared is off by about 0.0008 and passes,
// 1.01 squared is off by 0.0201 and fails.
TEST(Quaternion, NormalizedWithinAThousandth) {
  EXPECT_TRUE(zq::quaternion<double>(0, 0, 0, 1.0004).is_normalized());
  EXPECT_FALSE(zq::quaternion<double>(0, 0, 0, 1.01).is_normalized());
}

TEST(QuaternionDeathTest, RotationNeedsAUnitQuaternion) {
  M4 r;
  EXPECT_DEATH(zq::quaternion<double>(0, 0, 0, 1.01).rotation_matrix_in(r),
               zq_test::contract_report("quaternion.h", "Precondition",
                                        "Unit quaternion", "is_normalized()"));
}

TEST(LinearMap, BuildersAndApplication) {
  // The extra parentheses keep the macro from splitting its arguments at the comma in the template
  // argument list.
  EXPECT_EQ((zq::affine_map<3, double>().matrix()), M4::identity());
  const zq::rigid_body_map<3, double> move(V3(1, 2, 3));
  EXPECT_EQ(move.matrix()(0, 3), 1.0);
  EXPECT_EQ(move.matrix()(2, 3), 3.0);
  const auto scale = zq::affine_map<3, double>::scaling(2.0);
  EXPECT_EQ(scale.matrix(), M4(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1));

  const double h = std::sqrt(0.5);
  const zq::rigid_body_map<3, double> turn(
      rotation_of(zq::quaternion<double>(0, 0, h, h)));
  // The right-hand map acts first, so the point is scaled, then turned, then moved: (1, 0, 0), (2,
  // 0, 0), (0, 2, 0), (1, 4, 3).
  const zq::rigid_body_map<3, double> rigid(move, turn);
  const zq::affine_map<3, double> similarity(rigid, scale);
  // s R x + t: (1, 0, 0) -> 2 * (0, 1, 0) + (1, 2, 3).
  const P3 y = similarity(P3(1, 0, 0));
  EXPECT_NEAR(y[0], 1.0, 1e-15);
  EXPECT_NEAR(y[1], 4.0, 1e-15);
  EXPECT_NEAR(y[2], 3.0, 1e-15);
}

TEST(LinearMap, ApplicationIgnoresTheLastRow) {
  M4 m = M4::identity();
  m(0, 3) = 5.0;
  const zq::affine_map<3, double> map(m);
  // The first coordinate is 1 * 1 + 5 = 6.
  EXPECT_EQ(map(P3(1, 1, 1)), P3(6, 1, 1));
}

TEST(LinearMapDeathTest, MatrixMustBeAffine) {
  M4 m = M4::identity();
  m(3, 0) = 0.5;
  const auto report =
      zq_test::contract_report("linear_map.h", "Precondition",
                               "Compatible matrix", "is_compatible(m)");
  using Affine = zq::affine_map<3, double>;
  using Rigid = zq::rigid_body_map<3, double>;
  // Both classes hand the matrix to the shared base constructor, which makes the check, so one
  // report fits both.
  EXPECT_DEATH(Affine{m}, report);
  EXPECT_DEATH(Rigid{m}, report);
}

}  // namespace
