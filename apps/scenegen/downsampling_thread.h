// The thumbnails of a data set, made on the graphics card in a worker thread:
// one per photo whose thumbnail file does not exist yet. Created on the GUI
// thread (the downsampler's hidden surface); signals reach the window through
// queued connections.
#pragma once

#include "apps/scenegen/ImageUtils/src/gldownsampler.h"

#include <QDir>
#include <QStringList>
#include <QThread>

class DownsamplingThread : public QThread {
  Q_OBJECT

 public:
  DownsamplingThread(const QStringList& photos, const QStringList& thumbnails);

  // Creates the folder and its missing parents; existing ones stay.
  static bool makePath(const QDir& dir);

 signals:
  void newThumbnail(int i, QString filename);
  void progress(int perc);

 protected:
  void run() override;

 private:
  QStringList photos_;
  QStringList thumbnails_;
  GLDownsampler downsampler_;
};
