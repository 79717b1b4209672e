/*
 * Keeps a photo's focal length in step with its pixel size and turns pixel locations into
 * focal-normalised coordinates. SetSize must store the size before UpdateFocalLength reads it. The
 * calibration methods take f as an argument, not from focalLength, so they can be used with a
 * trial value, which must not be zero where they divide by it.
 */
#include "marovane/features/detection/photo_info.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "marovane/features/detection/feature_data.h"
#include "platform/random.h"

namespace marovane {

namespace {
constexpr float kDefaultFocalRatio = 1.2f;
constexpr double kEarthRadius = 6.371e6;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

PhotoINFO::PhotoINFO() { PickDisplayColour(); }

void PhotoINFO::PickDisplayColour() {
  // The remainder runs from 0 to 179, so each channel lands in 56 to 235.
  for (int k = 0; k < 3; ++k) displayColour[k] = static_cast<uint8_t>(platform::Rand15() % 180 + 56);
  displayColour[3] = 0;
}

void PhotoINFO::SetSize(int w, int h) {
  width = w;
  height = h;
  UpdateFocalLength();
  PickDisplayColour();
}

void PhotoINFO::UpdateFocalLength() {
  int m = std::max(width, height);
  float r = focalRatio ? *focalRatio : kDefaultFocalRatio;
  if (m == 0) {
    focalState = 0;
    focalLength = 1500;
  } else if (focalState != 0 && focalLength != 0) {
    // A supplied focal length is kept and only its state is judged again on each call. With ratio
    // 1.2 and a longer side of 4000, the plausible range is 2400 to 24000, both ends included.
    focalState = 0.5f * r * m <= focalLength && focalLength <= 6.0f * m ? 2 : 1;
  } else {
    focalState = 0;
    focalLength = m * r;
  }
}

void PhotoINFO::GetK(double* out, double f) const {
  const double k[9] = {f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1};
  std::copy(k, k + 9, out);
}

void PhotoINFO::GetInverseK(double* out, double f) const {
  const double k[9] = {1 / f, 0, -(width / 2.0) / f, 0, 1 / f, -(height / 2.0) / f, 0, 0, 1};
  std::copy(k, k + 9, out);
}

void PhotoINFO::NormalizePoints(const LocationMatrix& locations, DoubleMatrix& out, double f) const {
  int n = std::min(locations.height, out.height);
  if (locations.width < 2 || out.width < 2) return;
  for (int i = 0; i < n; ++i) {
    out[i][0] = (locations[i][0] - width / 2.0) / f;
    out[i][1] = (locations[i][1] - height / 2.0) / f;
    if (out.width == 3) out[i][2] = 1;
  }
}

float PhotoINFO::GpsDistance(const PhotoINFO* other) const {
  if (latitude == 0 || longitude == 0 || !other || other->latitude == 0 || other->longitude == 0) return FLT_MAX;
  float dlat = static_cast<float>(latitude - other->latitude);
  float dlon = static_cast<float>(longitude - other->longitude);
  float d = std::sqrt(dlat * dlat + dlon * dlon);
  return static_cast<float>(d * kEarthRadius * kPi / 180);
}

}  // namespace marovane
