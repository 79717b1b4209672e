/*
 * Reads GPX text into a box: read_gpx resets the box, parses the bytes as XML and walks the root's
 * direct children, and read_gpx_point widens the box by one point at a time. The box is meaningful
 * only after a call that returned true, since a failure midway keeps the points already added.
 */
#include "apps/zq_geo_application/gpx_bounds.h"

#include <QDebug>
#include <QDomDocument>
#include <QDomElement>

#include <cstring>
#include <memory>

bool gpx_has_attribute(const QDomElement& node, const char* name) { return node.hasAttribute(QLatin1String(name)); }

bool GpxBounds::read_gpx(char* bytes, int size) {
  box_ = GeoBox();
  // Ownership is taken before the first return, so the buffer is freed on every path; a null
  // pointer leaves length at 0 and gives empty text.
  std::unique_ptr<char[]> owned(bytes);
  // The text ends at the first NUL byte.
  int length = 0;
  while (bytes != nullptr && length < size && bytes[length] != '\0') ++length;
  const QString text = QString::fromLatin1(bytes, length);
  QDomDocument document;
  if (!document.setContent(text)) return false;
  const QDomElement root = document.documentElement();
  if (root.tagName() != QLatin1String("gpx")) return false;
  qDebug() << "gpx data found";
  int points = 0;
  for (QDomElement child = root.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    if (child.tagName() != QLatin1String("wpt") && child.tagName() != QLatin1String("trkpt")) continue;
    qDebug() << "wpt found";
    if (!read_gpx_point(child)) return false;
    ++points;
  }
  // A file without a usable point would give the empty box as the map's corners.
  return points > 0;
}

bool GpxBounds::read_gpx_point(const QDomElement& node) {
  if (!gpx_has_attribute(node, "lon") || !gpx_has_attribute(node, "lat")) return false;
  const double x = node.attribute(QStringLiteral("lon")).toDouble();
  const double y = node.attribute(QStringLiteral("lat")).toDouble();
  extend_box(box_, qel::Point3d(x, y, 0));
  qDebug() << "lon " << x << " lat " << y;
  return true;
}
