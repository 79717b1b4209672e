/*
 * Tests the closed-form fit by moving a point set with a known scale, rotation and translation,
 * fitting the pair of sets and comparing what comes back. The similar helper builds the expected
 * points through the map classes, and fit gathers the solver's three outputs in one value. The
 * remaining cases use degenerate or unusual input: a single pair, coinciding points, zero weights,
 * a mirror image and an empty set.
 */
#include "zq/absolute_orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "zq/linear_map.h"

namespace {

using P3 = zq::fixed_size_point<3, double>;
using V3 = zq::fixed_size_vector<3, double>;
using M4 = zq::fixed_size_square_matrix<4, double>;

struct Fit {
  V3 t;
  zq::quaternion<double> q;
  double s = 0.0;
};

// The pair count comes from a, so b, and w when given, need at least as many entries. A null w
// weighs each pair 1.
Fit fit(const std::vector<P3>& a, const std::vector<P3>& b,
        const double* w = nullptr) {
  Fit f;
  zq::lsq_absolute_orientation(f.t, f.q, f.s, a.size(), w, a, b);
  return f;
}

// b = s R(q) a + t for every a.
std::vector<P3> similar(const std::vector<P3>& a, double s,
                        const zq::quaternion<double>& q, const V3& t) {
  M4 r;
  q.rotation_matrix_in(r);
  const zq::affine_map<3, double> m(
      zq::rigid_body_map<3, double>(zq::rigid_body_map<3, double>(t),
                                    zq::rigid_body_map<3, double>(r)),
      zq::affine_map<3, double>::scaling(s));
  std::vector<P3> b;
  for (const P3& p : a) b.push_back(m(p));
  return b;
}

// Compares matrices, not quaternions, because q and -q describe the same rotation and the solver
// may return either sign.
void expect_same_rotation(const zq::quaternion<double>& a,
                          const zq::quaternion<double>& b, double tol) {
  M4 ra, rb;
  a.rotation_matrix_in(ra);
  b.rotation_matrix_in(rb);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(ra(i, j), rb(i, j), tol);
}

// The five points do not lie in one plane, so the rotation between two copies is determined.
const std::vector<P3> kCloud = {P3(0, 0, 0), P3(1, 0, 0), P3(0, 2, 0),
                                P3(0, 0, 3), P3(1, 1, 1)};

// One centred pair has zero spread, so the solver skips the ratio and the scale stays 1; the
// translation is (4,4,4) - (1,2,3) = (3,2,1).
TEST(LsqAbsoluteOrientation, SinglePairIsATranslation) {
  const Fit f = fit({P3(1, 2, 3)}, {P3(4, 4, 4)});
  EXPECT_EQ(f.t, V3(3, 2, 1));
  EXPECT_EQ(f.s, 1.0);
  EXPECT_EQ(f.q.w(), 1.0);
}

TEST(LsqAbsoluteOrientation, RecoversAnExactSimilarity) {
  const double h = std::sqrt(0.5);
  // A quarter turn about z: the half angle is 45 degrees, whose sine (z) and cosine (w) are both
  // sqrt(0.5).
  const zq::quaternion<double> turn(0, 0, h, h);
  const Fit f = fit(kCloud, similar(kCloud, 2.0, turn, V3(1, 0, 0)));
  EXPECT_NEAR(f.s, 2.0, 1e-12);
  expect_same_rotation(f.q, turn, 1e-12);
  EXPECT_NEAR(f.t[0], 1.0, 1e-12);
  EXPECT_NEAR(f.t[1], 0.0, 1e-12);
  EXPECT_NEAR(f.t[2], 0.0, 1e-12);
  EXPECT_TRUE(f.q.is_normalized());
}

TEST(LsqAbsoluteOrientation, NoisyRandomSimilarities) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1e-3);
  for (int round = 0; round < 20; ++round) {
    zq::quaternion<double> q(g(rng), g(rng), g(rng), g(rng));
    // The components must have unit length to stand for a rotation.
    const double len = std::sqrt(q.squared_norm());
    q = zq::quaternion<double>(q.x() / len, q.y() / len, q.z() / len,
                               q.w() / len);
    // The offset keeps the scale at 0.5 or more, away from a collapsed point set.
    const double s = 0.5 + std::abs(g(rng));
    const V3 t(g(rng), g(rng), g(rng));
    std::vector<P3> a;
    for (int i = 0; i < 30; ++i) a.push_back(P3(g(rng), g(rng), g(rng)));
    std::vector<P3> b = similar(a, s, q, t);
    for (P3& p : b)
      for (std::size_t k = 0; k < 3; ++k) p[k] += noise(rng);
    const Fit f = fit(a, b);
    EXPECT_NEAR(f.s, s, 5e-3);
    expect_same_rotation(f.q, q, 5e-3);
    // The bound is wider here because t = cb - s R ca also takes in the errors of the scale and
    // the rotation.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(f.t[k], t[k], 1e-2);
  }
}

// The sixth pair does not follow the similarity, so the result is right only if its zero weight
// removes it. With all weights zero the solver returns its starting values before it would divide
// by the total.
TEST(LsqAbsoluteOrientation, WeightsSelectThePairs) {
  std::vector<P3> a = kCloud, b = similar(kCloud, 3.0, {}, V3(0, 0, 1));
  a.push_back(P3(5, 5, 5));
  b.push_back(P3(-40, 7, 0));
  const std::vector<double> w = {1, 1, 1, 1, 1, 0};
  const Fit f = fit(a, b, w.data());
  EXPECT_NEAR(f.s, 3.0, 1e-12);
  EXPECT_NEAR(f.t[2], 1.0, 1e-12);
  const std::vector<double> none(a.size(), 0.0);
  const Fit z = fit(a, b, none.data());
  EXPECT_EQ(z.t, V3(0, 0, 0));
  EXPECT_EQ(z.s, 1.0);
}

// Negating x is a reflection, which no rotation reproduces; the determinant must still be +1, not
// -1.
TEST(LsqAbsoluteOrientation, MirroredSetGivesAProperRotation) {
  std::vector<P3> b;
  for (const P3& p : kCloud) b.push_back(P3(-p[0], p[1], p[2]));
  const Fit f = fit(kCloud, b);
  EXPECT_TRUE(f.q.is_normalized());
  EXPECT_NEAR(f.s, 1.0, 1e-12);  // the scale does not depend on the rotation
  M4 r;
  f.q.rotation_matrix_in(r);
  const double det = r(0, 0) * (r(1, 1) * r(2, 2) - r(1, 2) * r(2, 1)) -
                     r(0, 1) * (r(1, 0) * r(2, 2) - r(1, 2) * r(2, 0)) +
                     r(0, 2) * (r(1, 0) * r(2, 1) - r(1, 1) * r(2, 0));
  EXPECT_NEAR(det, 1.0, 1e-12);
}

// The centroid is exact, as 3 * (1.0 / 3) rounds to 1, so the spread is exactly zero and the scale
// is not computed as 0 / 0.
TEST(LsqAbsoluteOrientation, RepeatedPointsKeepScaleOne) {
  const std::vector<P3> a(3, P3(1, 1, 1));
  const Fit f = fit(a, {P3(2, 2, 2), P3(2, 2, 2), P3(2, 2, 2)});
  EXPECT_EQ(f.s, 1.0);
  EXPECT_EQ(f.t, V3(1, 1, 1));
}

TEST(LsqAbsoluteOrientationDeathTest, EmptySetIsRefused) {
  const std::vector<P3> none;
  Fit f;
  EXPECT_DEATH(zq::lsq_absolute_orientation(f.t, f.q, f.s, 0, nullptr, none,
                                            none),
               "Assertion `N>0' failed");
}

}  // namespace
