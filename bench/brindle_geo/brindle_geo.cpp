// brindle_geo: Open and Compute Geo to Local of the geo utility on an index
// of 5,000 shots whose small JPEGs carry GPS blocks, on the GUI thread (one
// core), in the offscreen platform.
#include "apps/zq_geo_application/mainwindow.h"
#include "apps/zq_geo_application/testing/geo_test_support.h"
#include "kvxindex/gps_position.h"

#include <QApplication>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  QTemporaryDir dir;
  const int n = 5000;
  QStringList images;
  QVector<qel::Shot> shots;
  QVector<int> positions;
  for (int i = 0; i < n; ++i) {
    // A 71 x 71 grid of positions 0.0001 degrees apart, one in ten an outlier.
    const double lon = 10 + 0.0001 * (i % 71), lat = 45 + 0.0001 * (i / 71);
    images << dir.filePath(QStringLiteral("img%1.jpg").arg(i));
    geotest::write_photo(images.back(), geotest::Photo{lon, lat, 50, "", 64, 48});
    const qel::Point3d g = degrees_to_metres(lon, lat, 50);
    const double c = std::cos(0.4), s = std::sin(0.4), scale = 0.02;
    double x = scale * (c * g[0] - s * g[1]), y = scale * (s * g[0] + c * g[1]);
    if (i % 10 == 3) x += 30;
    shots << geotest::shot_at(x - 221000, y - 100000, 1);
    positions << (i * 7) % n;  // a shuffled display order
  }
  geotest::write_index(dir.filePath("big.kvx"), images, shots, positions);

  geotest::TestDialogs dialogs;
  MainWindow w(&dialogs);
  const auto t0 = std::chrono::steady_clock::now();
  if (!geotest::open_in(w, dialogs, dir.filePath("big.kvx"))) {
    std::fprintf(stderr, "brindle_geo: the index did not load\n");
    return 1;
  }
  const auto t1 = std::chrono::steady_clock::now();
  w.form().actionCompute_Geo_to_Local->trigger();
  const auto t2 = std::chrono::steady_clock::now();
  using ms = std::chrono::duration<double, std::milli>;
  std::printf("brindle_geo shots=%d accepted=%zu scale=%.6g open_ms=%.0f compute_ms=%.0f total_ms=%.0f "
              "target_total_ms=5000\n",
              n, w.local_points.size(), w.estimate_scale, ms(t1 - t0).count(), ms(t2 - t1).count(),
              ms(t2 - t0).count());
  return w.transform_valid ? 0 : 1;
}
