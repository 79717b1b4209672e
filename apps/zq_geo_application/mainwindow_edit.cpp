// Editing the working collection: Merge kvx, Order by Geo position and
// Recover Hi-res images.
#include "apps/zq_geo_application/mainwindow.h"

#include "kvxindex/fotheran_index_write.h"
#include "kvxindex/gps_position.h"

#include <QDebug>
#include <QFile>

#include <map>

namespace {

// The EXIF text k of a photograph.
QString exif_text(const QString& path, int k) {
  // If the call below writes nothing, the result is an empty string, which toInt() in
  // set_hires_image turns into 0 and match_hires_file refuses as a date.
  QString text;
  exifFieldText(path, k, &text);
  return text;
}

}  // namespace

void MainWindow::on_actionMerge_kvx_triggered() {
  const QStringList files = dialogs_->openFileNames(this, QStringLiteral("Open file"), working_folder(),
                                                    QStringLiteral("Images (*.kvx *.xml)"));
  // A cancelled choice keeps the working collection.
  if (files.isEmpty()) return;
  // Everything is gathered in these local lists first, so the working collection stays unchanged
  // until at least one file has been read.
  QVector<qel::Shot> shots;
  QVector<float> depths;
  QStringList images, thumbnails, projectables;
  QVector<int> indices;
  int g = 0;
  int read = 0;
  for (const QString& name : files) {
    QFile file(name);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    // One reader per file, because a reader adds to what it holds: with a shared one,
    // collection(0) would not be this file's.
    fotheranIndexRead reader;
    qDebug() << "opening " << name;
    bool parsed = false;
    if (!bytes.isEmpty()) {
      char* data = new char[size_t(bytes.size())];
      std::copy(bytes.constData(), bytes.constData() + bytes.size(), data);
      parsed = reader.parseIndex(data, bytes.size(), name);
    }
    if (!parsed || reader.collectionCount() == 0) {
      log(QStringLiteral(" error: could not read %1, left out of the merge \n").arg(name));
      continue;
    }
    ++read;
    const ImageCollection c = *reader.collection(0);
    // Position j brings its image and thumbnail with the shot, depth and
    // projectable text stored at order[j].
    for (int j = 0; j < c.size(); ++j) {
      const int k = c.storageIndex(j, c.shotCount());
      if (k < 0) continue;
      // Shots are appended in position order, so in the merged collection position and storage
      // index are the same. A file with order {2, 0, 1} gives its shot 2 first, stored at 0, and
      // the merged order runs 0, 1, 2.
      indices << g;
      shots << *c.shot(k);
      // Missing depths and projectable texts get 0 and "false", which keeps the lists equally
      // long; the registration skips shots with either value.
      depths << c.depths.value(k, 0.0f);
      images << c.image(j);
      thumbnails << c.thumbnail(j);
      projectables << c.projectables.value(k, QStringLiteral("false"));
      ++g;
    }
  }
  if (read == 0) return;
  collection.setShots(shots);
  collection.setDepths(depths);
  collection.setColormaps(images);
  collection.setThumbnails(thumbnails);
  collection.setOrder(indices);
  collection.setSemantics(indices);
  collection.projectables = projectables;
  collection.setShotColor(1, 1, 1, 1);
  collection.setProjectionReliability(1);
  collection.setName(QStringLiteral("merged_collection"));
  collection.setFrameletsScale(1);
  collection.storeExifInfo();

  fotheranIndexWrite writer;
  writer.setName(QStringLiteral("geo world scene"));
  writer.setModelFilename(QString());
  writer.addCollection(collection);
  writer.setBackgroundColor(0, 0, 0, 0);
  writer.setOrthoPlaneBackground();
  writer.setCameraSpeed(0.5f);
  qel::Shot start;
  if (start_camera(collection, &start)) writer.setStartCamera(start);
  writer.setMapName(QStringLiteral("NOMAP"));
  // The name comes from the first file chosen, even if that one was left out: a.kvx gives
  // a.kvx.merged.kvx.
  const QString out = files.first() + QStringLiteral(".merged.kvx");
  qDebug() << "saving kvx on " << out;
  if (!writer.saveIndex(out)) log(QStringLiteral(" error: could not write %1 \n").arg(out));
}

// Sorts by distance from the photograph at position 0 and returns storage indices, not positions.
// With order {2, 0, 1} and distances 0, 9 and 4 the result is {2, 1, 0}.
void MainWindow::geo_distance_order(QVector<int>& order) {
  // Equal distances keep their insertion order.
  std::multimap<double, int> byDistance;
  // Entered first with distance 0, so position 0 stays in front even when another photograph has
  // the same GPS position.
  byDistance.insert({0.0, storage_index(0)});
  const qel::Point3d p0 = shot_gps_metres(collection, 0);
  for (int i = 1; i < collection.size(); ++i) {
    const qel::Point3d pi = shot_gps_metres(collection, i);
    byDistance.insert({(pi - p0).norm(), collection.order.value(i, i)});
  }
  order.clear();
  for (const auto& entry : byDistance) order << entry.second;
}

void MainWindow::on_actionOrder_by_Geo_position_triggered() {
  // The sort needs a first position to measure from and an order entry for each position;
  // otherwise the order is left alone.
  if (collection.size() == 0 || collection.order.size() < collection.size()) return;
  QVector<int> order;
  geo_distance_order(order);
  qDebug() << "new order " << order.size() << " of " << collection.size();
  collection.setOrder(order);
}

// A file with GPS data is judged by its coordinates alone, compared as exact text; the date counts
// only for files without GPS data. The loop runs to the end, so of several matches the last one in
// the list is taken.
bool MainWindow::match_hires_file(const QString& longitude, const QString& latitude, const QString& date,
                                  const QStringList& files, QString* name) {
  bool matched = false;
  for (const QString& file : files) {
    bool same = false;
    if (exifHasGps(file))
      same = exif_text(file, 1) == longitude && exif_text(file, 2) == latitude;
    else
      same = !date.isEmpty() && exif_text(file, 0) == date;
    if (same) {
      matched = true;
      *name = file;
    }
  }
  return matched;
}

// Puts the image at position i and adapts the camera stored for it, so that the shot still fits
// the larger picture. The checks come before the first change, so a refusal leaves image and
// camera as they were.
bool MainWindow::set_hires_image(ImageCollection& c, int i, const QString& path) {
  const int k = c.storageIndex(i, c.shotCount());
  if (k < 0) return false;
  const int w = exif_text(path, 5).toInt();
  const int h = exif_text(path, 6).toInt();
  qel::Shot shot;
  shot.copy(*c.shot(k));
  // A viewport width of 0 would divide by zero below, and a size text that is missing or not a
  // number arrives here as 0.
  if (shot.intrinsics.ViewportPx[0] == 0 || w <= 0 || h <= 0) {
    log(QStringLiteral(" error: %1 cannot replace image %2: no size to scale the camera by \n").arg(path).arg(i));
    return false;
  }
  c.setImage(i, path);
  // The focal length grows with the image width: from 1000 to 4000 pixels the factor is 4, and 12
  // becomes 48. The old viewport is needed for this, so it is replaced only afterwards. The casts
  // keep the fraction, as 1500 / 1000 in integers would give 1.
  shot.intrinsics.FocalMm = shot.intrinsics.FocalMm * (float(w) / float(shot.intrinsics.ViewportPx[0]));
  shot.intrinsics.ViewportPx = qel::Point2i(w, h);
  shot.intrinsics.CenterPx = qel::Point2f(float(w * 0.5), float(h * 0.5));
  c.setShot(k, shot);
  return true;
}

void MainWindow::on_actionRecover_Hi_res_images_triggered() {
  const QStringList files = dialogs_->openFileNames(this, QStringLiteral("Open file"), working_folder(),
                                                    QStringLiteral("Images (*.png *.xpm *.jpg)"));
  int found = 0;
  for (int i = 0; i < collection.size(); ++i) {
    const int k = storage_index(i);
    if (k < 0) continue;
    // The coordinate texts are looked up by storage index k, while the image belongs to position
    // i.
    const QString longitude = collection.longitudeText(k);
    const QString latitude = collection.latitudeText(k);
    const QString date = exif_text(collection.image(i), 0);
    QString match;
    // Only images really replaced are counted; a match refused for its size is not. A cancelled
    // dialog gives no files, so nothing matches and the log reports 0.
    if (match_hires_file(longitude, latitude, date, files, &match) && set_hires_image(collection, i, match)) ++found;
  }
  log(QStringLiteral("Found: %1 %2 \n").arg(found).arg(QStringLiteral(" hi-res images")));
}
