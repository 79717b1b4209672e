/*
 * Wires the main window to its slots and runs the work behind it, with the table ui->data as the
 * shared state. Its columns are photo, thumbnail, camera, depth, position and semantic value,
 * numbered 0 to 5. The getters read whole columns, worker threads get those values, and their
 * signals bring results back to slots that write cells. computeAll starts depths and thumbnails;
 * the end of the depth stage starts order and semantic, and a finished thread triggers the check
 * that enables Generate. Helper programs go through startProgram, which logs a failed start.
 */
#include "apps/scenegen/main_window.h"

#include "apps/scenegen/aligner_client.h"
#include "apps/scenegen/depth_computation_thread.h"
#include "apps/scenegen/downsampling_thread.h"
#include "apps/scenegen/order_and_semantic_thread.h"
#include "kvxindex/fotheran_index_write.h"
#include "kvxindex/gridwell_project.h"
#include "ui_main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QSlider>
#include <QStandardPaths>
#include <QTableWidgetItem>
#include <QXmlStreamWriter>

#include <algorithm>

// Kept outside the namespace below, since Q_INIT_RESOURCE does not work inside one.
static void initResources() { Q_INIT_RESOURCE(scenegen); }

namespace {

// A slider's share of its range, computed in double as the weights expect.
float sliderWeight(const QSlider* slider) {
  // A slider at 25 with maximum 100 gives 0.25; a maximum of 0 gives 0 instead of a division by
  // zero.
  return slider->maximum() != 0 ? float(double(slider->value()) / double(slider->maximum())) : 0.0f;
}

// The program file to run: a name with a slash is taken as it is; a plain
// name is looked for in the program folder, then on PATH. Empty when none.
QString programFile(const QString& program) {
  if (program.contains(QLatin1Char('/'))) {
    const QFileInfo file(program);
    // A relative path is resolved against the current directory, not the program folder.
    return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
  }
  const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath(program));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  return QStandardPaths::findExecutable(program);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent, UserDialogs* dialogs)
    : QMainWindow(parent), ui(new Ui::MainWindow), dialogs_(dialogs) {
  initResources();
  // Dialogs passed in stay the caller's and must outlive the window; with null the window makes
  // and owns a set.
  if (!dialogs_) {
    ownDialogs_ = std::make_unique<QtUserDialogs>();
    dialogs_ = ownDialogs_.get();
  }
  std::fill(frameTransform, frameTransform + 16, 0.0);
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so the frame starts as the
  // identity.
  for (int i = 0; i < 4; ++i) frameTransform[i * 5] = 1.0;
  // Creates the widgets, so it has to come before the connections below.
  ui->setupUi(this);

  // clicked and not toggled: the slot calls setChecked on these boxes, which emits toggled but not
  // clicked, so it cannot call itself again.
  for (QCheckBox* box : {ui->minimumDepth, ui->maximumDepth, ui->averageDepth})
    connect(box, &QCheckBox::clicked, this, &MainWindow::keepDepthTypesAutoexclusive);
  connect(ui->actionImport, &QAction::triggered, this, &MainWindow::importDataset);
  connect(ui->generatefotheranIndex, &QPushButton::clicked, this, &MainWindow::saveDatasetKVX);
  connect(ui->computeAll, &QPushButton::clicked, this, &MainWindow::computeAll);
  connect(ui->create_velmora_server, &QPushButton::clicked, this, &MainWindow::create_velmora_server);
  connect(&converterProcess, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
          &MainWindow::finished_kvx2velmora_process);
  connect(&converterProcess, &QProcess::readyReadStandardOutput, this, &MainWindow::updateLog);
  connect(ui->start_velmora_server, &QPushButton::clicked, this, &MainWindow::start_velmora_server);
  connect(ui->stop_velmora_server, &QPushButton::clicked, this, &MainWindow::stop_velmora_server);
  connect(ui->add_new_image, &QPushButton::clicked, this, &MainWindow::add_new_image);
  connect(ui->query_image_list, &QPushButton::clicked, this, &MainWindow::query_image_list);
  connect(this, &MainWindow::server_ready_signal, this, &MainWindow::enable_add_image);
  connect(this, &MainWindow::server_stopped_signal, this, &MainWindow::disable_add_image);
  connect(this, &MainWindow::boundfailed_signal, this, &MainWindow::boundfailed);
  connect(this, &MainWindow::message_ready, this, &MainWindow::append_message);
  // The converter's error lines belong in the log too: a converter that
  // refuses its index must not look like one still working.
  converterProcess.setProcessChannelMode(QProcess::MergedChannels);
  hasGeoFrame = false;
}

// The threads are children of the window and their signals reach its widgets. They must have ended
// before ui goes and before the base class deletes the children, as destroying a running QThread
// aborts the program.
MainWindow::~MainWindow() {
  stopThreads();
  delete ui;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  sendToService(QStringLiteral("stop"));
  stopThreads();
  event->accept();
}

void MainWindow::watchThread(QThread* thread) {
  // The list is not pruned when a thread ends: deleteLater frees the object and the QPointer in
  // the list turns null, which stopThreads skips.
  threads_.append(thread);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void MainWindow::stopThreads() {
  // Every thread is asked first and waited for afterwards, so they wind down together instead of
  // one after another.
  for (const QPointer<QThread>& thread : threads_)
    if (thread) thread->requestInterruption();
  // Blocks the GUI thread without a time limit, so a worker's run() has to look at the
  // interruption request often enough. Results still queued are delivered later, if the window
  // lives on.
  for (const QPointer<QThread>& thread : threads_)
    if (thread) thread->wait();
  threads_.clear();
}

// The table.

QString MainWindow::cellText(int row, int column) const {
  // A cell that was never set has no item; it reads as empty text, just like a blank one.
  const QTableWidgetItem* item = ui->data->item(row, column);
  return item ? item->text() : QString();
}

void MainWindow::setCell(int row, int column, const QString& text) {
  // The table takes ownership of the new item and deletes the one it replaces.
  ui->data->setItem(row, column, new QTableWidgetItem(text));
}

void MainWindow::log(const QString& text) { ui->logging->append(text); }

QStringList MainWindow::getHiresImages() const {
  QStringList list;
  for (int r = 0; r < ui->data->rowCount(); ++r) list << cellText(r, 0);
  return list;
}

QStringList MainWindow::getThumbnails() const {
  QStringList list;
  for (int r = 0; r < ui->data->rowCount(); ++r) list << cellText(r, 1);
  return list;
}

// Gives one shot per row, so an index here is a row number. An empty camera cell adds a default
// shot instead of being skipped, which would shift the later rows.
QVector<qel::Shot> MainWindow::getShots() const {
  QVector<qel::Shot> shots;
  for (int r = 0; r < ui->data->rowCount(); ++r) {
    qel::Shot shot;
    const QString text = cellText(r, 2);
    if (!text.isEmpty()) readShotFromString(text.toUtf8(), &shot);
    shots << shot;
  }
  return shots;
}

QVector<float> MainWindow::getDepths() const {
  QVector<float> depths;
  // Empty or non-numeric text becomes 0, here and in the two getters below. A missing value
  // therefore looks like a real 0, and readiness is judged from the cell text instead.
  for (int r = 0; r < ui->data->rowCount(); ++r) depths << cellText(r, 3).toFloat();
  return depths;
}

QVector<int> MainWindow::getOrder() const {
  QVector<int> order;
  for (int r = 0; r < ui->data->rowCount(); ++r) order << cellText(r, 4).toInt();
  return order;
}

QVector<int> MainWindow::getSemantic() const {
  QVector<int> values;
  for (int r = 0; r < ui->data->rowCount(); ++r) values << cellText(r, 5).toInt();
  return values;
}

// For example, /a/b.jpg becomes /a/thumbnails/b.jpg.
QString MainWindow::thumbnailPath(const QString& hiresPath) {
  const QFileInfo file(hiresPath);
  return file.absolutePath() + QStringLiteral("/thumbnails/") + file.fileName();
}

QString MainWindow::depthText(float value) {
  // Precision -1 means the default six significant digits, so 12.345678 is shown as 12.3457 and
  // getDepths reads back that rounded value. The decimal sign is a point in every locale, as
  // toFloat expects.
  return QStringLiteral("%1").arg(double(value), 0, 'g', -1, QLatin1Char(' '));
}

QString MainWindow::cameraElement(const qel::Shot& shot) {
  QString text;
  QXmlStreamWriter writer(&text);
  writeShotElement(shot, writer, QStringLiteral("qelCamera"));
  return text;
}

// Results of the computation stages.

void MainWindow::thumbnailCreated(int id, QString absoluteFilename) { setCell(id, 1, absoluteFilename); }

void MainWindow::depthComputed(int id, float val) { setCell(id, 3, depthText(val)); }

// values lists rows by position, while the cell holds the position of its row. With {2, 0, 1}, row
// 2 gets 0, row 0 gets 1 and row 1 gets 2.
void MainWindow::orderComputed(QVector<int> values) {
  for (int i = 0; i < values.size(); ++i) setCell(values[i], 4, QString::number(i));
}

// Indexed by row, unlike the order above: values[i] belongs to row i.
void MainWindow::semanticComputed(QVector<int> values) {
  for (int i = 0; i < values.size(); ++i) setCell(i, 5, QString::number(values[i]));
}

void MainWindow::checkIfReadyToGenerate() {
  const int rows = ui->data->rowCount();
  // An empty table is never ready; otherwise the loops stop at the first empty cell in the six
  // columns.
  bool ready = rows > 0;
  for (int c = 0; c < 6 && ready; ++c)
    for (int r = 0; r < rows && ready; ++r) ready = !cellText(r, c).isEmpty();
  ui->generatefotheranIndex->setEnabled(ready);
}

// Works just as a slot: without a signal sender() is null and all three boxes would be cleared.
// Clicking the checked box checks it again, so one stays chosen.
void MainWindow::keepDepthTypesAutoexclusive() {
  const QObject* clicked = sender();
  for (QCheckBox* box : {ui->minimumDepth, ui->maximumDepth, ui->averageDepth}) box->setChecked(box == clicked);
}

// The computation stages.

void MainWindow::computeAll() {
  for (QProgressBar* bar : {ui->depthComputationProgress, ui->thumbnailsComputationProgress,
                            ui->orderComputationProgress, ui->semanticComputationProgress})
    bar->setValue(0);
  // Connected before computeDepths, which may emit the signal before it returns. UniqueConnection
  // keeps a second press from starting the order thread twice. The connection stays, so from then
  // on each depthsReady starts the order stage.
  connect(this, &MainWindow::depthsReady, this, &MainWindow::computeOrderAndSemantic, Qt::UniqueConnection);
  computeDepths();
  computeThumbnails();
}

void MainWindow::computeDepths() {
  ui->depthComputationProgress->setValue(0);
  if (ui->doNotComputeDepths->isChecked()) {
    ui->depthComputationProgress->setValue(100);
    // With no thread to wait for, the next stage starts from inside this call and works with the
    // depths already in the table.
    emit depthsReady();
    checkIfReadyToGenerate();
    return;
  }
  // With neither option chosen, depthsReady is not emitted and the order stage does not follow.
  if (!ui->computeDepthFrom3DModel->isChecked()) return;
  // The depth thread's codes are 0 for minimum, 1 for maximum and 2 for average, which also serves
  // when no box is checked.
  int type = 2;
  if (ui->minimumDepth->isChecked()) type = 0;
  if (ui->maximumDepth->isChecked()) type = 1;
  if (ui->averageDepth->isChecked()) type = 2;
  startDepthThread(ui->modelForDepthComputation->text(), getShots(), type);
}

void MainWindow::computeThumbnails() {
  ui->thumbnailsComputationProgress->setValue(0);
  if (ui->doNotComputeThumbnails->isChecked()) {
    ui->thumbnailsComputationProgress->setValue(100);
  } else if (ui->useHiresThumbnails->isChecked()) {
    // Done at once in the GUI thread. No readiness check follows here; it comes when a depth or
    // order thread ends.
    for (int r = 0; r < ui->data->rowCount(); ++r) setCell(r, 1, cellText(r, 0));
    ui->thumbnailsComputationProgress->setValue(100);
  } else if (ui->downsampleHiresThumbnails->isChecked()) {
    const QStringList photos = getHiresImages();
    QStringList thumbnails;
    for (const QString& photo : photos) thumbnails << thumbnailPath(photo);
    startThumbnailThread(photos, thumbnails);
  }
}

void MainWindow::computeOrderAndSemantic() {
  ui->orderComputationProgress->setValue(0);
  ui->semanticComputationProgress->setValue(0);
  QVector<float> order, semantic;
  // The weights are passed on by index as o[0] to o[5], so the sequence of sliders must match the
  // thread's constructor. The same holds for the semantic list below.
  for (const QSlider* s : {ui->timeOfShotOrder, ui->dirOfShotOrder, ui->posOfShotOrder, ui->depthOfShotOrder,
                           ui->colorDistrOrder, ui->colorSpatialDistrOrder})
    order << sliderWeight(s);
  for (const QSlider* s : {ui->timeOfShotSemantic, ui->dirOfShotSemantic, ui->posOfShotSemantic,
                           ui->depthOfShotSemantic, ui->colorDistrSemantic, ui->colorSpatialDistrSemantic})
    semantic << sliderWeight(s);
  // The thread's results cross to the GUI thread in queued signals, and Qt drops a queued call
  // whose argument type is not registered.
  qRegisterMetaType<QVector<int>>("QVector<int>");
  // Generate stays as the readiness check left it: pressed before the order
  // thread ends it would write an index without an order.
  startOrderAndSemanticThread(order, semantic);
}

void MainWindow::startDepthThread(const QString& modelPath, const QVector<qel::Shot>& shots, int type) {
  auto* thread = new DepthComputationThread(modelPath, shots, type);
  thread->setParent(this);
  // The signal is emitted in the worker, so Qt queues the slot for the GUI thread, the one thread
  // that may touch the table.
  connect(thread, &DepthComputationThread::newDepth, this, &MainWindow::depthComputed);
  connect(thread, &DepthComputationThread::progress, ui->depthComputationProgress, &QProgressBar::setValue);
  connect(thread, &DepthComputationThread::modelNotFound, this, [this](const QString& path) {
    dialogs_->warning(this, tr("Depth computation"), tr("file not found ") + path);
  });
  // finished comes however run() ends, so the order stage also follows a missing model or an
  // interruption, with whatever depths the table then has.
  connect(thread, &QThread::finished, this, &MainWindow::depthsReady);
  connect(thread, &QThread::finished, this, &MainWindow::checkIfReadyToGenerate);
  // All connections are made before start(), so even a thread that ends at once is noticed and
  // freed.
  watchThread(thread);
  thread->start(QThread::InheritPriority);
}

void MainWindow::startThumbnailThread(const QStringList& photos, const QStringList& thumbnails) {
  // Empties the thumbnail column so old paths do not count as ready while new ones are being made.
  // takeItem hands over ownership, hence the delete, which accepts null for a cell without an
  // item.
  for (int r = 0; r < ui->data->rowCount(); ++r) delete ui->data->takeItem(r, 1);
  auto* thread = new DownsamplingThread(photos, thumbnails);
  thread->setParent(this);
  connect(thread, &DownsamplingThread::newThumbnail, this, &MainWindow::thumbnailCreated);
  connect(thread, &DownsamplingThread::progress, ui->thumbnailsComputationProgress, &QProgressBar::setValue);
  connect(thread, &QThread::finished, this, &MainWindow::checkIfReadyToGenerate);
  watchThread(thread);
  thread->start(QThread::InheritPriority);
}

void MainWindow::startOrderAndSemanticThread(const QVector<float>& o, const QVector<float>& s) {
  // The columns are read at this moment, after the depth stage, so new depths are included; later
  // edits to the table do not reach the thread. Both weight lists must hold six values.
  auto* thread = new OrderAndSemanticThread(getHiresImages(), getShots(), getDepths(), o[0], o[1], o[2], o[3], o[4],
                                            o[5], s[0], s[1], s[2], s[3], s[4], s[5]);
  thread->setParent(this);
  connect(thread, &OrderAndSemanticThread::newOrder, this, &MainWindow::orderComputed);
  connect(thread, &OrderAndSemanticThread::newSemantic, this, &MainWindow::semanticComputed);
  connect(thread, &OrderAndSemanticThread::featuresProgress, ui->featuresComputationProgress, &QProgressBar::setValue);
  connect(thread, &OrderAndSemanticThread::orderProgress, ui->orderComputationProgress, &QProgressBar::setValue);
  connect(thread, &OrderAndSemanticThread::semanticProgress, ui->semanticComputationProgress,
          &QProgressBar::setValue);
  connect(thread, &QThread::finished, this, &MainWindow::checkIfReadyToGenerate);
  watchThread(thread);
  thread->start(QThread::InheritPriority);
}

// Started programs.

bool MainWindow::startProgram(QProcess* process, const QString& program, const QStringList& arguments) {
  const QString file = programFile(program);
  if (file.isEmpty()) {
    log(tr("cannot start %1: not found in %2 or on PATH").arg(program, QCoreApplication::applicationDirPath()));
    return false;
  }
  // Connected once per process: the converter is started again and again.
  if (!process->property("scenegenWatched").toBool()) {
    // The mark is kept on the process itself, so a second start adds no second handler and a
    // failure is logged once. The handler keeps the program name of the first start, so one
    // process object should go on running the same program.
    process->setProperty("scenegenWatched", true);
    connect(process, &QProcess::errorOccurred, this, [this, process, program](QProcess::ProcessError error) {
      // Just a failed start is logged here; a crash after starting is not.
      if (error == QProcess::FailedToStart) log(tr("cannot start %1: %2").arg(program, process->errorString()));
    });
  }
  process->start(file, arguments);
  // Means that the start was requested, not that the program runs: the system can still refuse it,
  // which arrives later through errorOccurred.
  return true;
}

QProcess* MainWindow::startDetachedHelper(const QString& program, const QStringList& arguments) {
  // Despite the method's name the process is a child of the window, and destroying a QProcess
  // kills a program that is still running.
  QProcess* process = new QProcess(this);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), process, &QObject::deleteLater);
  // finished is not emitted for a program that never started, so that case needs its own clean-up.
  connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) process->deleteLater();
  });
  if (!startProgram(process, program, arguments)) {
    process->deleteLater();
    return nullptr;
  }
  // The object deletes itself when the program ends, so a caller must not keep the plain pointer
  // beyond that.
  return process;
}

void MainWindow::on_geo_application_button_clicked() { startDetachedHelper(QStringLiteral("brindle"), {}); }

void MainWindow::on_actionLoad_Photosynth_triggered() {
  // An argument vector, never a shell line: the variable's text is split as
  // a command line is, and nothing in it is interpreted further.
  const QStringList command = QProcess::splitCommand(qEnvironmentVariable("SCENEGEN_PHOTOSYNTH_LOADER"));
  // An unset or blank variable gives an empty list, on which first() below must not be called.
  if (command.isEmpty()) {
    log(tr("Load Photosynth: no loader is configured (set SCENEGEN_PHOTOSYNTH_LOADER to its command)"));
    return;
  }
  // With the text tool -x "a b", the program is tool and its arguments are -x and a b.
  startDetachedHelper(command.first(), command.mid(1));
}
