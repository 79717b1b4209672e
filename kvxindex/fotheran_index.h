// The in-memory form of one .kvx collection index: scene-wide fields and the
// photo collections. The reader fills it, the writer serialises it; both own
// their own copy. Plain data, no locks: the calling thread only.
#pragma once

#include "kvxindex/image_collection.h"

#include <qel/shot.h>

#include <QString>
#include <QVector>

// One vertex of the background dome.
struct SphereVertex {
  float r = 0;
  float g = 0;
  float b = 0;
  float height = 0;
};

class fotheranIndex {
 public:
  enum BackgroundMode { PlainBackground = 0, OrthoPlaneBackground = 1, SphereBackground = 2 };

  fotheranIndex();

  QString name;           // written when not empty, never read back
  QString modelFilename;  // resolved against the index location when read
  QVector<ImageCollection> collections;
  qel::Shot startCamera;
  float cameraSpeed = 1.0f;
  double frameTransform[16];  // row after row
  double metricOffset[3] = {0, 0, 0};
  int backgroundMode = PlainBackground;
  float backgroundColor[4] = {0, 0, 0, 1};
  QVector<SphereVertex> sphereVertices;
  bool lighting = false;
  float upDir[3] = {0, 1, 0};
  float forwardDir[3] = {0, 0, -1};
  QString mapName;  // as written in the file
  double mapTopCorner[3] = {0, 0, 0};
  double mapBottomCorner[3] = {0, 0, 0};
};
