// The intrinsics of a calibrated pinhole camera, as the collection index,
// the importers and the depth renderer share them. A plain value; copy it
// freely, any thread may use its own copy.
#pragma once

#include <qel/math/deprecated_matrix44.h>

namespace qel {

struct Camera {
  enum Type { Perspective = 0, Orthographic = 1, ObliqueWide = 2, ObliqueNarrow = 3 };

  float FocalMm = 0;            // focal length, millimetres
  Point2i ViewportPx;           // image width and height, pixels
  Point2f PixelSizeMm;          // size of one pixel, millimetres
  Point2f CenterPx;             // principal point, pixels
  Point2f distortionCenterPx;   // stored only; nothing here interprets it
  float distortion[4] = {0, 0, 0, 0};  // radial k1 to k4
  int cameraType = Perspective;
};

}  // namespace qel
