// Bing aerial tile addresses: the zoom level whose one tile covers an area,
// the tile's x and y, its quadkey and the address on a tile host. Nothing is
// downloaded. Pure functions; any thread.
#pragma once

#include <QString>

// 2 pi 6378137 / 360: one degree on the WGS84 equator, in metres.
extern const double metres_per_degree;

// Tile column and row at zoom z; latitudes beyond +-85.05112878 are taken at
// that bound, and both results lie in 0 ... 2^z - 1.
int tile_x(double longitude, int zoom);
int tile_y(double latitude, int zoom);
// level digits, most significant bit first: '0' + bit of x + 2 * bit of y.
QString tile_quadkey(int level, int x, int y);

// The zoom (0 ... 17) whose tile spans the area from A (south-west) to B
// (north-east); an area without width gives 0.
int bing_zoom_for_area(double longitudeA, double latitudeA, double longitudeB, double latitudeB);
QString bing_tile_url(double longitude, double latitude, int zoom, const QString& host);
