// The OpenGL projection of a calibrated camera: a scene drawn through a
// shot's world-to-camera matrix and this projection lands on the
// photograph's pixels. The caller selects and resets the matrix stack; the
// thread whose GL context is current.
#pragma once

#include <qel/camera.h>

namespace qel {

class GlCamera {
 public:
  // Perspective and orthographic cameras multiply the current matrix
  // (glFrustum, glOrtho); the two oblique kinds replace it. A pending GL
  // error before or after is reported on the error stream and work goes
  // on. False, with nothing loaded, for a type outside 0 ... 3 and for a
  // camera whose image-plane extents are not finite or have no size.
  static bool SetProjection(const Camera& camera, float nearPlane, float farPlane);
};

}  // namespace qel
