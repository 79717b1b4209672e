#include "kvxindex/fotheran_index_write.h"

#include <qel/shot_attributes.h>

#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <string>

namespace {

QString text(const std::string& s) { return QString::fromLatin1(s.data(), int(s.size())); }
QString number(double v) { return text(qel::numberText(v)); }

// Three values joined by single blanks, no blank at the end; doubles exact.
QString triple(const double* v) {
  return text(qel::exactNumberText(v[0]) + " " + qel::exactNumberText(v[1]) + " " + qel::exactNumberText(v[2]));
}
QString triple(float a, float b, float c) {
  return text(qel::numberText(a) + " " + qel::numberText(b) + " " + qel::numberText(c));
}

// The text after the last slash or backslash.
QString fileNamePart(const QString& path) {
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

bool isPermutation(const QVector<int>& order, int n) {
  if (order.size() != n) return false;
  QVector<bool> seen(n, false);
  for (int k : order) {
    if (k < 0 || k >= n || seen[k]) return false;
    seen[k] = true;
  }
  return true;
}

// Completes the per-shot containers to one entry per image.
void completeForWriting(ImageCollection& c) {
  const int n = c.colormaps.size();
  if (c.order.isEmpty())
    for (int i = 0; i < n; ++i) c.order << i;
  if (c.sems.isEmpty())
    for (int i = 0; i < n; ++i) c.sems << i + 1;
  if (c.projectables.isEmpty())
    for (int i = 0; i < c.shots.size(); ++i) c.projectables << QStringLiteral("true");
  while (c.sems.size() < n) c.sems << c.sems.size() + 1;
  while (c.shots.size() < n) c.shots << qel::Shot();
  while (c.projectables.size() < n) c.projectables << QStringLiteral("false");
  while (c.depths.size() < n) c.depths << 1.0f;
  for (QStringList* list : {&c.thumbnails, &c.altitudes, &c.longitudes, &c.latitudes, &c.times})
    while (list->size() < n) *list << QString();
}

}  // namespace

void fotheranIndexWrite::setBackgroundColor(float r, float g, float b, float a) {
  backgroundColor[0] = r;
  backgroundColor[1] = g;
  backgroundColor[2] = b;
  backgroundColor[3] = a;
}

void fotheranIndexWrite::setSphereBackground(const QVector<float>& heights, const QVector<SphereVertex>& colours) {
  backgroundMode = SphereBackground;
  sphereVertices.clear();
  for (int i = 0; i < heights.size() && i < colours.size(); ++i) {
    SphereVertex v = colours[i];
    v.height = heights[i];
    sphereVertices.append(v);
  }
}

void fotheranIndexWrite::setFrameTransform(const double* values16) {
  std::copy(values16, values16 + 16, frameTransform);
}

void fotheranIndexWrite::setMetricOffset(double x, double y, double z) {
  metricOffset[0] = x;
  metricOffset[1] = y;
  metricOffset[2] = z;
}

void fotheranIndexWrite::setMapCorners(double bottomX, double bottomY, double bottomZ, double topX, double topY,
                                       double topZ) {
  mapBottomCorner[0] = bottomX;
  mapBottomCorner[1] = bottomY;
  mapBottomCorner[2] = bottomZ;
  mapTopCorner[0] = topX;
  mapTopCorner[1] = topY;
  mapTopCorner[2] = topZ;
}

void writeShotElement(const qel::Shot& shot, QXmlStreamWriter& writer, const QString& tag) {
  writer.writeStartElement(tag);
  for (qel::ShotAttribute a : qel::kShotAttributeWriteOrder)
    writer.writeAttribute(QLatin1String(qel::shotAttributeName(a)), text(qel::writeShotAttribute(shot, a)));
  writer.writeEndElement();
}

void writeCollection(ImageCollection& c, QXmlStreamWriter& writer) {
  completeForWriting(c);
  const int n = c.colormaps.size();
  const bool ordered = isPermutation(c.order, n);
  writer.writeStartElement(QStringLiteral("collection"));
  if (!c.name.isEmpty()) writer.writeAttribute(QStringLiteral("name"), c.name);
  if (!c.shotFrameIsIdentity())
    writer.writeAttribute(QStringLiteral("shotFrame"), text(qel::numberListText(c.shotFrame, 16)));
  writer.writeAttribute(QStringLiteral("thumbnailBar"), c.thumbnailBar != 0 ? QStringLiteral("top") : QStringLiteral("bottom"));
  writer.writeAttribute(QStringLiteral("shotColor"), text(qel::numberListText(c.shotColor, 3)));
  writer.writeAttribute(QStringLiteral("frameletsScale"), number(c.frameletsScale));
  writer.writeAttribute(QStringLiteral("projectionReliability"), number(c.projectionReliability));
  for (int j = 0; j < n; ++j) {
    const int k = ordered ? c.order[j] : j;
    writer.writeStartElement(QStringLiteral("shot"));
    writer.writeAttribute(QStringLiteral("id"), QString::number(j));
    writer.writeAttribute(QStringLiteral("sem"), QString::number(c.sems[k]));
    writer.writeAttribute(QStringLiteral("colormap"), c.colormaps[k]);
    writer.writeAttribute(QStringLiteral("thumbnail"), c.thumbnails[k]);
    writer.writeAttribute(QStringLiteral("projectable"), c.projectables[k]);
    writer.writeAttribute(QStringLiteral("depth"), number(c.depths[k]));
    writer.writeAttribute(QStringLiteral("longitude"), c.longitudes[k]);
    writer.writeAttribute(QStringLiteral("latitude"), c.latitudes[k]);
    writer.writeAttribute(QStringLiteral("altitude"), c.altitudes[k]);
    writer.writeAttribute(QStringLiteral("time"), c.times[k]);
    writeShotElement(c.shots[k], writer, QStringLiteral("QELCamera"));
    writer.writeEndElement();
  }
  writer.writeEndElement();
}

bool fotheranIndexWrite::saveIndex(const QString& path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QXmlStreamWriter writer(&file);
  writer.setAutoFormatting(true);
  writer.setAutoFormattingIndent(2);
  writer.writeStartDocument();
  writer.writeStartElement(QStringLiteral("scene"));
  if (!name.isEmpty()) writer.writeAttribute(QStringLiteral("name"), name);
  for (ImageCollection& c : collections) writeCollection(c, writer);

  writer.writeStartElement(QStringLiteral("model"));
  writer.writeAttribute(QStringLiteral("filename"), QStringLiteral("./") + fileNamePart(modelFilename));
  writer.writeEndElement();

  writer.writeStartElement(QStringLiteral("camera"));
  writer.writeStartElement(QStringLiteral("physic"));
  writer.writeAttribute(QStringLiteral("speed"), number(cameraSpeed));
  writer.writeEndElement();
  if (startCamera.intrinsics.PixelSizeMm[0] > 0 && startCamera.intrinsics.PixelSizeMm[1] > 0)
    writeShotElement(startCamera, writer, QStringLiteral("StartCam"));
  writer.writeEndElement();

  writer.writeStartElement(QStringLiteral("frame"));
  writer.writeAttribute(QStringLiteral("transform"), text(qel::numberListText(frameTransform, 16, true)));
  writer.writeAttribute(QStringLiteral("metric_offset"), triple(metricOffset));
  writer.writeAttribute(QStringLiteral("map_name"), QStringLiteral("./") + fileNamePart(mapName));
  writer.writeAttribute(QStringLiteral("map_bottom_corner"), triple(mapBottomCorner));
  writer.writeAttribute(QStringLiteral("map_top_corner"), triple(mapTopCorner));
  writer.writeEndElement();

  writer.writeStartElement(QStringLiteral("background"));
  writer.writeAttribute(QStringLiteral("rgb"), text(qel::numberListText(backgroundColor, 3)));
  if (backgroundMode == OrthoPlaneBackground) {
    writer.writeEmptyElement(QStringLiteral("orthoPlane"));
  } else if (backgroundMode == SphereBackground) {
    writer.writeStartElement(QStringLiteral("sphere"));
    for (const SphereVertex& v : sphereVertices) {
      writer.writeEmptyElement(QStringLiteral("vertex"));
      writer.writeAttribute(QStringLiteral("height"), number(v.height));
      writer.writeAttribute(QStringLiteral("rgb"), triple(v.r, v.g, v.b));
    }
    writer.writeEndElement();
  }
  writer.writeEndElement();

  writer.writeStartElement(QStringLiteral("lighting"));
  writer.writeAttribute(QStringLiteral("enabled"), lighting ? QStringLiteral("true") : QStringLiteral("false"));
  writer.writeEndElement();

  writer.writeEndElement();
  writer.writeEndDocument();
  if (writer.hasError()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}
