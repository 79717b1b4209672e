/*
 * Turns the index record held in memory into one XML document and puts it on disk. The setters
 * fill fields inherited from the base record; saveIndex walks these in a fixed element order,
 * builds the complete text in memory, and opens the target file after that. Collections and
 * cameras go through templates that take the output as a type parameter, so the same code feeds
 * the saved file and a QXmlStreamWriter supplied by a caller. Writing a collection first fills up
 * its short lists in place, so a save can change the record it saves.
 */
#include "kvxindex/fotheran_index_write.h"

#include "kvxindex/xml_text_writer.h"

#include <qel/shot_attributes.h>

#include <QSaveFile>
#include <QXmlStreamWriter>

#include <algorithm>
#include <string>

namespace {

// The element calls of QXmlStreamWriter under the names of XmlTextWriter,
// so one template writes through either.
struct QtXmlOut {
  // Borrowed from the caller: elements land at its current position, and no document start or end
  // is written here.
  QXmlStreamWriter& w;
  void startElement(const char* tag) { w.writeStartElement(QLatin1String(tag)); }
  void attribute(const char* name, const QString& value) { w.writeAttribute(QLatin1String(name), value); }
  // Each byte becomes one character, so the value has to be Latin-1 or plain ASCII; text from
  // users goes through attribute() as a QString instead.
  void asciiAttribute(const char* name, const std::string& value) {
    w.writeAttribute(QLatin1String(name), QString::fromLatin1(value.data(), int(value.size())));
  }
  void endElement() { w.writeEndElement(); }
};

std::string number(double v) { return qel::numberText(v); }

// Three values joined by single blanks, no blank at the end; doubles exact.
std::string triple(const double* v) {
  return qel::exactNumberText(v[0]) + " " + qel::exactNumberText(v[1]) + " " + qel::exactNumberText(v[2]);
}
// Used for vertex colours. Like the double version it leaves no blank at the end, whereas
// numberListText ends its lists with one ("0 0 0 ").
std::string triple(float a, float b, float c) {
  return qel::numberText(a) + " " + qel::numberText(b) + " " + qel::numberText(c);
}

// The text after the last slash or backslash.
QString fileNamePart(const QString& path) {
  // Both separators count, so "C:\\models\\site/mesh.ply" gives "mesh.ply". With neither present
  // both searches return -1, and mid(0) keeps the whole text.
  const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

// True when order holds each of 0 to n-1 exactly once. The range test has to come before seen[k]
// is read; {0, 0, 7} with n = 3 fails at the second 0.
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
  // The number of colormaps decides how many shots are written; longer lists are not cut, their
  // surplus is just not written.
  const int n = c.colormaps.size();
  // A partly filled order is not padded here; it fails isPermutation later and storage order is
  // used.
  if (c.order.isEmpty())
    for (int i = 0; i < n; ++i) c.order << i;
  // Numbers start at 1, and padding below continues from the list's own length: {7} for three
  // images becomes {7, 2, 3}.
  if (c.sems.isEmpty())
    for (int i = 0; i < n; ++i) c.sems << i + 1;
  // Has to run before shots is padded, while its size still counts the cameras really given. One
  // camera for three images yields "true", "false", "false"; after padding all three would be
  // "true".
  if (c.projectables.isEmpty())
    for (int i = 0; i < c.shots.size(); ++i) c.projectables << QStringLiteral("true");
  while (c.sems.size() < n) c.sems << c.sems.size() + 1;
  while (c.shots.size() < n) c.shots << qel::Shot();
  while (c.projectables.size() < n) c.projectables << QStringLiteral("false");
  while (c.depths.size() < n) c.depths << 1.0f;
  // These have no default, so a missing entry is written as an attribute with empty text.
  for (QStringList* list : {&c.thumbnails, &c.altitudes, &c.longitudes, &c.latitudes, &c.times})
    while (list->size() < n) *list << QString();
}

template <class Out>
void writeShot(const qel::Shot& shot, Out& out, const char* tag) {
  out.startElement(tag);
  for (qel::ShotAttribute a : qel::kShotAttributeWriteOrder)
    out.asciiAttribute(qel::shotAttributeName(a), qel::writeShotAttribute(shot, a));
  out.endElement();
}

template <class Out>
void writeCollectionTo(ImageCollection& c, Out& out) {
  // Must precede the loop below, which indexes every list up to n - 1 without checking its length.
  completeForWriting(c);
  const int n = c.colormaps.size();
  // A bad order falls back to storage order as a whole, so no image is lost or written twice.
  const bool ordered = isPermutation(c.order, n);
  out.startElement("collection");
  if (!c.name.isEmpty()) out.attribute("name", c.name);
  if (!c.shotFrameIsIdentity()) out.asciiAttribute("shotFrame", qel::numberListText(c.shotFrame, 16));
  out.asciiAttribute("thumbnailBar", c.thumbnailBar != 0 ? "top" : "bottom");
  out.asciiAttribute("shotColor", qel::numberListText(c.shotColor, 3));
  out.asciiAttribute("frameletsScale", number(c.frameletsScale));
  out.asciiAttribute("projectionReliability", number(c.projectionReliability));
  for (int j = 0; j < n; ++j) {
    // With order {2, 0, 1} the first element written is image 2, under id 0 but with its own sem.
    // The id is the position, so the order is baked into the sequence of the elements.
    const int k = ordered ? c.order[j] : j;
    out.startElement("shot");
    out.asciiAttribute("id", std::to_string(j));
    out.asciiAttribute("sem", std::to_string(c.sems[k]));
    out.attribute("colormap", c.colormaps[k]);
    out.attribute("thumbnail", c.thumbnails[k]);
    out.attribute("projectable", c.projectables[k]);
    out.asciiAttribute("depth", number(c.depths[k]));
    out.attribute("longitude", c.longitudes[k]);
    out.attribute("latitude", c.latitudes[k]);
    out.attribute("altitude", c.altitudes[k]);
    out.attribute("time", c.times[k]);
    writeShot(c.shots[k], out, "QELCamera");
    out.endElement();
  }
  out.endElement();
}

}  // namespace

void fotheranIndexWrite::setBackgroundColor(float r, float g, float b, float a) {
  backgroundColor[0] = r;
  backgroundColor[1] = g;
  backgroundColor[2] = b;
  backgroundColor[3] = a;
}

// Replaces earlier vertices rather than adding to them, and stops at the shorter of the two lists.
void fotheranIndexWrite::setSphereBackground(const QVector<float>& heights, const QVector<SphereVertex>& colours) {
  backgroundMode = SphereBackground;
  sphereVertices.clear();
  for (int i = 0; i < heights.size() && i < colours.size(); ++i) {
    SphereVertex v = colours[i];
    // The height carried by the colour entry is overwritten: height 0.25 with colour {1, 0, 0, 9}
    // is stored as {1, 0, 0, 0.25}.
    v.height = heights[i];
    sphereVertices.append(v);
  }
}

// Copies 16 doubles, so the pointer must reach that many; it is not kept afterwards.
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
  QtXmlOut out{writer};
  // Owns the bytes behind constData(), so it has to live until writeShot returns.
  const QByteArray name = tag.toUtf8();
  writeShot(shot, out, name.constData());
}

void writeCollection(ImageCollection& collection, QXmlStreamWriter& writer) {
  QtXmlOut out{writer};
  writeCollectionTo(collection, out);
}

bool fotheranIndexWrite::saveIndex(const QString& path) {
  XmlTextWriter out;
  out.startElement("scene");
  if (!name.isEmpty()) out.attribute("name", name);
  // A non-const reference, because the completion edits the stored collections themselves.
  for (ImageCollection& c : collections) writeCollectionTo(c, out);

  out.startElement("model");
  // The folder is dropped, leaving a name relative to the index; an unset model gives just "./".
  out.attribute("filename", QStringLiteral("./") + fileNamePart(modelFilename));
  out.endElement();

  out.startElement("camera");
  out.startElement("physic");
  out.asciiAttribute("speed", number(cameraSpeed));
  out.endElement();
  // A default camera has pixel size 0 and is left out; the camera element then holds the speed
  // alone.
  if (startCamera.intrinsics.PixelSizeMm[0] > 0 && startCamera.intrinsics.PixelSizeMm[1] > 0)
    writeShot(startCamera, out, "StartCam");
  out.endElement();

  out.startElement("frame");
  // Map coordinates such as 4510123.257 must read back unchanged, so the transform and the triples
  // below are written as exact doubles.
  out.asciiAttribute("transform", qel::numberListText(frameTransform, 16, true));
  out.asciiAttribute("metric_offset", triple(metricOffset));
  out.attribute("map_name", QStringLiteral("./") + fileNamePart(mapName));
  out.asciiAttribute("map_bottom_corner", triple(mapBottomCorner));
  out.asciiAttribute("map_top_corner", triple(mapTopCorner));
  out.endElement();

  out.startElement("background");
  // Three of the four stored components are written; the alpha value does not reach the file.
  out.asciiAttribute("rgb", qel::numberListText(backgroundColor, 3));
  if (backgroundMode == OrthoPlaneBackground) {
    out.startElement("orthoPlane");
    out.endElement();
  } else if (backgroundMode == SphereBackground) {
    out.startElement("sphere");
    for (const SphereVertex& v : sphereVertices) {
      out.startElement("vertex");
      out.asciiAttribute("height", number(v.height));
      out.asciiAttribute("rgb", triple(v.r, v.g, v.b));
      out.endElement();
    }
    out.endElement();
  }
  out.endElement();

  out.startElement("lighting");
  out.asciiAttribute("enabled", lighting ? "true" : "false");
  out.endElement();

  const std::string& document = out.finish();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // A short write counts as failure. Cancelling discards the temporary file, so the previous index
  // stays as it was.
  if (file.write(document.data(), qint64(document.size())) != qint64(document.size())) {
    file.cancelWriting();
    return false;
  }
  // The target is replaced here and not earlier; a failure at this last step is also returned as
  // false.
  return file.commit();
}
