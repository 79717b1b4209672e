/*
 * Turns a project's XML into parallel lists of shots and image names plus a list of mesh files.
 * File and string input is parsed into an XmlElement tree first, a DOM node is converted to one,
 * and the same attribute loop then fills the shot. The outputs are touched after a successful
 * parse, so a failed read leaves them as they were.
 */
#include "kvxindex/gridwell_project.h"

#include <qel/shot_attributes.h>

#include <QDomElement>
#include <QFile>

#include <string_view>

void readShotFromElement(const XmlElement& element, qel::Shot* shot) {
  for (qel::ShotAttribute a : qel::kShotAttributeReadOrder) {
    // A missing attribute is an empty text: zeros, or for the rotation (no
    // sixteen numbers) the rotation the shot already had.
    const QByteArray text = element.value(QLatin1String(qel::shotAttributeName(a))).toLatin1();
    // The view borrows the bytes of text, which lives until the call has returned.
    qel::readShotAttribute(shot, a, std::string_view(text.constData(), size_t(text.size())));
  }
}

void readGridwellTree(const XmlElement& root, QVector<qel::Shot>* shots, QStringList* imageNames,
                      QStringList* modelNames) {
  for (const XmlElement& group : root.children) {
    if (group.tag == QLatin1String("RasterGroup")) {
      for (const XmlElement& raster : group.children) {
        if (raster.tag != QLatin1String("GWRaster")) continue;
        // A fresh shot and name per raster keep values of the previous raster out when a part is
        // missing.
        qel::Shot shot;
        QString name;
        for (const XmlElement& part : raster.children) {
          if (part.tag == QLatin1String("QELCamera"))
            readShotFromElement(part, &shot);
          else if (part.tag == QLatin1String("Plane"))
            name = part.value(QLatin1String("fileName"));
        }
        // Both lists grow together, even without a camera or plane, so one index fits both.
        shots->append(shot);
        imageNames->append(name);
      }
    } else if (group.tag == QLatin1String("MeshGroup")) {
      for (const XmlElement& mesh : group.children) {
        if (mesh.tag != QLatin1String("GWMesh")) continue;
        // A mesh without a file name ends its group; later groups are still read.
        if (!mesh.has(QLatin1String("filename"))) break;
        modelNames->append(mesh.value(QLatin1String("filename")));
      }
    }
  }
}

bool readGridwellProject(const QString& path, QVector<qel::Shot>* shots, QStringList* imageNames,
                         QStringList* modelNames) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  file.close();
  XmlElement root;
  if (!parseXmlElementTree(bytes, &root)) return false;
  readGridwellTree(root, shots, imageNames, modelNames);
  return true;
}

bool readShotFromDom(const QDomNode& element, qel::Shot* shot) {
  readShotFromElement(xmlElementTreeFromDom(element.toElement()), shot);
  return true;
}

bool readShotFromString(const QByteArray& text, qel::Shot* shot) {
  XmlElement root;
  if (!parseXmlElementTree(text, &root)) return false;
  readShotFromElement(root, shot);
  return true;
}
