// The process-wide scene settings: the index reader copies the background and
// the start camera of the last index read into it; the window part belongs to
// the programs' settings stores. One instance, no locks: one reader at a time.
#pragma once

#include "kvxindex/fotheran_index.h"

#include <qel/shot.h>

#include <QStringList>
#include <QVector>

class SceneSettings {
 public:
  // Numbering of this record: 0 plain colour, 1 dome, 2 orthographic plane.
  enum BackgroundMode { PlainBackground = 0, SphereBackground = 1, OrthoPlaneBackground = 2 };

  SceneSettings();

  int ramusage = 0;
  int gpuusage = 0;

  int backgroundMode = PlainBackground;
  QVector<SphereVertex> sphereVertices;
  float backgroundColor[4];
  float cameraSpeed = 1.0f;
  qel::Shot startCamera;

  QStringList recentDatasets;
  int maxRecentFiles = 0;
  int windowPosition[2] = {0, 0};
  int windowSize[2] = {-1, -1};  // -1: none stored
  bool windowMaximized = false;
  bool instructions = false;
  float thumbnailBarHeights[2] = {60.0f, 18.0f};
};

extern SceneSettings sceneSettings;
