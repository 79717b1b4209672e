/*
 * Builds the window and carries an index from the user's choice to the saved file. open_index
 * creates a file or HTTP source, whose loaded signal calls load; load parses into a new reader,
 * and adopt_index makes that reader and its first collection the working state. A missing source,
 * a failed fetch, an unreadable index and an adoption all meet in finish_load, which emits
 * loadFinished. save_index writes the working collection under a name derived from file_name.
 * Messages gather in log_text and reach the scene when update_scene runs.
 */
#include "apps/zq_geo_application/mainwindow.h"

#include "kvxindex/fotheran_index_write.h"
#include "kvxindex/scene_settings.h"
#include "src/base/src/source_loader/m_file_source.h"
#include "src/base/src/source_loader/m_http_source.h"

#include <qel/math/matrix44_conversions.h>

#include <QDebug>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

namespace {

// A name with exactly this prefix goes to the HTTP source and counts as remote on saving; any
// other name is handled as a file path.
const char kHttp[] = "http://";

// One action of the form: object name, text, enabled at start, tool tip.
struct ActionRow {
  // A pointer to member lets one loop in build_form fill the form's action fields.
  QAction* GeoForm::*member;
  const char* name;
  const char* text;
  bool enabled;
  const char* toolTip;  // also the icon text; null: none
};

// The object names must match the slots, as actionOpen does on_actionOpen_triggered, because the
// connection is made by name: a misspelt row still compiles, but its action calls nothing. Of the
// rows that start disabled, adopt_index enables four, and the registration enables the two map
// actions once it has GPS points.
const ActionRow kActions[] = {
    {&GeoForm::actionOpen, "actionOpen", "Open kvx", true, nullptr},
    {&GeoForm::actionSave, "actionSave", "Save", false, nullptr},
    {&GeoForm::actionExit, "actionExit", "Exit", true, nullptr},
    {&GeoForm::actionCompute_Geo_to_Local, "actionCompute_Geo_to_Local", "Compute Geo to Local", false,
     "Compute Geo to Local transform"},
    {&GeoForm::actionOpen_trevin, "actionOpen_trevin", "Open trevin", true, nullptr},
    {&GeoForm::actionOpen_GPX, "actionOpen_GPX", "Open GPX", true, "Open GPX"},
    {&GeoForm::actionInsert_map, "actionInsert_map", "Insert PNG  map", false, nullptr},
    {&GeoForm::actionTest_Transform, "actionTest_Transform", "Test Transform", true, nullptr},
    {&GeoForm::actionTest_Corners, "actionTest_Corners", "Test Corners", true, nullptr},
    {&GeoForm::actionInsert_Bing_map, "actionInsert_Bing_map", "Insert Bing map", false, nullptr},
    {&GeoForm::actionDraw_metric_GPS_points, "actionDraw_metric_GPS_points", "Draw metric GPS points", true, nullptr},
    {&GeoForm::actionSave_exif_data, "actionSave_exif_data", "Save exif data", false, nullptr},
    {&GeoForm::actionRecover_Hi_res_images, "actionRecover_Hi_res_images", "Recover Hi-res images", false, nullptr},
    {&GeoForm::actionExport_to_bundler, "actionExport_to_bundler", "Export to bundler", false, nullptr},
    {&GeoForm::actionOrder_by_Geo_position, "actionOrder_by_Geo_position", "Order by Geo position", true, nullptr},
    {&GeoForm::actionConvert_to_Global, "actionConvert_to_Global", "Convert to Global", true, nullptr},
    {&GeoForm::actionMerge_kvx, "actionMerge_kvx", "Merge kvx", true, nullptr},
};

}  // namespace

// A dialogs object passed in stays the caller's and must outlive its use here; only the fallback
// is owned by the window. build_form has to run before init_scene, which needs the graphicsView
// created there.
MainWindow::MainWindow(GeoDialogs* dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
  if (dialogs_ == nullptr) {
    ownDialogs_.reset(new QtGeoDialogs);
    dialogs_ = ownDialogs_.get();
  }
  build_form();
  geo_metric_points.clear();
  local_points.clear();
  init_scene();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_form() {
  setObjectName(QStringLiteral("MainWindow"));
  resize(640, 480);
  setMaximumSize(640, 480);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
  setWindowTitle(QStringLiteral("Saffrel Velmora Geo Utility"));
  for (const ActionRow& row : kActions) {
    QAction* a = new QAction(QString::fromLatin1(row.text), this);
    a->setObjectName(QString::fromLatin1(row.name));
    a->setEnabled(row.enabled);
    if (row.toolTip) {
      a->setIconText(QString::fromLatin1(row.toolTip));
      a->setToolTip(QString::fromLatin1(row.toolTip));
    }
    ui.*row.member = a;
  }

  QWidget* central = new QWidget(this);
  central->setObjectName(QStringLiteral("centralWidget"));
  QGridLayout* outer = new QGridLayout(central);
  outer->setObjectName(QStringLiteral("gridLayout_2"));
  outer->setSpacing(6);
  outer->setContentsMargins(11, 11, 11, 11);
  QGridLayout* grid = new QGridLayout();
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setSpacing(6);
  ui.Usequadratic = new QCheckBox(QStringLiteral("Use quadratic LO-RANSAC threshold"), central);
  ui.Usequadratic->setObjectName(QStringLiteral("Usequadratic"));
  ui.Usequadratic->setCheckable(true);
  ui.Usequadratic->setChecked(false);
  ui.Usequadratic->setEnabled(false);
  grid->addWidget(ui.Usequadratic, 0, 0);
  ui.initial_shot = new QSpinBox(central);
  ui.initial_shot->setObjectName(QStringLiteral("initial_shot"));
  ui.initial_shot->setMaximumWidth(128);
  grid->addWidget(ui.initial_shot, 0, 1);
  QLabel* label = new QLabel(QStringLiteral("Initial shot Setting"), central);
  label->setObjectName(QStringLiteral("label_2"));
  grid->addWidget(label, 0, 2);
  ui.graphicsView = new QGraphicsView(central);
  ui.graphicsView->setObjectName(QStringLiteral("graphicsView"));
  ui.graphicsView->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  grid->addWidget(ui.graphicsView, 1, 0, 1, 3);
  outer->addLayout(grid, 0, 0);
  setCentralWidget(central);

  QMenuBar* bar = new QMenuBar(this);
  bar->setObjectName(QStringLiteral("menuBar"));
  bar->setGeometry(QRect(0, 0, 640, 20));
  QMenu* file = bar->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("menuFile"));
  file->addAction(ui.actionOpen);
  file->addAction(ui.actionSave);
  file->addAction(ui.actionExit);
  QMenu* tools = bar->addMenu(QStringLiteral("Tools"));
  tools->setObjectName(QStringLiteral("menuTools"));
  tools->addAction(ui.actionCompute_Geo_to_Local);
  tools->addAction(ui.actionInsert_map);
  setMenuBar(bar);
  QToolBar* toolBar = new QToolBar(this);
  toolBar->setObjectName(QStringLiteral("mainToolBar"));
  addToolBar(Qt::TopToolBarArea, toolBar);
  QStatusBar* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("statusBar"));
  setStatusBar(status);
  // Finds the window's child objects by name and links them to the matching slots, so it must come
  // after the actions and widgets have their names and parents.
  QMetaObject::connectSlotsByName(this);
}

void MainWindow::init_scene() {
  scene.setSceneRect(-100, -100, 400, 400);
  scene.setItemIndexMethod(QGraphicsScene::NoIndex);
  // The scene owns the item and textItem_ only refers to it. It shows the log as it stands now,
  // since log() changes log_text alone.
  textItem_ = scene.addSimpleText(log_text);
  textItem_->setPos(0, 0);
  ui.graphicsView->setScene(&scene);
  ui.graphicsView->show();
}

void MainWindow::update_scene() {
  textItem_->setText(log_text);
  scene.advance();
}

void MainWindow::on_initial_shot_valueChanged(int arg1) { initial_shot = arg1; }

void MainWindow::on_actionExit_triggered() { close(); }

QString MainWindow::working_folder() const { return QDir::current().absolutePath(); }

// Tests the current file_name, not the source: saving a remote index gives file_name a local path,
// and from then on this is false.
bool MainWindow::is_remote() const { return file_name.startsWith(QLatin1String(kHttp)); }

void MainWindow::on_actionOpen_triggered() { open_index(); }

// A true result does not mean success: the outcome comes through finish_load, either during
// source->load() or later from the event loop. Convert to Global reads load_pending_ to tell the
// two apart.
bool MainWindow::open_index() {
  const QString name = dialogs_->openFileName(this, QStringLiteral("Open file"), working_folder(),
                                              QStringLiteral("Velmora local index (*.kvx);;Velmora network index (*.xml)"));
  // A cancelled choice changes nothing.
  if (name.isEmpty()) return false;
  geo_metric_points.clear();
  local_points.clear();
  log_text = QStringLiteral(" \n");
  sceneSettings.recentDatasets.prepend(name);
  // Destroying the previous source also drops its connections, so an earlier address that has not
  // answered yet cannot deliver into this load.
  source.reset();
  if (name.startsWith(QLatin1String(kHttp))) {
    MHttpSource* http = new MHttpSource(name);
    connect(http, &MHttpSource::failed, this, &MainWindow::sourceFailed);
    source.reset(http);
  } else {
    source.reset(new MFileSource(name));
  }
  if (!source->exists()) {
    log(QStringLiteral(" error: %1 does not exist \n").arg(name));
    finish_load(false);
    return false;
  }
  connect(source.get(), &MDataSource::loaded, this, &MainWindow::load);
  // Both flags are set before load(), because a source that delivers during the call has gone
  // through finish_load by the time it returns. Set afterwards, they would overwrite that result
  // and leave Convert to Global waiting for a signal already sent.
  load_pending_ = true;
  last_load_adopted_ = false;
  source->load();
  return true;
}

void MainWindow::sourceFailed(QString reason) {
  const QString where = source ? source->location() : QString();
  log(QStringLiteral(" error: cannot fetch %1: %2 \n").arg(where, reason));
  finish_load(false);
}

void MainWindow::load(char* xmlData, int xmlDataSize) {
  const QString location = source ? source->location() : QString();
  // A fresh reader for every load: the reader adds to what it holds, and a
  // failed load must leave the adopted index as it was.
  std::unique_ptr<fotheranIndexRead> reader(new fotheranIndexRead);
  // Connected before parsing, so that errors the reader emits from parseIndex reach the log.
  connect(reader.get(), &fotheranIndexRead::error, this,
          [this](QString heading, QString message) { log(QStringLiteral(" %1: %2 \n").arg(heading, message)); });
  if (!reader->parseIndex(xmlData, xmlDataSize, location)) {
    log(QStringLiteral(" error: %1 is not a readable kvx index \n").arg(location));
    finish_load(false);
    return;
  }
  finish_load(adopt_index(std::move(reader), location));
}

void MainWindow::finish_load(bool adopted) {
  // The flags are stored before the signal goes out, so code woken by it, such as the wait in
  // Convert to Global, finds the final result.
  load_pending_ = false;
  last_load_adopted_ = adopted;
  emit loadFinished(adopted);
}

bool MainWindow::adopt_index(std::unique_ptr<fotheranIndexRead> reader, const QString& location) {
  // Checked before a member changes: an index without collections leaves the working state as it
  // was, and collection(0) below exists.
  if (reader->collectionCount() == 0) {
    log(QStringLiteral(" error: %1 holds no collection \n").arg(location));
    return false;
  }
  index_reader = std::move(reader);
  file_name = location;
  collection = *index_reader->collection(0);
  collection.storeExifInfo();
  index_reader->frameTransform(geo_transform.data());
  // An identity frame transform counts as no registration, so a save then takes the NOMAP branch.
  transform_valid = geo_transform != qel::identity_matrix();
  metric_offset = index_reader->metricOffset();
  map_bottom_corner = index_reader->mapBottomCorner();
  map_top_corner = index_reader->mapTopCorner();
  map_name = index_reader->mapName();
  log(QStringLiteral(" kvx dataset loaded \n"));
  for (QAction* a : {ui.actionCompute_Geo_to_Local, ui.actionSave, ui.actionRecover_Hi_res_images,
                     ui.actionExport_to_bundler})
    a->setEnabled(true);
  return true;
}

// Clamps initial_shot to the stored shots: with 5 shots, 7 picks shot 4 and -1 picks shot 0.
// Without shots the output stays untouched, and the callers then set no start camera.
bool MainWindow::start_camera(const ImageCollection& c, qel::Shot* shot) const {
  if (c.shotCount() == 0) return false;
  int k = initial_shot < 0 ? 0 : initial_shot;
  if (k >= c.shotCount()) k = c.shotCount() - 1;
  shot->copy(*c.shot(k));
  return true;
}

void MainWindow::on_actionSave_triggered() { save_index(); }

// The shots come from the working collection, but model name, background colour and camera speed
// come from the adopted reader, hence the null check first.
QString MainWindow::save_index() {
  if (!index_reader) {
    log(QStringLiteral(" error: no index to save \n"));
    return QString();
  }
  fotheranIndexWrite writer;
  writer.setName(QStringLiteral("geo world scene"));
  writer.setModelFilename(index_reader->modelFilename());
  writer.addCollection(collection);
  const float* colour = index_reader->backgroundColor;
  writer.setBackgroundColor(colour[0], colour[1], colour[2], colour[3]);
  writer.setOrthoPlaneBackground();
  writer.setCameraSpeed(index_reader->cameraSpeed);
  qel::Shot start;
  if (start_camera(collection, &start)) writer.setStartCamera(start);
  QString suffix;
  // transform_valid decides content and name together: a.kvx is saved as a.kvx.geo_world.kvx with
  // transform, offset and map corners, or as a.kvx.no_map.kvx without them.
  if (transform_valid) {
    writer.setFrameTransform(geo_transform.data());
    writer.setMetricOffset(metric_offset[0], metric_offset[1], metric_offset[2]);
    writer.setMapName(map_name);
    writer.setMapCorners(map_bottom_corner[0], map_bottom_corner[1], map_bottom_corner[2], map_top_corner[0],
                         map_top_corner[1], map_top_corner[2]);
    suffix = QStringLiteral(".geo_world.kvx");
  } else {
    writer.setMapName(QStringLiteral("NOMAP"));
    suffix = QStringLiteral(".no_map.kvx");
  }
  if (is_remote()) {
    // An address cannot be written to: the working folder takes the
    // address's last path segment.
    QString segment = QUrl(file_name).path().section(QLatin1Char('/'), -1);
    // An address path ending in a slash has no last segment and falls back to "index". A path
    // /sets/a.kvx gives a.kvx, to which the suffix is then added.
    if (segment.isEmpty()) segment = QStringLiteral("index");
    file_name = QDir(working_folder()).filePath(segment);
    file_name += suffix;
    log(QStringLiteral(" saving kvx on %1 \n").arg(file_name));
  } else {
    file_name += suffix;
  }
  save_name = file_name;
  qDebug() << "saving kvx on " << save_name;
  if (!writer.saveIndex(save_name)) {
    log(QStringLiteral(" error: could not write %1 \n").arg(save_name));
    return QString();
  }
  return save_name;
}
