/*
 * Accepts a parsed document only when its root is VeskProject and no img sits directly inside an
 * images child of that root.
 */
#include "kvxindex/vesk_importer.h"

#include "kvxindex/xml_element_tree.h"

#include <QDebug>

bool VeskImporter::readVeskProject(char* data, int size) {
  QByteArray bytes;
  // Deep copy, so the buffer can go before parsing starts.
  if (data && size > 0) bytes = QByteArray(data, size);
  delete[] data;
  XmlElement root;
  if (!parseXmlElementTree(bytes, &root)) return false;
  if (root.tag != QLatin1String("VeskProject")) return false;
  qDebug() << "vesk project found";
  for (const XmlElement& child : root.children) {
    if (child.tag != QLatin1String("images")) continue;
    for (const XmlElement& image : child.children)
      if (image.tag == QLatin1String("img")) return false;
  }
  return true;
}
