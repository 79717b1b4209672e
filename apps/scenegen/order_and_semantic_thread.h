// The browsing order and the semantic values of a collection, from per-shot
// features (time, colour signatures, camera direction and position, depth)
// and two sets of user weights. The features of each photo are kept in a
// process-wide cache so that a run with other weights reads no photo again;
// the cache and the distance weights belong to one run at a time (a second
// run waits for the first). The thread is created on the GUI thread; its
// signals reach the window through queued connections.
#pragma once

#include <qel/shot.h>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

struct ShotFeatures {
  QString path;
  QDateTime time;
  float direction[3] = {0, 0, 0};
  float position[3] = {0, 0, 0};
  float depth = 0;
  int histogram[64] = {};
  int grid[192] = {};  // 4 x 4 cells of (blue, green, red); the rest unused
};

// The seven weights time, histogram, grid, direction, position, depth,
// offset, each divided by their sum; a sum of 0 leaves them all 0.
void setDistanceWeights(float time, float histogram, float grid, float direction, float position, float depth,
                        float offset);
// The weighted distance of two shots under the current weights.
int shotDistance(const ShotFeatures& a, const ShotFeatures& b);
// Clusters of near shots chained by nearest neighbours: element k is the
// shot at position k. An interruption of the calling thread, checked between
// rows, gives an empty order.
QVector<int> computeShotOrder(const QVector<ShotFeatures>& features);
// The distance accumulated along the order, per shot.
QVector<int> computeSemanticValues(const QVector<ShotFeatures>& features, const QVector<int>& order);

// Feature builders: the photo's 64-bin colour histogram and its grid of
// mean cell colours; a photo that cannot be read gives zeros.
void colourHistogram(const QString& path, int* histogram64);
void colourGrid(const QString& path, int columns, int rows, int* grid);
QDateTime shotTime();

// The colour functions of the signature distance (single precision).
void srgbToXyz(float r, float g, float b, float* xyz);
void xyzToLab(const float* xyz, float* lab);
float labDistance(const float* lab1, const float* lab2);
float signatureDistance(const int* p, const int* q, int length, int step);
int directionDistance(const float* a, const float* b);
int positionDistance(const float* a, const float* b);

class OrderAndSemanticThread : public QThread {
  Q_OBJECT

 public:
  // p0 ... p5 the order weights and p6 ... p11 the semantic weights, each set
  // in the order time, direction, position, depth, histogram, grid.
  OrderAndSemanticThread(const QStringList& paths, const QVector<qel::Shot>& shots, const QVector<float>& depths,
                         float p0, float p1, float p2, float p3, float p4, float p5, float p6, float p7, float p8,
                         float p9, float p10, float p11);

  // The cache as the last run left it (tests).
  static QVector<ShotFeatures> cachedFeatures();
  // How many photos runs have read so far (tests).
  static int photosRead();

 signals:
  void featuresProgress(int perc);
  void orderProgress(int perc);
  void semanticProgress(int perc);
  void newOrder(QVector<int> order);
  void newSemantic(QVector<int> values);

 protected:
  void run() override;

 private:
  QStringList paths_;
  QVector<qel::Shot> shots_;
  QVector<float> depths_;
  float orderWeights_[7];
  float semanticWeights_[7];
};
