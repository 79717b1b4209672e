// Robust similarity estimate of the geo registration: RANSAC over
// three-pair samples with a truncated quadratic cost, one local re-fit of a
// promising sample and an adaptive iteration bound. Deterministic: the
// geometry library's generator of the calling thread restarts from its fixed
// state on every call. Call from one thread at a time per generator (the
// geo utility calls it on its GUI thread).
#pragma once

#include <functional>

#include <zq/fixed_size_array.h>
#include <zq/quaternion.h>

namespace zq_geo {

using Point3 = zq::fixed_size_point<3, double>;

// Finds s, R (as the unit quaternion q) and t with B[j] ~ s R A[j] + t for
// the pairs that fit. threshold is compared with the squared distance of a
// pair, or squared first when use_quadratic() says so; use_quadratic is read
// at every pass, as the window's check box may change meanwhile.
// failure_probability and inlier_ratio set the iteration bound. n = 0 gives
// the identity.
void estimate_similarity_ransac(zq::fixed_size_vector<3, double>& t,
                                zq::quaternion<double>& q, double& s,
                                unsigned n, const Point3* A, const Point3* B,
                                double threshold, double failure_probability,
                                double inlier_ratio,
                                const std::function<bool()>& use_quadratic);

}  // namespace zq_geo
