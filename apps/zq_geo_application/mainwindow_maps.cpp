// Map images: the corners of a PNG map from a GPX file, and the address of
// the Bing tile that covers the photographed area (computed and logged only).
#include "apps/zq_geo_application/mainwindow.h"

#include "apps/zq_geo_application/bing_tiles.h"
#include "apps/zq_geo_application/geo_settings.h"
#include "apps/zq_geo_application/gpx_bounds.h"
#include "kvxindex/gps_position.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cmath>

void MainWindow::on_actionInsert_map_triggered() {
  GpxBounds bounds;
  const QString gpx = dialogs_->openFileName(this, QStringLiteral("Open GPX file"), working_folder(),
                                             QStringLiteral("GPX file (*.gpx)"));
  QFile file(gpx);
  // Cancelling the dialog or picking a file that can't be opened ends here, with the previous
  // corners and map name untouched.
  if (gpx.isEmpty() || !file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  char* copy = nullptr;
  int size = 0;
  // Only a complete read is copied. If the byte count differs from the file's size, read_gpx is
  // handed a null pointer and a size of 0.
  if (bytes.size() == file.size()) {
    size = bytes.size();
    copy = new char[size_t(size)];
    std::copy(bytes.constData(), bytes.constData() + size, copy);
  }
  // The corners are assigned only after a successful parse, so a bad GPX file leaves the earlier
  // ones in place.
  if (!bounds.read_gpx(copy, size)) {
    log(QStringLiteral(" error reading gpx file "));
    return;
  }
  map_bottom_corner = bounds.bottom();
  map_top_corner = bounds.top();
  log(QStringLiteral("setting map corners to %1 %2 %3 %4 ")
          .arg(map_bottom_corner[0], 0, 'g')
          .arg(map_bottom_corner[1], 0, 'g')
          .arg(map_top_corner[0], 0, 'g')
          .arg(map_top_corner[1], 0, 'g'));
  map_name = dialogs_->openFileName(this, QStringLiteral("Open PNG file"), QFileInfo(gpx).absolutePath(),
                                    QStringLiteral("PNG file (*.png)"));
  ui.actionSave->setEnabled(true);
}

void MainWindow::on_actionInsert_Bing_map_triggered() {
  GeoBox area;
  for (int i = 0; i < collection.size(); ++i) {
    // i is the display position and k the storage index of the same shot. Depths are looked up by
    // k, the GPS position by i, so the two must not be swapped.
    const int k = storage_index(i);
    if (k < 0 || !shot_is_projectable(k) || !shot_has_gps(collection, i)) continue;
    if (k >= collection.depths.size()) continue;
    const float depth = collection.depth(k);
    // A NaN or zero depth keeps the shot out of the box.
    if (std::isnan(depth) || depth == 0) continue;
    const qel::Point3d p = shot_gps_degrees(collection, i);
    extend_box_2d(area, p[0], p[1]);
  }
  bing_map_for_area(area.min[0], area.min[1], area.max[0], area.max[1]);
}

// Both corners decide the zoom, but the tile is addressed by corner A alone, which the caller
// above fills with the smallest longitude and latitude.
void MainWindow::bing_map_for_area(double longitudeA, double latitudeA, double longitudeB, double latitudeB) {
  const int zoom = bing_zoom_for_area(longitudeA, latitudeA, longitudeB, latitudeB);
  const QString url = bing_tile_url(longitudeA, latitudeA, zoom, tile_service_host());
  qDebug() << "Bing tile url " << url;
  log(QStringLiteral("Bing tile url ") + url + QStringLiteral("\n"));
}
