/*
 * Runs the downsampling thread on generated photos and checks the thumbnail files along with the
 * signals. The tests cover the size and density of the result, its colours and orientation, and
 * the cases in which no file is written but the signals still come. Photos and thumbnails live in
 * a temporary folder that goes with the fixture.
 */
#include "apps/scenegen/downsampling_thread.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace {

class Thumbnails : public ::testing::Test {
 protected:
  QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  QString photo(const QString& name, int w, int h, const QColor& colour = Qt::darkCyan) const {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString p = path(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    // A null format lets Qt choose by the file's suffix; quality 100 keeps JPEG changes to the
    // flat colour small.
    EXPECT_TRUE(image.save(p, nullptr, 100)) << p.toStdString();
    return p;
  }
  struct Run {
    QList<int> ids, progress;
    QStringList files;
  };
  Run run(const QStringList& photos, const QStringList& thumbnails) {
    DownsamplingThread thread(photos, thumbnails);
    QSignalSpy made(&thread, &DownsamplingThread::newThumbnail);
    QSignalSpy progress(&thread, &DownsamplingThread::progress);
    thread.start();
    // Blocking without an event loop works here because the spies record in the emitting thread.
    EXPECT_TRUE(thread.wait(60000));
    Run r;
    for (const QList<QVariant>& args : made) {
      r.ids << args[0].toInt();
      r.files << args[1].toString();
    }
    for (const QList<QVariant>& args : progress) r.progress << args[0].toInt();
    return r;
  }
  QTemporaryDir dir_;
};

TEST_F(Thumbnails, TheLongerSideBecomes256) {
  // The photo's size, then the thumbnail's. 4000 x 3000 gives 256 * 3000 / 4000 = 192, while 3000
  // x 2 would give 0.17 rows and is held at 1.
  const struct {
    int w, h, tw, th;
  } cases[] = {{4000, 3000, 256, 192}, {3000, 4000, 192, 256}, {1000, 1000, 256, 256}, {3000, 2, 256, 1},
               {17000, 64, 256, 1}};  // wider than the largest texture: scaled down first
  QStringList photos, thumbnails;
  for (const auto& c : cases) {
    photos << photo(QStringLiteral("p%1x%2.jpg").arg(c.w).arg(c.h), c.w, c.h);
    thumbnails << path(QStringLiteral("a/b/thumbnails/p%1x%2.jpg").arg(c.w).arg(c.h));
  }
  const Run r = run(photos, thumbnails);
  EXPECT_EQ(r.ids, (QList<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(r.files, thumbnails);
  EXPECT_EQ(r.progress, (QList<int>{20, 40, 60, 80, 100}));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(thumbnails[int(i)].toStdString());
    const QImage t(thumbnails[int(i)]);
    ASSERT_FALSE(t.isNull()) << "folders two levels deep are made";
    EXPECT_EQ(t.size(), QSize(cases[i].tw, cases[i].th));
    // 75 dots per inch are 75 / 0.0254 = 2952.8 per metre, stored as a whole number without
    // rounding up.
    EXPECT_EQ(t.dotsPerMeterX(), 2952);
    EXPECT_EQ(t.dotsPerMeterY(), 2952);
    const QRgb centre = t.pixel(t.width() / 2, t.height() / 2);
    // Qt's dark cyan is (0, 128, 128); the bounds leave room for JPEG loss.
    EXPECT_LT(qRed(centre), 40) << "the photo's dark cyan, not a blank texture";
    EXPECT_GT(qGreen(centre), 100);
  }
}

TEST_F(Thumbnails, PixelsAreTheAreaAverageTheRightWayUp) {
  // 16 x 12 blocks of 64 pixels, each its own colour: the thumbnail holds
  // them as 4-pixel blocks in the same places.
  QImage image(1024, 768, QImage::Format_RGB32);
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) image.setPixel(x, y, qRgb((x / 64) * 16, (y / 64) * 20, 128));
  const QString p = path("blocks.png");
  // PNG is lossless, so a difference comes from the scaling and not from the file format.
  ASSERT_TRUE(image.save(p));
  run({p}, {path("thumbnails/blocks.png")});
  const QImage t = QImage(path("thumbnails/blocks.png")).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(t.size(), QSize(256, 192));
  int worst = 0;
  for (int by = 0; by < 12; ++by)
    for (int bx = 0; bx < 16; ++bx) {
      // 1024 to 256 is a factor of 4, so a block of 64 pixels covers 16 here and the + 8 samples
      // its middle, away from blended edges.
      const QRgb v = t.pixel(bx * 16 + 8, by * 16 + 8);
      worst = std::max({worst, std::abs(qRed(v) - bx * 16), std::abs(qGreen(v) - by * 20), std::abs(qBlue(v) - 128)});
    }
  EXPECT_LE(worst, 3);
}

TEST_F(Thumbnails, ExistingThumbnailsStayAndUnreadablePhotosStillReport) {
  const QStringList photos = {photo("a.jpg", 40, 30), photo("b.jpg", 40, 30), photo("c.jpg", 40, 30)};
  QStringList thumbnails;
  for (const char* name : {"t/a.jpg", "t/b.jpg", "t/c.jpg"}) {
    thumbnails << path(name);
    QDir().mkpath(path("t"));
    QFile f(thumbnails.last());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These bytes are no image, so finding them again below proves that the file was not
    // rewritten.
    f.write("kept");
  }
  Run r = run(photos, thumbnails);
  EXPECT_EQ(r.ids, (QList<int>{0, 1, 2}));
  // The percentage is cut, not rounded: 2 / 3 gives 66.
  EXPECT_EQ(r.progress, (QList<int>{33, 66, 100}));
  for (const QString& t : thumbnails) {
    QFile f(t);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "kept");
  }

  // An unreadable photo and an address: no thumbnail, no folder, the
  // signals all the same.
  r = run({path("missing.jpg"), "http://example.org/a.jpg"}, {path("u/thumbnails/missing.jpg"), path("v/x.jpg")});
  EXPECT_EQ(r.ids, (QList<int>{0, 1}));
  EXPECT_EQ(r.progress, (QList<int>{50, 100}));
  // The thumbnail's folder is made after the photo has loaded, so a failed photo leaves none
  // behind.
  EXPECT_FALSE(QFileInfo::exists(path("u")));
  EXPECT_FALSE(QFileInfo::exists(path("v")));

  // Three photos against two thumbnails end the run before its first signal.
  r = run(photos, thumbnails.mid(0, 2));
  EXPECT_TRUE(r.ids.isEmpty()) << "lists of unequal length";
  EXPECT_TRUE(r.progress.isEmpty());
}

}  // namespace
