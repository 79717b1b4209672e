// PhotoINFO: the photographic part of an image: pixel size, focal length in
// pixels with where it came from, the EXIF GPS position, the camera's display
// colour, and two references into the workspace (not owned). No locking: the
// workspace changes it on the task thread while the renderer may read it.
#pragma once

#include <cstdint>

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

struct LocationMatrix;

class PhotoINFO {
 public:
  int width = 0;
  int height = 0;
  int focalState = 0;  // 0 default (from the focal ratio), 1 EXIF but implausible, 2 EXIF
  float focalLength = 1500;
  uint8_t displayColour[4] = {0, 0, 0, 0};
  double latitude = 0;  // 0 means no position
  double longitude = 0;
  double altitude = 0;
  const double* fixedCalibration = nullptr;  // fx, cx, fy, cy of the workspace, or null
  const float* focalRatio = nullptr;         // the workspace's default focal ratio, or null

  PhotoINFO();

  void SetSize(int width, int height);
  void UpdateFocalLength();
  // Row-major 3x3 calibration with the principal point at the image centre.
  void GetK(double* out, double f) const;
  void GetInverseK(double* out, double f) const;
  // ((x - width / 2) / f, (y - height / 2) / f[, 1]) per location row; out
  // must have the location's row count and 2 or 3 columns.
  void NormalizePoints(const LocationMatrix& locations, DoubleMatrix& out, double f) const;
  // Planar ground distance in metres; the largest float without positions.
  float GpsDistance(const PhotoINFO* other) const;

 private:
  void PickDisplayColour();
};

}  // namespace marovane
