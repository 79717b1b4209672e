// "Generate Velmora index file": one index with one collection, built from the
// data table, the scene-settings controls and the geo values of the last
// index import.
#include "apps/scenegen/main_window.h"

#include "kvxindex/fotheran_index_write.h"
#include "ui_main_window.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

// Heights and colours of the dome table; a colour with fewer than three
// numbers reads the missing ones as 0.
void readDome(const QTableWidget* table, QVector<float>* heights, QVector<SphereVertex>* colours) {
  static const QRegularExpression kSeparators(QStringLiteral(",| "));
  for (int r = 0; r < table->rowCount(); ++r) {
    const QTableWidgetItem* height = table->item(r, 0);
    const QTableWidgetItem* colour = table->item(r, 1);
    const QStringList parts =
        (colour ? colour->text() : QString()).split(kSeparators, Qt::SkipEmptyParts);
    SphereVertex v;
    v.r = parts.value(0).toFloat();
    v.g = parts.value(1).toFloat();
    v.b = parts.value(2).toFloat();
    heights->append(height ? height->text().toFloat() : 0.0f);
    colours->append(v);
  }
}

// A camera the viewer can project through has a focal length and a viewport.
QStringList projectableTexts(const QVector<qel::Shot>& shots) {
  QStringList texts;
  for (const qel::Shot& shot : shots) {
    const qel::Camera& c = shot.intrinsics;
    const bool projectable = c.FocalMm != 0 && c.ViewportPx[0] > 0 && c.ViewportPx[1] > 0;
    texts << (projectable ? QStringLiteral("true") : QStringLiteral("false"));
  }
  return texts;
}

}  // namespace

void MainWindow::saveDatasetKVX() {
  const QString title = tr("Index generation status");
  const QString failure = tr("An unexpected error occured while generating the index file!");
  const int rows = ui->data->rowCount();
  if (rows == 0) {
    // No shot to start from and nothing to show: an empty index helps nobody.
    dialogs_->information(this, title, failure);
    return;
  }
  fotheranIndexWrite index;
  index.setName(QString());
  index.setModelFilename(ui->modelList->text());
  index.setCameraSpeed(float(ui->cameraSpeed->value()));
  index.setBackgroundColor(float(ui->backgroundR->value()), float(ui->backgroundG->value()),
                           float(ui->backgroundB->value()), 255.0f);
  if (ui->orthoPlaneBackground->isChecked()) index.setOrthoPlaneBackground();
  if (ui->coloredDomeBackground->isChecked()) {
    QVector<float> heights;
    QVector<SphereVertex> colours;
    readDome(ui->backgroundDome, &heights, &colours);
    index.setSphereBackground(heights, colours);
  }
  index.setLighting(ui->lighting->isChecked());

  ImageCollection collection;
  const QStringList images = getHiresImages();
  const QStringList thumbnails = getThumbnails();
  const QVector<qel::Shot> shots = getShots();
  const QVector<float> depths = getDepths();
  const QVector<int> order = getOrder();
  const QVector<int> semantic = getSemantic();

  // The control may hold a value past the rows (an index import leaves its
  // range): the last row then starts.
  index.setStartCamera(shots[std::min(ui->startShot->value(), rows) - 1]);
  const QString bar = ui->thumbnailBarPosition->currentText();
  if (bar == QLatin1String("bottom")) collection.setThumbnailBar(0);
  if (bar == QLatin1String("top")) collection.setThumbnailBar(1);
  collection.setShotColor(float(ui->frameletsR->value()), float(ui->frameletsG->value()),
                          float(ui->frameletsB->value()), 255.0f);
  collection.setFrameletsScale(float(ui->frameletsScale->value()));
  collection.setProjectionReliability(float(ui->projectionReliability->value()));

  collection.setColormaps(images);
  collection.setThumbnails(thumbnails);
  collection.setShots(shots);
  collection.setDepths(depths);
  collection.setOrderFromPositions(order);
  collection.setSemantics(semantic);
  collection.projectables = projectableTexts(shots);
  collection.storeExifInfo();
  index.addCollection(collection);

  if (hasGeoFrame) {
    index.setFrameTransform(frameTransform);
    index.setMetricOffset(metricOffset[0], metricOffset[1], metricOffset[2]);
    index.setMapName(mapName);
    index.setMapCorners(mapBottomCorner[0], mapBottomCorner[1], mapBottomCorner[2], mapTopCorner[0],
                        mapTopCorner[1], mapTopCorner[2]);
  }
  const bool written = index.saveIndex(ui->outputIndexFilename->text());
  dialogs_->information(this, title, written ? tr("The index file has been successfully generated!") : failure);
}
