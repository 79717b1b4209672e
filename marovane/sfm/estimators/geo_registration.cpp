/*
 * Applies, resets and logs the similarity that places a model in target coordinates. The numbers
 * and the state change separately: clearing drops the state to 0 but keeps scale, rotation and
 * translation, while resetting those numbers leaves the state alone. So the state, not the values,
 * tells whether the transform counts. The residual report maps the model points through the
 * current transform and therefore needs state 2.
 */
#include "marovane/sfm/estimators/geo_registration.h"

#include <cmath>

#include "marovane/features/base/log.h"
#include "marovane/sfm/estimators/similarity.h"

namespace marovane {

void GeoRegistration::Transform(const double* src, double* dst) const {
  MapSimilarity(scale, rotation, translation, src, dst);
}

void GeoRegistration::ResetTransform() {
  scale = 1.0;
  // Indices 0, 4 and 8 are the diagonal of the row-major matrix.
  for (int e = 0; e < 9; ++e) rotation[e] = e % 4 == 0 ? 1.0 : 0.0;
  translation[0] = translation[1] = translation[2] = 0.0;
}

void GeoRegistration::Clear() {
  fromGps = 0;
  state = 0;
  pairs.clear();
  picked.clear();
}

void GeoRegistration::ReportResiduals() const {
  if (pairs.size() <= 2 || state != 2) return;
  double squared = 0.0, absolute = 0.0;
  for (const GeoPointPair& pair : pairs) {
    double mapped[3];
    Transform(pair.model, mapped);
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += (mapped[k] - pair.target[k]) * (mapped[k] - pair.target[k]);
    // Distances of 0, 3 and 4 give a root mean square of sqrt(25/3) = 2.89 and a mean of 7/3 =
    // 2.33.
    squared += d2;
    absolute += std::sqrt(d2);
  }
  const double n = static_cast<double>(pairs.size());
  LogPrintf("%d pairs of 3D points for transformation\r\n", static_cast<int>(pairs.size()));
  LogPrintf("Root of mean squared error = %f\r\n", std::sqrt(squared / n));
  LogPrintf("Mean absolute error = %f\r\n", absolute / n);
  LogPrintf("----------------------------------------------------------------\r\n");
}

void GeoRegistration::PrintTransform() const {
  LogPrintf("S =\t%.12f\r\nR =", scale);
  for (int row = 0; row < 3; ++row) {
    LogPrintf("\t%.8f %.8f %.8f\r\n", rotation[3 * row], rotation[3 * row + 1],
              rotation[3 * row + 2]);
  }
  LogPrintf("T =\t%.12f\r\n\t%.12f\r\n\t%.12f\r\n", translation[0], translation[1], translation[2]);
}

void GeoRegistration::SetLastTarget(double X, double Y, double Z) {
  if (pairs.empty()) return;
  double* target = pairs.back().target;
  target[0] = X;
  target[1] = Y;
  target[2] = Z;
  LogPrintf("%f %f %f\r\n", X, Y, Z);
}

}  // namespace marovane
