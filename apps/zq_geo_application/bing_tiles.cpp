/*
 * Turns longitude and latitude into a tile column and row on the Web Mercator square, and those
 * into a quadkey and an address. bing_tile_url() chains tile_x(), tile_y() and tile_quadkey(),
 * while bing_zoom_for_area() separately derives a zoom from the width of an area. The functions
 * share constants but no changing state.
 */
#include "apps/zq_geo_application/bing_tiles.h"

#include "kvxindex/gps_position.h"

#include <QDebug>

#include <cmath>

const double metres_per_degree = 2 * 3.141592653589793 * 6378137 / 360;

namespace {

const double kPi = 3.141592653589793;
const double kMaxLatitude = 85.05112878;

// 2^z by repeated squaring; its reciprocal for a negative z.
double power_of_two(int z) {
  double result = 1, base = 2;
  for (unsigned e = unsigned(z < 0 ? -z : z); e != 0; e >>= 1) {
    if (e & 1u) result *= base;
    base *= base;
  }
  return z < 0 ? 1 / result : result;
}

// floor(v) within 0 ... tiles - 1; NaN gives 0.
int clamp_tile(double v, int zoom) {
  const double last = power_of_two(zoom) - 1;
  if (!(v >= 0)) return 0;
  // Longitude 180 would land one past the end: at zoom 3 it gives 8, which is held to column 7.
  if (v > last) v = last;
  return int(std::floor(v));
}

}  // namespace

int tile_x(double longitude, int zoom) { return clamp_tile((longitude + 180) / 360 * power_of_two(zoom), zoom); }

int tile_y(double latitude, int zoom) {
  if (latitude > kMaxLatitude) latitude = kMaxLatitude;
  if (latitude < -kMaxLatitude) latitude = -kMaxLatitude;
  const double r = latitude * kPi / 180;
  return clamp_tile((1 - std::log(std::tan(r) + 1 / std::cos(r)) / kPi) / 2 * power_of_two(zoom), zoom);
}

QString tile_quadkey(int level, int x, int y) {
  QString key;
  // Level 2 with x = 1 and y = 2: bit 1 gives 0 + 2, bit 0 gives 1 + 0, so the key is "21".
  for (int b = level - 1; b >= 0; --b) key += QChar('0' + ((x >> b) & 1) + 2 * ((y >> b) & 1));
  return key;
}

int bing_zoom_for_area(double longitudeA, double latitudeA, double longitudeB, double latitudeB) {
  const double dx = degrees_to_metres(longitudeB, latitudeB, 0)[0] - degrees_to_metres(longitudeA, latitudeA, 0)[0];
  qDebug() << "max delta x  " << dx;
  const double v = std::cos(latitudeA * kPi / 180) / dx * (metres_per_degree * 360);
  static const double inverseLn2 = 1 / std::log(2.0);
  const double zoom = std::log(v) * inverseLn2;
  // Range-checked in double: NaN and infinities give 0.
  if (!(zoom >= 0) || !std::isfinite(zoom)) return 0;
  if (zoom > 17) return 17;
  // Truncation keeps 2^zoom no larger than v: v = 1000 gives 9.97 and so zoom 9, with 2^9 = 512.
  return int(zoom);
}

QString bing_tile_url(double longitude, double latitude, int zoom, const QString& host) {
  const int x = tile_x(longitude, zoom);
  const int y = tile_y(latitude, zoom);
  qDebug() << "tile dec   coord " << longitude << " " << latitude;
  qDebug() << "tile pixel coord " << x << " " << y;
  return QStringLiteral("http://") + host + QStringLiteral("/tiles/a") + tile_quadkey(zoom, x, y) +
         QStringLiteral(".jpeg?g=0");
}
