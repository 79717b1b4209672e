// The depth of every shot of a data set, rendered from the data set's model
// in a worker thread. Created on the GUI thread (the renderer's hidden
// surface); signals reach the window through queued connections.
#pragma once

#include "apps/scenegen/depth.h"

#include <qel/shot.h>

#include <QString>
#include <QThread>
#include <QVector>

class DepthComputationThread : public QThread {
  Q_OBJECT

 public:
  DepthComputationThread(const QString& modelPath, const QVector<qel::Shot>& shots, int type);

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
};
