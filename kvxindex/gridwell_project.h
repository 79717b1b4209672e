// Reader of Gridwell projects (.gwp): one shot and one image name per raster,
// and the mesh file names; the shot reader also reads back the qelCamera
// texts of the scene generator's table. Takes what it finds without
// validating: missing attributes give zeros, never an error. Calling thread.
#pragma once

#include "kvxindex/xml_element_tree.h"

#include <qel/shot.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

class QDomNode;

// Appends to the three lists. False (nothing appended) when the file does
// not open or is no well-formed XML.
bool readGridwellProject(const QString& path, QVector<qel::Shot>* shots, QStringList* imageNames,
                         QStringList* modelNames);
// Reads the camera attributes of the element into the shot; always true.
bool readShotFromDom(const QDomNode& element, qel::Shot* shot);
// Parses the text as one element and reads it; false when it does not parse.
bool readShotFromString(const QByteArray& text, qel::Shot* shot);

// The same readers over the element tree the index reader works on.
void readGridwellTree(const XmlElement& root, QVector<qel::Shot>* shots, QStringList* imageNames,
                      QStringList* modelNames);
void readShotFromElement(const XmlElement& element, qel::Shot* shot);
