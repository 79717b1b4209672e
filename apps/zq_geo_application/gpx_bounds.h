// Bounds of a GPX file: the box of the (longitude, latitude, 0) points of
// the root's direct "wpt" and "trkpt" children. Calling thread only.
#pragma once

#include "apps/zq_geo_application/geo_box.h"

class QDomElement;

class GpxBounds {
 public:
  // Takes the bytes (allocated with new[]) and frees them. False when they
  // do not parse, the root is not "gpx", a point lacks "lon" or "lat", or
  // no point is there at all; the box then says nothing.
  bool read_gpx(char* bytes, int size);

  qel::Point3d bottom() const { return box_.min; }
  qel::Point3d top() const { return box_.max; }

 private:
  bool read_gpx_point(const QDomElement& node);

  GeoBox box_;
};

bool gpx_has_attribute(const QDomElement& node, const char* name);
