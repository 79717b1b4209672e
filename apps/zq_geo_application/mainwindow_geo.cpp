// Geo registration: GPS positions of the photographs against the camera
// positions of their shots, the robust similarity between them, and Convert
// to Global, which moves the shots into the geographic frame.
#include "apps/zq_geo_application/mainwindow.h"

#include "apps/zq_geo_application/estimate_similarity_ransac.h"
#include "apps/zq_geo_application/transform_shot.h"
#include "kvxindex/gps_position.h"

#include <qel/math/matrix44_conversions.h>
#include <qel/math/matrix44_lu.h>

#include <QDebug>
#include <QEventLoop>
#include <QRegularExpression>

#include <cmath>

namespace {

// Whether the text holds at least the three digit runs of an angle.
bool has_angle_digits(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("(\\d+)"));
  int runs = 0;
  for (auto it = digits.globalMatch(text); it.hasNext(); it.next()) ++runs;
  return runs >= 3;
}

bool is_image_listed(const QString& path, const QStringList& list) {
  bool found = false;
  for (int i = 0; i < list.size(); ++i)
    if (list[i] == path) {
      qDebug() << "found img " << i << " already in";
      found = true;
    }
  return found;
}

bool contains_point(const std::vector<qel::Point3d>& points, const qel::Point3d& p) {
  for (const qel::Point3d& q : points)
    if (q == p) return true;
  return false;
}

bool finite_matrix(const qel::Matrix44f& m) {
  for (int i = 0; i < 16; ++i)
    if (!std::isfinite(m.data()[i])) return false;
  return true;
}

}  // namespace

int MainWindow::storage_index(int i) const {
  return collection.storageIndex(i, collection.shotCount());
}

bool MainWindow::shot_is_projectable(int k) const {
  return k >= 0 && k < collection.projectables.size() && collection.projectables[k] == QLatin1String("true");
}

qel::Point3d MainWindow::collect_gps_points() {
  local_points.clear();
  geo_metric_points.clear();
  gps_box = GeoBox();
  qel::Point3d offset(0, 0, 0);
  std::vector<qel::Point3d> accepted;
  if (index_reader && index_reader->collectionCount() > 0) {
    QStringList paths;
    for (int i = 0; i < collection.size(); ++i) {
      // The image of position i meets the shot, depth and texts stored at order[i].
      const int k = storage_index(i);
      // A shot that cannot project holds the reader's default camera, not its
      // own: its position is no camera's, and pairing it with a GPS point
      // would feed the estimate a made-up correspondence.
      if (k < 0 || !shot_is_projectable(k) || !shot_has_gps(collection, i)) continue;
      if (k >= collection.depths.size()) continue;
      const float depth = collection.depth(k);
      if (!std::isfinite(depth) || depth == 0) continue;
      QString longitude, latitude;
      shot_gps_text(collection, i, 1, &longitude);
      shot_gps_text(collection, i, 2, &latitude);
      // A GPS block without coordinates reads as angles of 0: a photograph
      // placed at 0 degrees, 0 degrees, thousands of kilometres from the rest,
      // which would also drag the origin taken from the box centre out there.
      if (!has_angle_digits(longitude) || !has_angle_digits(latitude)) continue;
      const QString path = collection.image(i);
      if (is_image_listed(path, paths)) continue;
      paths << path;
      const qel::Point3d g = shot_gps_metres(collection, i);
      const qel::Point3d c(collection.shot(k)->position);
      if (contains_point(accepted, g) || contains_point(local_points, c)) continue;
      accepted.push_back(g);
      extend_box(gps_box, g);
      local_points.push_back(c);
    }
    if (origin_from_gps) {
      offset = gps_box.centre();
    } else {
      on_actionInsert_map_triggered();
      const qel::Point3d centre = (map_bottom_corner + map_top_corner) * 0.5;
      qDebug() << "using origin " << centre[0] << centre[1] << centre[2];
      offset = degrees_to_metres(centre[0], centre[1], centre[2]);
    }
    log(QStringLiteral(" found gps points metric offset %1 %2 %3 \n")
            .arg(offset[0], 0, 'g')
            .arg(offset[1], 0, 'g')
            .arg(offset[2], 0, 'g'));
    // Every metric point lies in the origin's horizontal plane.
    for (const qel::Point3d& g : accepted) geo_metric_points.push_back({g[0] - offset[0], g[1] - offset[1], offset[2]});
    log(QStringLiteral(" loaded %1 images: %2 with valid data\n").arg(collection.size()).arg(geo_metric_points.size()));
  }
  gps_points_found = !geo_metric_points.empty();
  if (gps_points_found) {
    compute_inlier_threshold(local_points);
    ui.actionInsert_Bing_map->setEnabled(true);
    ui.actionInsert_map->setEnabled(true);
  }
  return offset;
}

void MainWindow::compute_inlier_threshold(const std::vector<qel::Point3d>& points) {
  if (!points.empty()) {
    GeoBox box;
    for (const qel::Point3d& p : points) extend_box(box, p);
    const qel::Point3d d = box.max - box.min;
    qDebug() << d[0] << d[1] << d[2];
    inlier_threshold = d.norm() / double(points.size());
  }
  log(QStringLiteral("Using inlier threshold: %1 \n").arg(inlier_threshold, 0, 'g'));
}

bool MainWindow::compute_geo_to_local() {
  const qel::Point3d offset = collect_gps_points();
  log(QStringLiteral("computing geo_to_local transform: \n"));
  if (!gps_points_found) {
    log(QStringLiteral("no geo tagged points found \n"));
    return false;
  }
  if (geo_metric_points.size() != local_points.size()) {
    log(QStringLiteral("error: using %1 geo_metric_points with %2 local_points \n")
            .arg(geo_metric_points.size())
            .arg(local_points.size()));
    return false;
  }
  std::vector<zq_geo::Point3> a, b;
  for (size_t j = 0; j < local_points.size(); ++j) {
    const qel::Point3d& g = geo_metric_points[j];
    const qel::Point3d& c = local_points[j];
    a.push_back(zq_geo::Point3(g[0], g[1], g[2]));
    b.push_back(zq_geo::Point3(c[0], c[1], c[2]));
  }
  zq::fixed_size_vector<3, double> t;
  zq::quaternion<double> q;
  double s = 1;
  const float threshold = float(inlier_threshold);
  QCheckBox* quadratic = ui.Usequadratic;
  zq_geo::estimate_similarity_ransac(t, q, s, unsigned(a.size()), a.data(), b.data(), double(threshold), 0.01, 0.1,
                                     [quadratic] { return quadratic->isChecked(); });
  metric_offset = offset;
  estimate_scale = s;
  estimate_translation = qel::Point3d(t[0], t[1], t[2]);
  zq::fixed_size_square_matrix<4, double> r;
  q.rotation_matrix_in(r);
  rotation_map = zq::rigid_body_map<3, double>(r);
  translation_map = zq::rigid_body_map<3, double>(t);
  rigid_map = zq::rigid_body_map<3, double>(translation_map, rotation_map);
  scale_map = zq::affine_map<3, double>::scaling(estimate_scale);
  log(QStringLiteral("processing %1 points - found scale %2 \n").arg(a.size()).arg(estimate_scale, 0, 'g'));
  log(QStringLiteral("translation found %1 %2 %3 \n").arg(t[0], 0, 'g').arg(t[1], 0, 'g').arg(t[2], 0, 'g'));
  similarity_map = zq::affine_map<3, double>(rigid_map, scale_map);
  geo_transform = qel::to_row_major_matrix(similarity_map.matrix());
  ui.actionSave->setEnabled(true);
  return true;
}

void MainWindow::on_actionCompute_Geo_to_Local_triggered() {
  // A collection that gives no estimate keeps the registration it had.
  if (compute_geo_to_local()) transform_valid = true;
}

void MainWindow::on_actionConvert_to_Global_triggered() {
  if (!open_index()) return;
  if (load_pending_) {
    // An address delivers later: wait for it, or for its failure.
    QEventLoop wait;
    connect(this, &MainWindow::loadFinished, &wait, &QEventLoop::quit);
    wait.exec();
  }
  if (!last_load_adopted_) {
    log(QStringLiteral(" convert to global: the index did not load, nothing moved \n"));
    return;
  }
  origin_from_gps = false;
  if (!compute_geo_to_local()) {
    log(QStringLiteral(" convert to global: no estimate, nothing moved \n"));
    return;
  }
  const qel::Matrix44f m = qel::matrix44_inverse(geo_transform_float(geo_transform));
  if (!finite_matrix(m) || m.ElementAt(3, 3) == 0 || !(qel::matrix44_determinant(m) > 0)) {
    log(QStringLiteral(" convert to global: the transform cannot be inverted, nothing moved \n"));
    return;
  }
  transform_valid = false;
  file_name += QStringLiteral(".global");
  save_name = file_name;
  qDebug() << "converting " << collection.size() << " shots... ";
  qDebug() << "using depth scale " << estimate_scale;
  QVector<qel::Shot> shots;
  QVector<float> depths;
  for (int i = 0; i < collection.shotCount(); ++i) {
    shots.append(transform_shot(*collection.shot(i), m));
    if (i < collection.depths.size()) depths.append(float(collection.depth(i) / estimate_scale));
  }
  collection.setShots(shots);
  collection.setDepths(depths);
  qDebug() << "...done - " << shots.size() << " transformed";
}
