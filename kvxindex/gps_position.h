// GPS positions of a collection's photographs in degrees or metres: the
// angle texts of the EXIF reader ("N 45d 30m 10.50s") parsed into degree,
// minute and second triples, and one arc-second taken as k metres for
// longitude and latitude alike. Plain functions; the EXIF-based ones share
// the EXIF reader's one global record, so one thread at a time.
#pragma once

#include "kvxindex/image_collection.h"

#include <qel/math/deprecated_matrix44.h>

#include <QString>

// 2 pi 6378137 / 1296000: one arc-second on the WGS84 equator, in metres.
extern const double metres_per_arc_second;

// Degrees, minutes and seconds of an angle text, all negated for a "W" or
// "S" in it. With two runs of digits or fewer the out-values are untouched.
void parse_dms_string(const QString& text, double* degrees, double* minutes, double* seconds);

double dms_to_degrees(double degrees, double minutes, double seconds);
double dms_to_arcseconds(double degrees, double minutes, double seconds);
// Degrees rounded down; minutes and seconds stay positive.
void degrees_to_dms(double x, double* degrees, double* minutes, double* seconds);

// (k * arc-seconds of the longitude, k * arc-seconds of the latitude, altitude).
qel::Point3d arcseconds_to_metres(double lonDegrees, double lonMinutes, double lonSeconds, double latDegrees,
                                  double latMinutes, double latSeconds, double altitude);
qel::Point3d degrees_to_metres(double longitude, double latitude, double altitude);
qel::Point3d degrees_to_metres_relative(double longitude, double latitude, double altitude,
                                        const qel::Point3d& origin);

// The photograph at position i (through the order vector); an empty path
// for a position outside the collection, which then reads as no GPS.
bool shot_has_gps(const ImageCollection& collection, int i);
// Appends EXIF text k of that photograph (1 longitude, 2 latitude, 3 altitude).
void shot_gps_text(const ImageCollection& collection, int i, int k, QString* out);

// From the photograph's EXIF block.
qel::Point3d shot_gps_metres(const ImageCollection& collection, int i);
qel::Point3d shot_gps_degrees(const ImageCollection& collection, int i);
qel::Point3d shot_gps_metres_relative(const ImageCollection& collection, int i, const qel::Point3d& origin);
// From the collection's own text lists at index i (no order mapping); texts
// beyond the lists read as empty.
qel::Point3d shot_gps_metres_from_index(const ImageCollection& collection, int i);
qel::Point3d shot_gps_metres_from_index_relative(const ImageCollection& collection, int i,
                                                 const qel::Point3d& origin);
