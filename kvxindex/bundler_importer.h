// Importer of Bundler results: the camera file ("# Bundle file v0.3") into
// calibrated shots, and the image list naming each camera's photograph.
// No state; the calling thread.
#pragma once

#include <qel/shot.h>

#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <string>

class BundlerImporter {
 public:
  // Appends one shot per camera record; true when shots is not empty after.
  bool readBundlerFile(const QString& path, QVector<qel::Shot>* shots);
  // Appends the first word of each of the first n lines (an empty name for
  // lines past the end); true when names is not empty after.
  bool readImageList(const QString& path, QStringList* names, int n);
  // One line of at most capacity - 1 characters; LF, CR or CR LF end it and
  // the rest of a longer line is dropped. *atEnd tells the file had no line.
  static std::string readBundlerLine(std::FILE* file, int capacity = 100, bool* atEnd = nullptr);
};

// Viewport and principal point from the photograph's frame header, pixel
// size (1, 1); focal length, distortion and pose stay. Always true: an image
// that cannot be read gives a zero viewport.
bool setIntrinsicsFromImage(qel::Shot* shot, const QString& imagePath);
