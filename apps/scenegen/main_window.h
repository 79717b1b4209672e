// The scene generator's only window: the form, the data table that carries a
// dataset from import through the computation stages to index generation, the
// geo values of the last index import, and the programs it starts. The table
// is written only here, on the GUI thread; worker threads report through
// queued signals. Dialogs and boxes go through UserDialogs.
#pragma once

#include "apps/scenegen/user_dialogs.h"

#include <qel/shot.h>

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>

namespace Ui {
class MainWindow;
}
class Client;
class QThread;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  // dialogs: null for the real Qt dialogs; otherwise not owned, must outlive
  // the window.
  explicit MainWindow(QWidget* parent = nullptr, UserDialogs* dialogs = nullptr);
  ~MainWindow() override;

  // The table columns, one entry per row in row order. A row without a cell
  // gives the empty text, 0 or the default shot.
  QStringList getHiresImages() const;
  QStringList getThumbnails() const;
  QVector<qel::Shot> getShots() const;
  QVector<float> getDepths() const;
  QVector<int> getOrder() const;
  QVector<int> getSemantic() const;

  // The thumbnail of a photograph: its absolute folder, "/thumbnails/", its
  // file name.
  static QString thumbnailPath(const QString& hiresPath);
  // A depth as the table shows it: at most 6 significant digits.
  static QString depthText(float value);
  // The camera as the table's one-element XML text, tag "qelCamera".
  static QString cameraElement(const qel::Shot& shot);

  // Starts one aligner client thread and waits up to a second for its bind,
  // so that the service's first message finds it listening.
  Client* startAlignerClient();
  Client* alignerClient() const;
  QProcess* alignerProcess() const { return alignerProcess_; }

 signals:
  void depthsReady();
  void server_ready_signal();
  void server_stopped_signal();
  void boundfailed_signal();
  void message_ready();

 public slots:
  void thumbnailCreated(int id, QString absoluteFilename);
  void depthComputed(int id, float val);
  void orderComputed(QVector<int> values);
  void semanticComputed(QVector<int> values);
  void checkIfReadyToGenerate();
  void keepDepthTypesAutoexclusive();
  void computeAll();
  void computeDepths();
  void computeThumbnails();
  void computeOrderAndSemantic();

  void importDataset();
  void saveDatasetKVX();

  void create_velmora_server();
  void updateLog();
  void finished_kvx2velmora_process();
  void start_velmora_server();
  void stop_velmora_server();
  void query_image_list();
  void add_new_image();
  void enable_add_image();
  void disable_add_image();
  void append_message();
  void boundfailed();

  void on_actionLoad_Photosynth_triggered();
  void on_geo_application_button_clicked();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class Client;

  QString cellText(int row, int column) const;
  void setCell(int row, int column, const QString& text);
  void log(const QString& text);

  // Starts the program found in the program folder, then on PATH (or the
  // path itself when it names a folder); one line in logging when it cannot
  // be started.
  bool startProgram(QProcess* process, const QString& program, const QStringList& arguments);
  // A started helper process that deletes itself when it ends.
  QProcess* startDetachedHelper(const QString& program, const QStringList& arguments);
  void sendToService(const QString& text);
  void watchThread(QThread* thread);
  // Asks every running thread to end and waits for it.
  void stopThreads();

  // Worker-thread starts of the computation stages.
  void startDepthThread(const QString& modelPath, const QVector<qel::Shot>& shots, int type);
  void startThumbnailThread(const QStringList& photos, const QStringList& thumbnails);
  void startOrderAndSemanticThread(const QVector<float>& orderWeights, const QVector<float>& semanticWeights);

  // Dataset import.
  void loadGridwellDataset(const QString& path);
  bool loadBundlerDataset(const QString& path);
  bool loadKvxDataset(const QString& path);
  bool loadVeskDataset(const QString& path);
  void setStartShotMaximum(int shots);
  void proposeOutputName(const QString& importedPath, const char* ending);
  void setModel(const QString& path);
  void addRow(const QString& image, const qel::Shot& shot);

  QProcess converterProcess;
  Ui::MainWindow* ui;
  double frameTransform[16];
  double mapBottomCorner[3] = {0, 0, 0};
  double mapTopCorner[3] = {0, 0, 0};
  double metricOffset[3] = {0, 0, 0};
  QString mapName;
  bool hasGeoFrame = false;
  QString serverMessage;
  QSemaphore messageHandoff{1};

  std::unique_ptr<UserDialogs> ownDialogs_;
  UserDialogs* dialogs_;
  QPointer<QThread> alignerClient_;
  QPointer<QProcess> alignerProcess_;
  QList<QPointer<QThread>> threads_;
};
