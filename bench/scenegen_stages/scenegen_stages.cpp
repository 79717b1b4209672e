// scenegen_stages: the worker stages of "Compute all" on a large data set.
// Thumbnails of 500 photos of 4000 x 3000 (symbolic links to the four 12 MP
// test photographs), depths of 500 shots around a 1 M-triangle binary PLY,
// features of the same photos, and order and semantic values of 2000 shots
// with features already computed. Needs an X display with GL (scripts/bench
// runs it under Xvfb). Peak RSS is the process's after each stage.
#include "apps/scenegen/depth_computation_thread.h"
#include "apps/scenegen/downsampling_thread.h"
#include "apps/scenegen/order_and_semantic_thread.h"
#include "bench/common/bench_figures.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Each of these is also the length of parallel lists: kPhotos sizes the links, the thumbnails and
// the shots of the feature stage. Link names are padded to three digits, enough for up to 1000
// photos.
const int kPhotos = 500;
const int kShots = 500;
const int kOrderShots = 2000;

// A grid of side 2 at z = 0: (n + 1)^2 vertices, 2 n^2 triangles.
bool writeGridPly(const QString& path, int n) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // For n = 708 this gives 709 * 709 = 502,681 vertices and 2 * 708 * 708 = 1,002,528 faces.
  const int vertices = (n + 1) * (n + 1), faces = 2 * n * n;
  file.write(QStringLiteral("ply\nformat binary_little_endian 1.0\nelement vertex %1\nproperty float x\n"
                            "property float y\nproperty float z\nelement face %2\n"
                            "property list uchar int vertex_indices\nend_header\n")
                 .arg(vertices)
                 .arg(faces)
                 .toLatin1());
  QByteArray bytes;
  // A vertex takes three floats, 12 bytes, and a face one count byte plus three 4-byte indices, 13
  // bytes. At n = 708 that is about 19 MB, well within an int.
  bytes.reserve(vertices * 12 + faces * 13);
  // Values are appended exactly as they lie in memory, so the header's little-endian format holds
  // only on a little-endian machine.
  auto put = [&](const void* p, int size) { bytes.append(static_cast<const char*>(p), size); };
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      // x and y run from -1 at index 0 to 1 at index n. The height is a wave of amplitude 0.1
      // around z = 0, so neighbouring triangles differ in slope.
      const float v[3] = {float(x) / n * 2 - 1, float(y) / n * 2 - 1, 0.1f * std::sin(float(x + y) * 0.05f)};
      put(v, 12);
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // Vertices were written row by row, n + 1 to a row. With n = 708, the cell x = 0, y = 1 has
      // corners a = 709, b = 710, c = 1418 and d = 1419. Both triangles share the diagonal a-d and
      // run counter-clockwise seen from +z, so their normals agree.
      const int32_t a = y * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
      const unsigned char three = 3;
      const int32_t f1[3] = {a, b, d}, f2[3] = {a, d, c};
      put(&three, 1);
      put(f1, 12);
      put(&three, 1);
      put(f2, 12);
    }
  return file.write(bytes) == bytes.size();
}

// Shots on a circle of radius 3 above the grid, looking at its centre.
QVector<qel::Shot> shotsAround(int count) {
  QVector<qel::Shot> shots;
  for (int i = 0; i < count; ++i) {
    const float a = float(i) / float(count) * 6.2831853f;
    const qel::Point3f eye(3 * std::cos(a), 3 * std::sin(a), 2);
    qel::Point3f back(eye[0], eye[1], eye[2]);  // camera +z points away from the centre
    // Because the target is the origin, the eye position itself is the backward direction. Its
    // length is sqrt(9 + 4), about 3.61, for every shot.
    const float bl = std::sqrt(back[0] * back[0] + back[1] * back[1] + back[2] * back[2]);
    for (int k = 0; k < 3; ++k) back[k] /= bl;
    // Horizontal and perpendicular to back. Its length can't be zero, since the eye stays 3 units
    // away from the z axis.
    qel::Point3f right(-back[1], back[0], 0);
    const float rl = std::sqrt(right[0] * right[0] + right[1] * right[1]);
    for (int k = 0; k < 3; ++k) right[k] /= rl;
    // The cross product back x right completes a right-handed frame. For i = 0 the eye is (3, 0,
    // 2), right is (0, 1, 0) and up is about (-0.55, 0, 0.83).
    const qel::Point3f up(back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                          back[0] * right[1] - back[1] * right[0]);
    qel::Shot s;
    for (int k = 0; k < 3; ++k) {
      // The first index selects the camera axis, the second the world coordinate.
      s.rotation(0, k) = right[k];
      s.rotation(1, k) = up[k];
      s.rotation(2, k) = back[k];
    }
    s.position = eye;
    // 30 mm at 0.05 mm per pixel is a focal length of 600 pixels, about 56 degrees across the 640
    // pixel width. The centre below is half the viewport and has to change with it.
    s.intrinsics.FocalMm = 30;
    s.intrinsics.ViewportPx = qel::Point2i(640, 480);
    s.intrinsics.PixelSizeMm = qel::Point2f(0.05f, 0.05f);
    s.intrinsics.CenterPx = qel::Point2f(320, 240);
    shots << s;
  }
  return shots;
}

template <class Thread>
double runMs(Thread& thread) {
  // The caller blocks until the thread has finished, so stages never overlap and the time includes
  // starting the thread.
  QElapsedTimer clock;
  clock.start();
  thread.start();
  thread.wait();
  return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this variable while QApplication is constructed, so it is set first. A value from the
  // caller is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  // On Unix, QApplication adopts the locale of the environment, so this must follow it to keep the
  // decimal point in C number functions.
  std::setlocale(LC_NUMERIC, "C");
  const QString data = QStringLiteral(MAROVANE_TESTDATA "/forensics");
  const QStringList sources = {data + "/pic1/IMG_20200827_231612.jpg", data + "/pic2/IMG_20191224_234846.jpg",
                               data + "/pic2/IMG_20200124_231153.jpg", data + "/pic2/IMG_20200608_111614.jpg"};
  // A symbolic link can be created to a file that doesn't exist, so a missing source would
  // otherwise surface only inside a stage.
  for (const QString& s : sources)
    if (!QFile::exists(s)) {
      std::fprintf(stderr, "scenegen_stages: missing %s (run scripts/setup)\n", s.toLocal8Bit().constData());
      return 1;
    }
  QTemporaryDir dir;
  QStringList photos, thumbnails;
  for (int i = 0; i < kPhotos; ++i) {
    const QString link = dir.filePath(QStringLiteral("p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
    // The sources are used in turn: p005.jpg links to source 5 % 4 = 1, and each source stands
    // behind 125 photos.
    QFile::link(sources[i % sources.size()], link);
    photos << link;
    thumbnails << dir.filePath(QStringLiteral("thumbnails/p%1.jpg").arg(i, 3, 10, QLatin1Char('0')));
  }

  DownsamplingThread downsampling(photos, thumbnails);
  const double thumbnailsMs = runMs(downsampling);
  // The peak of a process never falls, so the depth figure read later also covers this stage.
  // Moving a stage changes what its figure means.
  const long thumbnailsRss = static_cast<long>(bench::PeakMb());
  std::fprintf(stderr, "thumbnails done: %.0f ms\n", thumbnailsMs);

  const QString model = dir.filePath("grid.ply");
  if (!writeGridPly(model, 708)) return 1;
  DepthComputationThread depths(model, shotsAround(kShots), 2);
  const double depthsMs = runMs(depths);
  const long depthsRss = static_cast<long>(bench::PeakMb());
  std::fprintf(stderr, "depths done: %.0f ms\n", depthsMs);

  OrderAndSemanticThread features(photos, shotsAround(kPhotos), QVector<float>(kPhotos, 1.0f), 0, 0, 1, 0, 0, 0, 0,
                                  0, 0, 0, 0, 1);
  const double featuresMs = runMs(features);
  std::fprintf(stderr, "features done: %.0f ms\n", featuresMs);

  QVector<ShotFeatures> many(kOrderShots);
  const QVector<qel::Shot> manyShots = shotsAround(kOrderShots);
  for (int i = 0; i < kOrderShots; ++i) {
    ShotFeatures& f = many[i];
    f.time = QDateTime::currentDateTime().addSecs(i);
    for (int k = 0; k < 3; ++k) {
      f.direction[k] = manyShots[i].rotation(k, 2);
      f.position[k] = manyShots[i].position[k];
    }
    // Fixed patterns, equal in every run. Shot 1 has 7 + 26 = 33 in bin 2. The histogram repeats
    // after 300 shots and the grid after 256, so some shots share one of them but keep their own
    // position and time.
    for (int k = 0; k < 64; ++k) f.histogram[k] = (i * 7 + k * 13) % 300;
    for (int k = 0; k < 48; ++k) f.grid[k] = (i * 3 + k * 11) % 256;
  }
  QElapsedTimer clock;
  clock.start();
  // The weights are set before the order is computed: five of 0.2, summing to 1, and two of 0. The
  // semantic values take the finished order as input, so the three calls can't be swapped.
  setDistanceWeights(0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0, 0);
  const QVector<int> order = computeShotOrder(many);
  const QVector<int> semantic = computeSemanticValues(many, order);
  const double orderMs = double(clock.nsecsElapsed()) / 1e6;

  // Targets are printed beside the results and not compared here, so a slow run still returns 0.
  // The factor 0 leaves order_size as the length of order alone.
  std::printf(
      "scenegen_stages thumbnails_ms=%.0f target_thumbnails_ms=40000 thumbnails_peak_rss_mb=%ld "
      "target_thumbnails_peak_rss_mb=2048 depths_ms=%.0f target_depths_ms=30000 depths_peak_rss_mb=%ld "
      "target_depths_peak_rss_mb=3072 features_ms=%.0f target_features_ms=15000 order_semantic_ms=%.0f "
      "target_order_semantic_ms=2000 order_size=%d\n",
      thumbnailsMs, thumbnailsRss, depthsMs, depthsRss, featuresMs, orderMs, int(order.size() + semantic.size() * 0));
  return 0;
}
