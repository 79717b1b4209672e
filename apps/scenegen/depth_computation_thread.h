// The depth of every shot of a data set, rendered from the data set's model
// in a worker thread, the shots shared among several hidden contexts that
// draw the one loaded mesh (MAROVANE_THREADS caps how many). Created on the
// GUI thread (the renderers' hidden surfaces); signals reach the window
// through queued connections, newDepth in shot order.
#pragma once

#include "apps/scenegen/depth.h"

#include <qel/shot.h>

#include <QString>
#include <QThread>
#include <QVector>

#include <memory>
#include <vector>

class DepthComputationThread : public QThread {
  Q_OBJECT

 public:
  // contexts: 0 for one per core (at most 8, at most one per shot).
  DepthComputationThread(const QString& modelPath, const QVector<qel::Shot>& shots, int type, int contexts = 0);

 signals:
  void newDepth(int i, float val);
  void progress(int perc);
  // The model could not be loaded; no depth follows.
  void modelNotFound(QString path);

 protected:
  void run() override;

 private:
  QString modelPath_;
  QVector<qel::Shot> shots_;
  int type_;
  Depth depth_;
  std::vector<std::unique_ptr<Depth>> helpers_;
};
