// Importer of Vesk projects (root VeskProject). A project that lists images
// is refused: the format of its img elements is unknown here. The importer
// owns its result; the calling thread.
#pragma once

#include <qel/shot.h>

#include <QStringList>
#include <QVector>

class VeskImporter {
 public:
  VeskImporter() = default;

  // Takes the buffer (allocated with new[]) and frees it on every path.
  bool readVeskProject(char* data, int size);

  QVector<qel::Shot> shots;
  QStringList imageNames;
};
