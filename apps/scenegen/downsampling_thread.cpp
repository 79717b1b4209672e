/*
 * Worker threads decode the photos and prepare their pixels, while the thumbnail thread alone does
 * the GL work and writes the files. Results are taken in photo order, so the signals come in that
 * order too, including for photos that give no thumbnail. The decoder starts after the GL context
 * exists, because it needs the largest texture size.
 */
#include "apps/scenegen/downsampling_thread.h"

#include "platform/thread_count.h"

#include <QDebug>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const int kLongerSide = 256;
const float kDotsPerInch = 75;

}  // namespace

DownsamplingThread::DownsamplingThread(const QStringList& photos, const QStringList& thumbnails)
    : photos_(photos), thumbnails_(thumbnails) {}

bool DownsamplingThread::makePath(const QDir& dir) { return dir.exists() || QDir().mkpath(dir.absolutePath()); }

namespace {

// Photos decoded ahead of the GL work on the other cores, at most a window
// of them waiting at a time so that memory stays bounded.
class PhotoDecoder {
 public:
  PhotoDecoder(const QStringList& photos, const std::vector<bool>& wanted, int largest, int threads)
      : photos_(photos), wanted_(wanted), largest_(largest), slots_(size_t(photos.size())),
        window_(std::max(2, threads * 2)) {
    // Started in the body, when the mutex, the counters and the other members the workers use
    // exist.
    for (int t = 0; t < threads; ++t) workers_.emplace_back([this] { work(); });
  }
  ~PhotoDecoder() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    // A worker in the middle of a photo finishes it first, so this can take as long as one decode.
    for (std::thread& t : workers_) t.join();
  }
  // The prepared photo i (null when it cannot be read) and its own size.
  QImage take(int i, QSize* photoSize) {
    // Must be called for 0, 1, 2 and so on. A photo beyond the window is not started until earlier
    // ones are taken, so asking for it early would wait forever.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slots_[size_t(i)].done; });
    Slot& s = slots_[size_t(i)];
    QImage image = std::move(s.image);
    *photoSize = s.size;
    s.image = QImage();
    taken_ = i + 1;
    // Wakes the workers held back by the window, which has just moved on by one.
    changed_.notify_all();
    return image;
  }

 private:
  struct Slot {
    QImage image;
    QSize size;
    bool done = false;
  };
  void work() {
    for (;;) {
      int i = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || (next_ < photos_.size() && next_ < taken_ + window_); });
        if (stop_) return;
        i = next_++;
      }
      // Filled without the lock, so that the photos really are decoded side by side.
      Slot result;
      if (wanted_[size_t(i)]) {
        const QImage photo = QImageReader(photos_[i]).read();
        // Kept from before the preparation, which may shrink the image.
        result.size = photo.size();
        if (!photo.isNull()) result.image = Texture::prepareRgba(photo, largest_);
      }
      // Set for skipped and unreadable photos too, or take would never return for them.
      result.done = true;
      std::lock_guard<std::mutex> lock(mutex_);
      slots_[size_t(i)] = std::move(result);
      changed_.notify_all();
    }
  }

  // Held by reference here and in wanted_, so both lists must outlive the decoder and stay
  // unchanged while it runs.
  const QStringList& photos_;
  const std::vector<bool>& wanted_;
  const int largest_;
  std::vector<Slot> slots_;
  const int window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int next_ = 0;
  int taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void DownsamplingThread::run() {
  const int n = photos_.size();
  // Empty or unequal lists end the run without a signal.
  if (n == 0 || n != thumbnails_.size()) return;
  if (!downsampler_.initializeGL()) {
    qDebug() << "thumbnails: no GL context in the downsampling thread; none made";
    return;
  }
  downsampler_.setOrientationAware(true);
  // An existing thumbnail stays; an address or an unresolved name is no
  // local photo to read.
  std::vector<bool> wanted(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    wanted[size_t(i)] = !QFileInfo::exists(thumbnails_[i]) && QFileInfo(photos_[i]).isAbsolute();
  {
    PhotoDecoder decoder(photos_, wanted, downsampler_.largestTextureSize(),
                         std::max(1, platform::DefaultThreadCount() - 1));
    for (int i = 0; i < n && !isInterruptionRequested(); ++i) {
      QSize photoSize;
      const QImage prepared = decoder.take(i, &photoSize);
      const QString& thumbnail = thumbnails_[i];
      // Looked up again because the file may have appeared since, for example when two photos name
      // the same thumbnail.
      if (!QFileInfo::exists(thumbnail)) {
        if (!downsampler_.loadPreparedImage(prepared, photoSize.width(), photoSize.height())) {
          qDebug().noquote() << QStringLiteral("thumbnails: cannot read %1; no thumbnail for it").arg(photos_[i]);
        } else {
          // Done this late so that an unreadable photo leaves no empty folder.
          makePath(QFileInfo(thumbnail).absoluteDir());
          downsampler_.setOutputSizeKeepingAspect(kLongerSide, 0);
          downsampler_.paintGL();
          if (!downsampler_.save(thumbnail, kDotsPerInch))
            qDebug().noquote() << QStringLiteral("thumbnails: cannot write %1").arg(thumbnail);
        }
      }
      // Sent for existing and failed thumbnails as well, so the receiver can count on one signal
      // per photo unless the run is interrupted.
      emit newThumbnail(i, thumbnail);
      emit progress(int(double(i + 1) / double(n) * 100.0));
    }
  }
  downsampler_.releaseGL();
}
