#include "apps/zq_geo_application/estimate_similarity_ransac.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <zq/linear_map.h>

namespace {

using zq_geo::Point3;
using V3 = zq::fixed_size_vector<3, double>;
using Quat = zq::quaternion<double>;
using M4 = zq::fixed_size_square_matrix<4, double>;

struct Result {
  V3 t;
  Quat q;
  double s = 0.0;
  int passes = 0;  // times the check box was read

  Point3 operator()(const Point3& a) const {
    M4 r;
    q.rotation_matrix_in(r);
    Point3 y;
    for (std::size_t i = 0; i < 3; ++i) {
      y[i] = t[i];
      for (std::size_t j = 0; j < 3; ++j) y[i] += s * r(i, j) * a[j];
    }
    return y;
  }
};

Result estimate(const std::vector<Point3>& a, const std::vector<Point3>& b,
                double threshold, bool quadratic = false) {
  Result r;
  zq_geo::estimate_similarity_ransac(
      r.t, r.q, r.s, static_cast<unsigned>(a.size()), a.data(), b.data(),
      threshold, 0.01, 0.1, [&] {
        ++r.passes;
        return quadratic;
      });
  return r;
}

// The similarity the tests recover: scale 2.5, 40 degrees about (1, 2, 2)/3,
// then a translation.
const Result kTruth = [] {
  Result r;
  const double half = 0.5 * 40.0 * M_PI / 180.0;
  const double sn = std::sin(half) / 3.0;
  r.q = Quat(sn, 2 * sn, 2 * sn, std::cos(half));
  r.t = V3(10, -4, 7);
  r.s = 2.5;
  return r;
}();

std::vector<Point3> cloud(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-20.0, 20.0);
  std::vector<Point3> a;
  for (int i = 0; i < n; ++i) a.push_back(Point3(u(rng), u(rng), u(rng)));
  return a;
}

std::vector<Point3> mapped(const std::vector<Point3>& a, const Result& m) {
  std::vector<Point3> b;
  for (const Point3& p : a) b.push_back(m(p));
  return b;
}

void expect_near_truth(const Result& r, double tol) {
  EXPECT_NEAR(r.s, kTruth.s, tol);
  for (const Point3& p : {Point3(0, 0, 0), Point3(10, 0, 0), Point3(0, 0, 10)}) {
    const Point3 y = r(p), want = kTruth(p);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(y[k], want[k], 20 * tol);
  }
}

int inliers(const Result& r, const std::vector<Point3>& a,
            const std::vector<Point3>& b, double tau) {
  int count = 0;
  for (std::size_t j = 0; j < a.size(); ++j)
    if (zq::squared_distance(r(a[j]), b[j]) < tau) ++count;
  return count;
}

TEST(EstimateSimilarityRansac, NoPairGivesTheIdentityAndOnePairATranslation) {
  const Result none = estimate({}, {}, 1.0);
  EXPECT_EQ(none.s, 1.0);
  EXPECT_EQ(none.t, V3(0, 0, 0));
  EXPECT_EQ(none.q.w(), 1.0);

  const Result one = estimate({Point3(1, 2, 3)}, {Point3(-1, 0, 8)}, 1.0);
  EXPECT_EQ(one.t, V3(-2, -2, 5));
  EXPECT_EQ(one.s, 1.0);
  EXPECT_EQ(one.q.w(), 1.0);
  EXPECT_EQ(one.passes, 0);  // no sampling below four pairs
}

TEST(EstimateSimilarityRansac, FourExactPairsEndAfterOneIteration) {
  const std::vector<Point3> a = cloud(4, 1);
  const Result r = estimate(a, mapped(a, kTruth), 0.5);
  EXPECT_EQ(r.passes, 2);  // the sample's pass and its re-fit
  expect_near_truth(r, 1e-9);
}

TEST(EstimateSimilarityRansac, TenPairsWithTwoFarOff) {
  const std::vector<Point3> a = cloud(10, 2);
  std::vector<Point3> b = mapped(a, kTruth);
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, 0.02);
  for (Point3& p : b)
    for (std::size_t k = 0; k < 3; ++k) p[k] += noise(rng);
  b[3] = Point3(500, 500, 500);
  b[7] = b[7] + V3(0, 60, 0);
  const double tau = 1.0;
  const Result r = estimate(a, b, tau);
  expect_near_truth(r, 0.01);
  EXPECT_EQ(inliers(r, a, b, tau), 8);
  EXPECT_GT(zq::squared_distance(r(a[7]), b[7]), 100.0);

  const Result again = estimate(a, b, tau);
  EXPECT_EQ(again.t, r.t);
  EXPECT_EQ(again.s, r.s);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(again.q[k], r.q[k]);
  EXPECT_EQ(again.passes, r.passes);
}

TEST(EstimateSimilarityRansac, QuadraticThresholdComparesSquaredDistances) {
  // Nine exact pairs and one at distance 2 from its image: with a threshold
  // of 3 it is an outlier (4 >= 3), squared it is an inlier (4 < 9) and the
  // re-fit moves the model towards it.
  const std::vector<Point3> a = cloud(10, 3);
  std::vector<Point3> b = mapped(a, kTruth);
  b[5] = b[5] + V3(2, 0, 0);

  const Result plain = estimate(a, b, 3.0, false);
  expect_near_truth(plain, 1e-9);
  EXPECT_EQ(inliers(plain, a, b, 3.0), 9);

  const Result squared = estimate(a, b, 3.0, true);
  EXPECT_EQ(inliers(squared, a, b, 9.0), 10);
  EXPECT_LT(zq::squared_distance(squared(a[5]), b[5]), 4.0 - 0.1);
  // The exact pairs are exact no more.
  EXPECT_GT(zq::squared_distance(squared(a[0]), b[0]), 1e-6);
}

TEST(EstimateSimilarityRansac, CollinearPointsStillMapTheLine) {
  std::vector<Point3> a;
  for (int i = 0; i < 6; ++i) a.push_back(Point3(i, 2.0 * i, -1.0 * i));
  const std::vector<Point3> b = mapped(a, kTruth);
  for (std::size_t n : {3u, 6u}) {
    const std::vector<Point3> an(a.begin(), a.begin() + n),
        bn(b.begin(), b.begin() + n);
    const Result r = estimate(an, bn, 0.1);
    EXPECT_TRUE(r.q.is_normalized());
    EXPECT_NEAR(r.s, kTruth.s, 1e-9);
    for (std::size_t j = 0; j < n; ++j)
      EXPECT_LT(zq::squared_distance(r(an[j]), bn[j]), 1e-12);
  }
}

TEST(EstimateSimilarityRansac, SamplesThatExplainNothingKeepTheirFirstPass) {
  // Unrelated sets and a tiny threshold: no pass accepts a pair, so there is
  // never a re-fit, no model beats the first, and the bound stays at its
  // maximum of 4603 for P = 0.01 and an inlier ratio of 0.1.
  const std::vector<Point3> a = cloud(6, 4), b = cloud(6, 5);
  const Result r = estimate(a, b, 1e-12);
  EXPECT_EQ(r.passes, 4603);
  EXPECT_TRUE(r.q.is_normalized());
  EXPECT_GT(r.s, 0.0);
}

}  // namespace
