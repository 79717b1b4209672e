// The geo utility's one window: opens a .kvx index from a file or an
// http:// address, registers its shots to the photographs' GPS positions,
// attaches a map, merges, reorders, recovers high-resolution photographs,
// exports Bundler files and saves the index under a derived name. It tells
// the user what it did in the log view. A failed step leaves the working
// index and its registration as they were. Everything runs on the GUI
// thread; an HTTP index arrives through the event loop.
#pragma once

#include "apps/zq_geo_application/geo_box.h"
#include "apps/zq_geo_application/geo_dialogs.h"
#include "kvxindex/fotheran_index_read.h"
#include "kvxindex/image_collection.h"
#include "src/base/src/source_loader/m_data_source.h"

#include <qel/math/deprecated_matrix44.h>

#include <QAction>
#include <QCheckBox>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QMainWindow>
#include <QSpinBox>

#include <memory>
#include <vector>

#include <zq/linear_map.h>

// The widgets and actions of the window; the window owns them through Qt's
// parent chain.
struct GeoForm {
  QCheckBox* Usequadratic = nullptr;
  QSpinBox* initial_shot = nullptr;
  QGraphicsView* graphicsView = nullptr;
  QAction* actionOpen = nullptr;
  QAction* actionSave = nullptr;
  QAction* actionExit = nullptr;
  QAction* actionCompute_Geo_to_Local = nullptr;
  QAction* actionOpen_trevin = nullptr;
  QAction* actionOpen_GPX = nullptr;
  QAction* actionInsert_map = nullptr;
  QAction* actionTest_Transform = nullptr;
  QAction* actionTest_Corners = nullptr;
  QAction* actionInsert_Bing_map = nullptr;
  QAction* actionDraw_metric_GPS_points = nullptr;
  QAction* actionSave_exif_data = nullptr;
  QAction* actionRecover_Hi_res_images = nullptr;
  QAction* actionExport_to_bundler = nullptr;
  QAction* actionOrder_by_Geo_position = nullptr;
  QAction* actionConvert_to_Global = nullptr;
  QAction* actionMerge_kvx = nullptr;
};

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // dialogs answers the file choices; null means the Qt file dialogs.
  explicit MainWindow(GeoDialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  const GeoForm& form() const { return ui; }
  const QString& logText() const { return log_text; }

 public slots:
  void on_actionOpen_triggered();
  void on_actionExit_triggered();
  void on_actionSave_triggered();
  void load(char* xmlData, int xmlDataSize);
  void on_actionCompute_Geo_to_Local_triggered();
  void update_scene();
  void on_actionInsert_map_triggered();
  void on_actionInsert_Bing_map_triggered();
  void on_initial_shot_valueChanged(int arg1);
  void on_actionRecover_Hi_res_images_triggered();
  void on_actionExport_to_bundler_triggered();
  void on_actionOrder_by_Geo_position_triggered();
  void on_actionConvert_to_Global_triggered();
  void on_actionMerge_kvx_triggered();

 signals:
  // After each load attempt: whether an index was adopted.
  void loadFinished(bool adopted);

 private slots:
  void sourceFailed(QString reason);

 public:
  // The registration state, read by the tests.
  zq::rigid_body_map<3, double> rotation_map;
  zq::rigid_body_map<3, double> translation_map;
  zq::affine_map<3, double> scale_map;
  zq::rigid_body_map<3, double> rigid_map;
  double estimate_scale = 1.0;
  qel::Point3d estimate_translation{0, 0, 0};
  zq::affine_map<3, double> similarity_map;
  qel::Matrix44d geo_transform;
  qel::Point3d map_bottom_corner{-1, -1, -1};
  qel::Point3d map_top_corner{1, 1, 1};
  QString map_name;
  QString file_name;
  QString save_name;
  std::vector<qel::Point3d> geo_metric_points;
  GeoBox gps_box;
  qel::Point3d metric_offset{0, 0, 0};
  std::vector<qel::Point3d> local_points;
  ImageCollection collection;
  bool gps_points_found = false;
  double inlier_threshold = 10.0;
  int initial_shot = 0;
  bool transform_valid = false;
  bool origin_from_gps = true;

 private:
  void build_form();
  void init_scene();
  void log(const QString& text) { log_text += text; }

  // Open: asks for an index and starts loading it; true when a load started.
  bool open_index();
  // Writes the derived index; the name it wrote, empty on failure.
  QString save_index();
  bool adopt_index(std::unique_ptr<fotheranIndexRead> reader, const QString& location);
  void finish_load(bool adopted);
  QString working_folder() const;
  bool is_remote() const;

  // Registration (geo_registration in mainwindow_geo.cpp). collect returns
  // the origin of the metric points; metric_offset takes it only when the
  // estimate runs.
  qel::Point3d collect_gps_points();
  void compute_inlier_threshold(const std::vector<qel::Point3d>& points);
  bool compute_geo_to_local();
  // Whether the shot stored at k takes part: projectable "true".
  bool shot_is_projectable(int k) const;
  // The storage index of position i, or -1.
  int storage_index(int i) const;

  // Maps (mainwindow_maps.cpp).
  void bing_map_for_area(double longitudeA, double latitudeA, double longitudeB, double latitudeB);

  // Merge, order and recovery (mainwindow_edit.cpp).
  void geo_distance_order(QVector<int>& order);
  bool match_hires_file(const QString& longitude, const QString& latitude, const QString& date,
                        const QStringList& files, QString* name);
  bool set_hires_image(ImageCollection& c, int i, const QString& path);
  // Shot initial_shot of c, the last one past the end; false when c has none.
  bool start_camera(const ImageCollection& c, qel::Shot* shot) const;

  GeoForm ui;
  std::unique_ptr<QtGeoDialogs> ownDialogs_;
  GeoDialogs* dialogs_;
  std::unique_ptr<MDataSource> source;
  std::unique_ptr<fotheranIndexRead> index_reader;
  QGraphicsScene scene;
  QGraphicsSimpleTextItem* textItem_ = nullptr;
  QString log_text = QStringLiteral("Saffrel Velmora Geo utility\n");
  bool load_pending_ = false;
  bool last_load_adopted_ = false;
};
