// The .kvx index writer: an index record filled through setters and saved
// as one XML file. Saving goes through a temporary file that replaces the
// old one only when everything was written. Calling thread only.
#pragma once

#include "kvxindex/fotheran_index.h"

#include <qel/shot.h>

#include <QString>
#include <QVector>

class QXmlStreamWriter;

class fotheranIndexWrite : public fotheranIndex {
 public:
  fotheranIndexWrite() = default;
  ~fotheranIndexWrite() = default;

  void setName(const QString& text) { name = text; }
  void setModelFilename(const QString& path) { modelFilename = path; }
  void setCameraSpeed(float speed) { cameraSpeed = speed; }
  void setBackgroundColor(float r, float g, float b, float a);
  void setOrthoPlaneBackground() { backgroundMode = OrthoPlaneBackground; }
  // One vertex per height, coloured by colours[i] (their heights unused).
  void setSphereBackground(const QVector<float>& heights, const QVector<SphereVertex>& colours);
  void setLighting(bool on) { lighting = on; }
  void setMapName(const QString& path) { mapName = path; }
  void setFrameTransform(const double* values16);
  void setMetricOffset(double x, double y, double z);
  void setMapCorners(double bottomX, double bottomY, double bottomZ, double topX, double topY, double topZ);
  void setStartCamera(const qel::Shot& shot) { startCamera = shot; }
  void addCollection(const ImageCollection& collection) { collections.append(collection); }

  // False when the file cannot be written; the previous file then stays.
  bool saveIndex(const QString& path);
};

// Writes one collection element. Per-shot containers shorter than colormaps
// are completed first (a missing camera is the default shot, written as not
// projectable), so the collection given changes.
void writeCollection(ImageCollection& collection, QXmlStreamWriter& writer);
// Writes one shot camera element under the given tag.
void writeShotElement(const qel::Shot& shot, QXmlStreamWriter& writer, const QString& tag);
