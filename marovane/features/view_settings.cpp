/*
 * Holds shared display settings, a replaceable hook for the view scale, and the conversion of a
 * quaternion to a row-major rotation matrix.
 */
#include "marovane/features/view_settings.h"

#include <cmath>

std::atomic<float> FeatureScaleFactor{6.0f};
std::atomic<int> FeatureDisplayStyle{0};

namespace {
float NoView() { return 1.0f; }
}  // namespace

// With the default hook, or a null one, the scale is 1.
float (*GetModelViewScaleHook)() = &NoView;

float GetModelViewScale() { return GetModelViewScaleHook ? GetModelViewScaleHook() : 1.0f; }

void QuaternionToRotation(double w, double x, double y, double z, double R[9]) {
  double length = std::sqrt(w * w + x * x + y * y + z * z);
  // A zero quaternion cannot be normalised and gives the identity rotation.
  if (length == 0) {
    w = 1;
    x = y = z = 0;
  } else {
    w /= length;
    x /= length;
    y /= length;
    z /= length;
  }
  R[0] = w * w + x * x - y * y - z * z;
  R[1] = 2 * (x * y - w * z);
  R[2] = 2 * (x * z + w * y);
  R[3] = 2 * (x * y + w * z);
  R[4] = w * w - x * x + y * y - z * z;
  R[5] = 2 * (y * z - w * x);
  R[6] = 2 * (x * z - w * y);
  R[7] = 2 * (y * z + w * x);
  R[8] = w * w - x * x - y * y + z * z;
}
