// Benchmark: save and parse an index of one collection of 50,000 shots.
// Target: each at most 1 s on one core. Prints both times.
#include "kvxindex/fotheran_index_read.h"
#include "kvxindex/fotheran_index_write.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Wall time, and the CPU time of this thread (what one core spent, whatever
// else the machine runs).
struct Clock {
  // Members are initialised in declaration order, so constructing a Clock starts both timers at
  // once and no separate start call is needed.
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpuSeconds();
  static double cpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  }
  double wallSeconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpuSecondsUsed() const { return cpuSeconds() - cpu; }
};

// Fills parallel lists: entry i of the paths, coordinates, times, shots, depths, order and
// semantics belongs to the same shot. All ten setters must therefore receive lists of length n.
ImageCollection makeCollection(int n) {
  ImageCollection c;
  c.setName(QStringLiteral("benchmark"));
  QStringList maps, thumbs, lon, lat, alt, times;
  QVector<qel::Shot> shots;
  QVector<float> depths;
  QVector<int> order, sems;
  for (int i = 0; i < n; ++i) {
    // Five digits with leading zeros: i = 42 gives IMG_00042.jpg. The last of 50,000 shots is
    // 49999, so all paths have the same length.
    maps << QStringLiteral("/data/photos/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    thumbs << QStringLiteral("/data/photos/thumbnails/IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
    lon << QStringLiteral("E 12d 30m 15.25s");
    lat << QStringLiteral("N 45d 30m 15.25s");
    alt << QStringLiteral(" 123.45m");
    times << QStringLiteral("2010:01:02 03:04:05");
    qel::Shot s;
    // A turn about the y axis that grows by 0.001 radian per shot. Only the four entries that
    // differ from an identity matrix are set, so the rest come from the Shot's defaults.
    const float a = 0.001f * float(i);
    s.rotation(0, 0) = std::cos(a);
    s.rotation(0, 2) = std::sin(a);
    s.rotation(2, 0) = -std::sin(a);
    s.rotation(2, 2) = std::cos(a);
    // The three coordinates give the writer a growing value, a constant and a shrinking fraction.
    // Using i + 1 avoids dividing by zero at the first shot.
    s.position = qel::Point3f(0.37f * float(i), -12.5f, 1.0f / float(i + 1));
    s.intrinsics.FocalMm = 2345.67f;
    s.intrinsics.ViewportPx = qel::Point2i(2592, 1944);
    s.intrinsics.CenterPx = qel::Point2f(1296, 972);
    s.intrinsics.PixelSizeMm = qel::Point2f(1, 1);
    shots << s;
    depths << 10.0f + 0.01f * float(i);
    order << (i * 7919) % n;  // a permutation, since 7919 is prime and does not divide n
    sems << i + 1;
  }
  c.setColormaps(maps);
  c.setThumbnails(thumbs);
  c.setLongitudes(lon);
  c.setLatitudes(lat);
  c.setAltitudes(alt);
  c.setTimes(times);
  c.setShots(shots);
  c.setDepths(depths);
  c.setOrder(order);
  c.setSemantics(sems);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Must follow the QCoreApplication constructor, which on Unix adopts the user's locale. With a
  // comma as decimal separator, C number formatting and parsing would change.
  std::setlocale(LC_NUMERIC, "C");
  const int shots = 50000;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bench.kvx"));

  fotheranIndexWrite writer;
  writer.addCollection(makeCollection(shots));
  // Offsets sit in the fourth entry of each row. They need double precision: near 4,510,123
  // neighbouring floats are 0.5 apart, so the .25 would be lost.
  const double frame[16] = {0.5, 0, 0, 4510123.25, 0, 0.5, 0, 5412345.125, 0, 0, 0.5, 100, 0, 0, 0, 1};
  writer.setFrameTransform(frame);

  const Clock writeClock;
  if (!writer.saveIndex(path)) {
    std::fprintf(stderr, "kvx_io: cannot write %s\n", qPrintable(path));
    return 1;
  }
  const double writeSeconds = writeClock.wallSeconds(), writeCpu = writeClock.cpuSecondsUsed();

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 1;
  const QByteArray bytes = file.readAll();
  // Reading the file and copying it into this buffer happen before the parse clock starts, so disk
  // time stays out of the parse figure.
  char* data = new char[size_t(bytes.size())];
  std::memcpy(data, bytes.constData(), size_t(bytes.size()));

  fotheranIndexRead reader;
  const Clock parseClock;
  const bool ok = reader.parseIndex(data, bytes.size(), path);
  const double parseSeconds = parseClock.wallSeconds(), parseCpu = parseClock.cpuSecondsUsed();
  // Checked after both times are taken, so a parse that stops early cannot pass as a fast one.
  if (!ok || reader.collectionCount() != 1 || reader.collection(0)->size() != shots) {
    std::fprintf(stderr, "kvx_io: the index did not read back whole\n");
    return 1;
  }

  std::printf("kvx_io: %d shots, %.1f MB\n", shots, double(bytes.size()) / 1e6);
  std::printf("write: %.3f s (cpu %.3f s, target <= 1 s)\n", writeSeconds, writeCpu);
  std::printf("parse: %.3f s (cpu %.3f s, target <= 1 s)\n", parseSeconds, parseCpu);
  // CPU time alone decides, so other load on the machine does not fail the run. Status 2 means a
  // missed target, 1 a failed write or read.
  return writeCpu <= 1.0 && parseCpu <= 1.0 ? 0 : 2;
}
