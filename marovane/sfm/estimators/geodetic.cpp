/*
 * Converts between latitude, longitude and height on an ellipsoid and earth-centred X, Y, Z. Both
 * directions are closed formulas with no iteration and share the constants below, with angles in
 * degrees outside and radians inside.
 */
#include "marovane/sfm/estimators/geodetic.h"

#include <cmath>

namespace marovane {

namespace {

constexpr double kA = 6378137.0;
// The square of kA; kAE2 below is kA times kE2.
constexpr double kA2 = 40680631590769.0;
constexpr double kB2 = 40408299984661.44;
constexpr double kE2 = 0.0066943799901414;
constexpr double kAE2 = 42697.6727071805;
// 1 - e^2 as the geodetic-to-ECEF direction has always used it (not 1 - kE2).
constexpr double kOneMinusE2 = 0.9933056200196506;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

}  // namespace

void geodetic_to_ecef(double latitude, double longitude, double height, double* out, bool ignoreHeight) {
  const double phi = latitude * kDegToRad, lambda = longitude * kDegToRad;
  const double h = ignoreHeight ? 0.0 : height;
  const double s = std::sin(phi), c = std::cos(phi);
  // The root equals sqrt(1 - e^2 sin^2), so N is kA at the equator and grows towards the poles.
  const double N = kA / std::sqrt(c * c + kOneMinusE2 * s * s);
  out[0] = (N + h) * c * std::cos(lambda);
  out[1] = (N + h) * c * std::sin(lambda);
  out[2] = (N * kOneMinusE2 + h) * s;
}

void ecef_to_geodetic(double X, double Y, double Z, double* latitude, double* longitude, double* altitude) {
  const double b = std::sqrt(kB2);
  const double ep2 = kA2 / kB2 - 1.0;
  const double p = std::sqrt(X * X + Y * Y);
  const double q = std::sqrt((p * b) * (p * b) + (Z * kA) * (Z * kA));
  // At the earth's centre q is 0; the fallback stands for angle 0 and avoids the division.
  const double cosT = q > 0 ? p * b / q : 1.0, sinT = q > 0 ? Z * kA / q : 0.0;
  const double num = Z + ep2 * b * sinT * sinT * sinT;
  const double den = p - kAE2 * cosT * cosT * cosT;
  const double phi = std::atan2(num, den);
  // Gives the cosine and sine of phi straight from num and den, without calling trigonometric
  // functions.
  const double r = std::sqrt(num * num + den * den);
  const double cosPhi = r > 0 ? den / r : 1.0, sinPhi = r > 0 ? num / r : 0.0;
  *latitude = phi * kRadToDeg;
  *longitude = std::atan2(Y, X) * kRadToDeg;
  *altitude = p / cosPhi - kA / std::sqrt(1.0 - kE2 * sinPhi * sinPhi);
}

}  // namespace marovane
