#include "apps/scenegen/downsampling_thread.h"

#include <QDebug>
#include <QFileInfo>

namespace {

const int kLongerSide = 256;
const float kDotsPerInch = 75;

}  // namespace

DownsamplingThread::DownsamplingThread(const QStringList& photos, const QStringList& thumbnails)
    : photos_(photos), thumbnails_(thumbnails) {}

bool DownsamplingThread::makePath(const QDir& dir) { return dir.exists() || QDir().mkpath(dir.absolutePath()); }

void DownsamplingThread::run() {
  const int n = photos_.size();
  if (n == 0 || n != thumbnails_.size()) return;
  if (!downsampler_.initializeGL()) {
    qDebug() << "thumbnails: no GL context in the downsampling thread; none made";
    return;
  }
  downsampler_.setOrientationAware(true);
  for (int i = 0; i < n && !isInterruptionRequested(); ++i) {
    const QString& thumbnail = thumbnails_[i];
    if (!QFileInfo::exists(thumbnail)) {
      // An address or an unresolved name is no local photo to read.
      const QString& photo = photos_[i];
      if (!QFileInfo(photo).isAbsolute() || !downsampler_.loadImage(photo)) {
        qDebug().noquote() << QStringLiteral("thumbnails: cannot read %1; no thumbnail for it").arg(photo);
      } else {
        makePath(QFileInfo(thumbnail).absoluteDir());
        downsampler_.setOutputSizeKeepingAspect(kLongerSide, 0);
        downsampler_.paintGL();
        if (!downsampler_.save(thumbnail, kDotsPerInch))
          qDebug().noquote() << QStringLiteral("thumbnails: cannot write %1").arg(thumbnail);
      }
    }
    emit newThumbnail(i, thumbnail);
    emit progress(int(double(i + 1) / double(n) * 100.0));
  }
  downsampler_.releaseGL();
}
