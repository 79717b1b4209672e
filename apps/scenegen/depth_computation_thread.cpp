#include "apps/scenegen/depth_computation_thread.h"

#include <QDebug>

DepthComputationThread::DepthComputationThread(const QString& modelPath, const QVector<qel::Shot>& shots, int type)
    : modelPath_(modelPath), shots_(shots), type_(type) {}

void DepthComputationThread::run() {
  if (!depth_.initializeGL()) {
    qDebug() << "depths: no GL context in the depth thread; none computed";
    return;
  }
  if (!depth_.loadModel(modelPath_)) {
    emit modelNotFound(modelPath_);
    depth_.releaseGL();
    return;
  }
  const int n = shots_.size();
  for (int i = 0; i < n && !isInterruptionRequested(); ++i) {
    emit newDepth(i, depth_.computeDepth(shots_[i], type_));
    emit progress(int(double(i + 1) / double(n) * 100.0));
  }
  depth_.releaseGL();
}
