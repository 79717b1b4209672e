/*
 * Looks up a feature's location and moves its origin to the principal point or the image centre.
 */
#include "marovane/sfm/scene/centered_feature.h"

#include "marovane/features/detection/basic_image.h"

namespace marovane {

bool GetCenteredFeature(const BasicImage& image, int feature, double* xy) {
  // Set first so that a failed lookup leaves (0, 0), which the float overload copies too.
  xy[0] = xy[1] = 0;
  const LocationMatrix* loc = image.locations.get();
  if (!loc || feature < 0 || feature >= loc->height || loc->width < 2) return false;
  const double x = loc->rows[feature][0], y = loc->rows[feature][1];
  const PhotoINFO& photo = image;
  if (const double* k = photo.fixedCalibration) {
    // k holds fx, cx, fy, cy.
    xy[0] = x - k[1];
    // With fx = 1000 and fy = 500, an offset of 10 becomes 20.
    xy[1] = k[2] != 0 ? (y - k[3]) * k[0] / k[2] : y - k[3];
  } else {
    xy[0] = x - photo.width * 0.5;
    xy[1] = y - photo.height * 0.5;
  }
  return true;
}

bool GetCenteredFeature(const BasicImage& image, int feature, float* xy) {
  double d[2];
  const bool ok = GetCenteredFeature(image, feature, d);
  xy[0] = static_cast<float>(d[0]);
  xy[1] = static_cast<float>(d[1]);
  return ok;
}

}  // namespace marovane
