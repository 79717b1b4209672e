#include "apps/zq_geo_application/estimate_similarity_ransac.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <zq/absolute_orientation.h>
#include <zq/linear_map.h>
#include <zq/mwc_generator.h>

namespace zq_geo {

namespace {

constexpr double kNoCost = 1e30;
constexpr int kMaxIterations = 10000;

// Rounds a positive iteration count to the nearest integer no larger than
// cap; ranges are checked in double so that huge or non-finite counts never
// reach an int conversion.
int iterations(double count, int cap) {
  if (!(count < cap)) return cap;
  if (!(count > 0.0)) return 0;
  return static_cast<int>(count + 0.5);
}

// The first bound: ln P / ln(1 - rho^3), clamped to [10, 10000].
int max_iterations(double failure_probability, double inlier_ratio) {
  const double f =
      std::clamp(1.0 - inlier_ratio * inlier_ratio * inlier_ratio, 0.001, 0.9999);
  const double count = std::log(failure_probability) / std::log(f) + 0.5;
  if (!(count < kMaxIterations + 1)) return kMaxIterations;
  if (!(count >= 11.0)) return 10;
  return static_cast<int>(count);
}

struct Similarity {
  zq::fixed_size_vector<3, double> t;
  zq::quaternion<double> q;
  double s = 1.0;
};

Similarity fit(const std::vector<Point3>& a, const std::vector<Point3>& b) {
  Similarity m;
  zq::lsq_absolute_orientation(m.t, m.q, m.s, a.size(), nullptr, a, b);
  return m;
}

zq::affine_map<3, double> as_map(const Similarity& m) {
  zq::fixed_size_square_matrix<4, double> r;
  m.q.rotation_matrix_in(r);
  const zq::rigid_body_map<3, double> rigid{
      zq::rigid_body_map<3, double>(m.t), zq::rigid_body_map<3, double>(r)};
  return zq::affine_map<3, double>(rigid,
                                   zq::affine_map<3, double>::scaling(m.s));
}

}  // namespace

void estimate_similarity_ransac(zq::fixed_size_vector<3, double>& t,
                                zq::quaternion<double>& q, double& s,
                                unsigned n, const Point3* A, const Point3* B,
                                double threshold, double failure_probability,
                                double inlier_ratio,
                                const std::function<bool()>& use_quadratic) {
  t = zq::fixed_size_vector<3, double>(0.0, 0.0, 0.0);
  q = zq::quaternion<double>();
  s = 1.0;
  if (n == 0) return;
  if (n <= 3) {
    zq::lsq_absolute_orientation(t, q, s, n, nullptr, A, B);
    return;
  }

  const double log_failure = std::log(failure_probability);
  const int bound = max_iterations(failure_probability, inlier_ratio);
  zq::mwc_generator& generator = zq::library_generator();
  generator.seed(zq::mwc_generator::DEFAULT_Z, zq::mwc_generator::DEFAULT_W);

  double best_cost = kNoCost;
  unsigned best_inliers = 0;
  std::vector<Point3> a_i, b_i;
  a_i.reserve(n);
  b_i.reserve(n);
  int limit = bound;
  for (int k = 0; k < limit; ++k) {
    std::uint32_t sample[3];
    zq::random_subset(generator, 3, sample, n);
    a_i.assign({A[sample[0]], A[sample[1]], A[sample[2]]});
    b_i.assign({B[sample[0]], B[sample[1]], B[sample[2]]});

    // Pass 1 scores the sample's model; pass 2 re-fits on its inliers when
    // the full scan was no worse than the best so far.
    Similarity model;
    double cost = kNoCost;
    for (int pass = 0; pass < 2; ++pass) {
      // A sample that explains no pair leaves nothing to re-fit: its first
      // pass stands.
      if (pass == 1 && a_i.empty()) break;
      const bool quadratic = use_quadratic && use_quadratic();
      const double tau = quadratic ? threshold * threshold : threshold;
      model = fit(a_i, b_i);
      const zq::affine_map<3, double> map = as_map(model);
      a_i.clear();
      b_i.clear();
      cost = 0.0;
      bool stopped = false;
      for (unsigned j = 0; j < n; ++j) {
        const double d2 = zq::squared_distance(map(A[j]), B[j]);
        if (d2 < tau) {
          a_i.push_back(A[j]);
          b_i.push_back(B[j]);
          cost += d2;
        } else {
          cost += tau;
        }
        if (best_cost < cost) {
          stopped = true;
          break;
        }
      }
      if (stopped || cost > best_cost) break;
    }

    if (best_cost > cost) {
      t = model.t;
      q = model.q;
      s = model.s;
      best_cost = cost;
      best_inliers = static_cast<unsigned>(a_i.size());
    }

    const double r = static_cast<double>(best_inliers) / n;
    const double p = r * r * r;
    int next;
    if (1.0 - p <= 0.0)
      next = k;  // every pair fits: this was the last iteration
    else if (1.0 - p >= 1.0)
      next = 100000;
    else
      next = iterations(log_failure / std::log(1.0 - p), 100000);
    limit = std::min(next, bound);
  }
}

}  // namespace zq_geo
