/*
 * Converts angle and altitude texts of photographs into points in degrees or metres. A text is cut
 * into degrees, minutes and seconds, and the triple is then summed either to degrees or to
 * arc-seconds, which a single scale factor turns into metres. The texts come from a photograph's
 * EXIF data, found through the collection's order, or straight from the collection's own lists.
 * Texts that cannot be read give 0 rather than an error, so callers should ask shot_has_gps first
 * when that matters.
 */
#include "kvxindex/gps_position.h"

#include <QRegularExpression>

#include <cmath>

// About 30.92 m; 1296000 is 360 * 3600, the arc-seconds of a full circle.
const double metres_per_arc_second = 2.0 * 3.14159265358979323846 * 6378137.0 / 1296000.0;

namespace {

// The zeros matter: they are the result when parse_dms_string finds too few numbers and leaves its
// out-values alone.
struct Dms {
  double d = 0, m = 0, s = 0;
};

Dms parsed(const QString& text) {
  Dms a;
  parse_dms_string(text, &a.d, &a.m, &a.s);
  return a;
}

// The number left once the unit letters are gone; 0 when there is none.
double altitudeOf(QString text) {
  static const QRegularExpression letters(QStringLiteral("[a-z]"));
  return text.remove(letters).trimmed().toDouble();
}

QString textAt(const QStringList& list, int i) { return i >= 0 && i < list.size() ? list[i] : QString(); }

// Maps position i to a storage index first; an index outside the list gives an empty path.
QString imageAt(const ImageCollection& c, int i) {
  return textAt(c.colormaps, c.storageIndex(i, c.colormaps.size()));
}

qel::Point3d fromTexts(const QString& longitude, const QString& latitude, const QString& altitude) {
  const Dms lon = parsed(longitude), lat = parsed(latitude);
  return arcseconds_to_metres(lon.d, lon.m, lon.s, lat.d, lat.m, lat.s, altitudeOf(altitude));
}

}  // namespace

void parse_dms_string(const QString& text, double* degrees, double* minutes, double* seconds) {
  static const QRegularExpression digits(QStringLiteral("([0-9]+)"));
  QStringList runs;
  // "N 45d 30m 10.50s" gives the four runs 45, 30, 10 and 50, as the decimal point splits the
  // seconds.
  for (auto it = digits.globalMatch(text); it.hasNext();) runs << it.next().captured(1);
  if (runs.size() <= 2) return;
  double d = runs[0].toDouble(), m = runs[1].toDouble();
  // Joined as text, not as numbers, so leading zeros count: "10" and "05" make 10.05.
  double s = runs.size() > 3 ? QString(runs[2] + QLatin1Char('.') + runs[3]).toDouble() : runs[2].toDouble();
  // All three parts change sign so that their sum stays right: W 45 30 0 becomes -45 - 30/60 =
  // -45.5. The match is case-sensitive, so the unit "s" is not taken for south.
  if (text.contains(QLatin1Char('W')) || text.contains(QLatin1Char('S'))) {
    d = -d;
    m = -m;
    s = -s;
  }
  *degrees = d;
  *minutes = m;
  *seconds = s;
}

double dms_to_degrees(double degrees, double minutes, double seconds) {
  return degrees + minutes / 60.0 + seconds / 3600.0;
}

double dms_to_arcseconds(double degrees, double minutes, double seconds) {
  return degrees * 3600.0 + minutes * 60.0 + seconds;
}

void degrees_to_dms(double x, double* degrees, double* minutes, double* seconds) {
  // Rounding down also holds below zero: -1.25 gives -2 degrees, 45 minutes and 0 seconds, and -2
  // + 45/60 is -1.25 again.
  const double d = std::floor(x);
  const double m = std::floor((x - d) * 60.0);
  *degrees = d;
  *minutes = m;
  *seconds = ((x - d) * 60.0 - m) * 60.0;
}

qel::Point3d arcseconds_to_metres(double lonDegrees, double lonMinutes, double lonSeconds, double latDegrees,
                                  double latMinutes, double latSeconds, double altitude) {
  return {metres_per_arc_second * dms_to_arcseconds(lonDegrees, lonMinutes, lonSeconds),
          metres_per_arc_second * dms_to_arcseconds(latDegrees, latMinutes, latSeconds), altitude};
}

// Longitude is not scaled by the cosine of the latitude: one degree is about 111319.5 m in both
// directions.
qel::Point3d degrees_to_metres(double longitude, double latitude, double altitude) {
  return {longitude * 3600.0 * metres_per_arc_second, latitude * 3600.0 * metres_per_arc_second, altitude};
}

qel::Point3d degrees_to_metres_relative(double longitude, double latitude, double altitude,
                                        const qel::Point3d& origin) {
  return degrees_to_metres(longitude, latitude, altitude) - origin;
}

bool shot_has_gps(const ImageCollection& collection, int i) { return exifHasGps(imageAt(collection, i)); }

void shot_gps_text(const ImageCollection& collection, int i, int k, QString* out) {
  exifFieldText(imageAt(collection, i), k, out);
}

// The texts start empty because shot_gps_text appends to its target; reusing one string would run
// the values together.
qel::Point3d shot_gps_metres(const ImageCollection& collection, int i) {
  QString longitude, latitude, altitude;
  shot_gps_text(collection, i, 1, &longitude);
  shot_gps_text(collection, i, 2, &latitude);
  shot_gps_text(collection, i, 3, &altitude);
  return fromTexts(longitude, latitude, altitude);
}

qel::Point3d shot_gps_degrees(const ImageCollection& collection, int i) {
  QString longitude, latitude, altitude;
  shot_gps_text(collection, i, 1, &longitude);
  shot_gps_text(collection, i, 2, &latitude);
  shot_gps_text(collection, i, 3, &altitude);
  const Dms lon = parsed(longitude), lat = parsed(latitude);
  return {dms_to_degrees(lon.d, lon.m, lon.s), dms_to_degrees(lat.d, lat.m, lat.s), altitudeOf(altitude)};
}

qel::Point3d shot_gps_metres_relative(const ImageCollection& collection, int i, const qel::Point3d& origin) {
  return shot_gps_metres(collection, i) - origin;
}

// Here i is a storage index: with order {2, 0, 1}, i = 0 reads entry 0, while shot_gps_metres
// would read image 2.
qel::Point3d shot_gps_metres_from_index(const ImageCollection& collection, int i) {
  return fromTexts(textAt(collection.longitudes, i), textAt(collection.latitudes, i),
                   textAt(collection.altitudes, i));
}

qel::Point3d shot_gps_metres_from_index_relative(const ImageCollection& collection, int i,
                                                 const qel::Point3d& origin) {
  return shot_gps_metres_from_index(collection, i) - origin;
}
