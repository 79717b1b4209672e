// "Import...": fills the data table from a Gridwell project, a Bundler result,
// a .kvx index or a Vesk project, with the model fields, the start-shot range
// and a proposed output name.
#include "apps/scenegen/main_window.h"

#include "kvxindex/bundler_importer.h"
#include "kvxindex/fotheran_index_read.h"
#include "kvxindex/gridwell_project.h"
#include "kvxindex/vesk_importer.h"
#include "ui_main_window.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

// The whole file in a buffer made with new[], as the readers take it; a file
// that does not open, or a short read, gives no buffer and size 0.
char* readWholeFile(const QString& path, int* size, bool* opened) {
  *size = 0;
  QFile file(path);
  *opened = file.open(QIODevice::ReadOnly);
  // The readers take the size as an int, so a file beyond 0x7fffffff bytes is turned away before
  // the cast below. For an empty or oversized file the opened flag stays true although no buffer
  // comes back.
  if (!*opened || file.size() <= 0 || file.size() > 0x7fffffff) return nullptr;
  const int n = int(file.size());
  std::unique_ptr<char[]> data(new char[size_t(n)]);
  // On a short read the unique_ptr frees the buffer, and size is still 0.
  if (file.read(data.get(), n) != n) return nullptr;
  *size = n;
  return data.release();
}

// A Bundler list entry against the Bundler file's folder: "./" dropped,
// absolute entries kept; names written on Windows may use '\'.
QString bundlerImagePath(const QString& folder, QString entry) {
  // Backslashes are turned first, so that ".\a.jpg" becomes "./a.jpg" and then loses its prefix
  // like any other entry.
  entry.replace(QLatin1Char('\\'), QLatin1Char('/'));
  // An empty entry must stay empty: with the folder put in front it would look like a name, and
  // loadBundlerDataset could no longer tell that the camera has no image.
  if (entry.isEmpty()) return entry;
  if (QFileInfo(entry).isAbsolute()) return entry;
  while (entry.startsWith(QLatin1String("./"))) entry.remove(0, 2);
  return folder + QLatin1Char('/') + entry;
}

// Sections 1 to 2 of the name split at '.', as a Vesk project names images
// ("./images/0001.jpg" gives "/images/0001.jpg").
QString veskImageTail(const QString& name) { return name.section(QLatin1Char('.'), 1, 2); }


// A map name that names a file; the writer stores "./" for none.
bool namesAMap(const QString& raw) {
  // The stored "./" ends in a separator and gives false, "./map.jpg" gives true.
  return !raw.isEmpty() && !raw.endsWith(QLatin1Char('/')) && !raw.endsWith(QLatin1Char('\\'));
}

}  // namespace

// Asks for a file, empties the table and picks the loader by the file's suffix. The loaders fill
// the rows and the model fields; afterwards the output name is proposed and the compute button
// enabled, or a warning is shown. The suffix is compared with its case, and one that no branch
// knows ends the import without a message, the table already empty.
void MainWindow::importDataset() {
  // Of the loaders only loadKvxDataset sets this again, so the other kinds do not carry over the
  // frame of an earlier index.
  hasGeoFrame = false;
  const QString path = dialogs_->openFileName(
      this, tr("Open file"), QDir::current().absolutePath(),
      tr("Bundler output file (*.out);;kvx collection (*.kvx);;Gridwell project (*.gwp)"));
  if (path.isEmpty()) return;
  // Done only after a file was chosen, so a cancelled dialog keeps the rows. loadGridwellDataset
  // counts its rows from 0 and relies on the table being empty.
  ui->data->setRowCount(0);

  const QString suffix = QFileInfo(path).suffix();
  const QString errorTitle = tr("Imported dataset error!");
  // Handled apart from the list of kinds below because this loader returns no result to test.
  if (suffix == QLatin1String("gwp")) {
    loadGridwellDataset(path);
    if (!ui->modelList->text().isEmpty()) {
      ui->computeAll->setEnabled(true);
      proposeOutputName(path, "_generated_from_gwp.kvx");
    } else {
      dialogs_->warning(this, errorTitle, tr("Empty model list!"));
    }
    return;
  }
  const struct {
    const char* suffix;
    bool (MainWindow::*load)(const QString&);
    const char* ending;
    const char* failure;
  } kinds[] = {
      {"out", &MainWindow::loadBundlerDataset, "_generated_from_bundler.kvx", "No valid Bundler dataset found!"},
      {"kvx", &MainWindow::loadKvxDataset, "_generated_from_kvx.kvx", "No valid kvx dataset found!"},
      {"vesk", &MainWindow::loadVeskDataset, "_generated_from_vesk.kvx", "No valid Vesk dataset found!"},
  };
  for (const auto& kind : kinds) {
    if (suffix != QLatin1String(kind.suffix)) continue;
    // Calls the loader through its member pointer. Some loaders have by then shown a warning of
    // their own, so a failed import can bring up two boxes in a row.
    if ((this->*kind.load)(path)) {
      proposeOutputName(path, kind.ending);
      ui->computeAll->setEnabled(true);
    } else {
      dialogs_->warning(this, errorTitle, tr(kind.failure));
    }
    return;
  }
}

// The base name ends at the first dot: "run.2012.out" gives "run_generated_from_bundler.kvx" in
// the folder of the imported file.
void MainWindow::proposeOutputName(const QString& importedPath, const char* ending) {
  const QFileInfo file(importedPath);
  ui->outputIndexFilename->setText(file.absolutePath() + QLatin1Char('/') + file.baseName() +
                                   QLatin1String(ending));
}

void MainWindow::setStartShotMaximum(int shots) {
  // The control counts shots from 1; a maximum below that would lower its
  // minimum with it.
  ui->startShot->setMaximum(std::max(1, shots));
}

void MainWindow::setModel(const QString& path) {
  ui->modelList->setText(path);
  ui->modelForDepthComputation->setText(path);
}

// Appends a row with the image in column 0 and the camera in column 2. Columns 1 and 3 stay unset;
// an import has no thumbnail for them, and only an index brings depths.
void MainWindow::addRow(const QString& image, const qel::Shot& shot) {
  const int row = ui->data->rowCount();
  ui->data->insertRow(row);
  setCell(row, 0, image);
  setCell(row, 2, cameraElement(shot));
}

// Images and shots are two lists matched by position. Rows come from the images, and cameras are
// then written into the rows that exist.
void MainWindow::loadGridwellDataset(const QString& path) {
  QVector<qel::Shot> shots;
  QStringList images, models;
  readGridwellProject(path, &shots, &images, &models);
  const QString prefix = QFileInfo(path).absolutePath() + QLatin1Char('/');
  for (int i = 0; i < images.size(); ++i) {
    ui->data->insertRow(i);
    // canonicalFilePath() gives an empty string for a file that does not exist. The row is kept
    // with an empty name, so the cameras that follow stay beside their own images.
    setCell(i, 0, QFileInfo(prefix + images[i]).canonicalFilePath());
  }
  // The second bound keeps cameras beyond the last image from being written to rows that are not
  // there.
  for (int i = 0; i < shots.size() && i < ui->data->rowCount(); ++i) setCell(i, 2, cameraElement(shots[i]));
  setStartShotMaximum(shots.size());

  // A single model is taken without asking. With several, each is offered in turn until one is
  // accepted, and the rest are not asked about.
  if (models.size() == 1) {
    ui->modelList->setText(QFileInfo(prefix + models[0]).canonicalFilePath());
  } else {
    for (const QString& model : models) {
      const QString text =
          tr("More than one model has been found in the specified dataset.\nShould I use \"%1\" ?").arg(model);
      if (dialogs_->question(this, tr("Too many models"), text)) {
        ui->modelList->setText(QFileInfo(prefix + model).canonicalFilePath());
        break;
      }
    }
  }
  ui->modelForDepthComputation->setText(ui->modelList->text());
}

// Two dialogs come before the Bundler file is read: one for the images, then one for the model.
// Cancelling either shows a warning and gives false, on which importDataset adds its general one.
bool MainWindow::loadBundlerDataset(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  QStringList chosen = dialogs_->openFileNames(this, tr("Open file"), folder, tr("Images (*.jpg *.txt)"));
  // Chosen photographs are matched to cameras by position, so their order must not depend on the
  // dialog. The comparison is by character, which puts "img10.jpg" before "img2.jpg".
  std::sort(chosen.begin(), chosen.end());
  QString listFile;
  if (chosen.size() == 1) {
    // One chosen file is read as the list of image names; two or more are the photographs
    // themselves.
    listFile = chosen.first();
    qDebug().noquote() << "setting images list file " + listFile;
  }
  if (chosen.isEmpty()) {
    dialogs_->warning(this, tr("Bundler importer error!"), tr("No valid image list found!"));
    return false;
  }
  const QString model = dialogs_->openFileName(this, tr("Open 3D model file"), folder, tr("Bunler 3D model file (*.ply)"));
  if (model.isEmpty()) {
    dialogs_->warning(this, tr("Bundler importer error!"), tr("No valid 3D model found!"));
    return false;
  }
  ui->modelList->setText(model);
  qDebug().noquote() << "setting model for depth computation... " + model;
  ui->modelForDepthComputation->setText(model);
  qDebug() << "...model done";

  BundlerImporter importer;
  QVector<qel::Shot> shots;
  if (!importer.readBundlerFile(path, &shots)) return false;
  QStringList names = chosen;
  if (!listFile.isEmpty()) {
    QStringList entries;
    importer.readImageList(listFile, &entries, shots.size());
    names.clear();
    for (const QString& entry : entries) names << bundlerImagePath(folder, entry);
  }
  for (int k = 0; k < shots.size(); ++k) {
    // value() gives an empty string past the end, so cameras beyond the last name are discarded
    // below instead of reading outside the list.
    const QString name = names.value(k);
    if (name.isEmpty()) {
      qDebug().noquote() << QStringLiteral("no image name for camera %1 - discarting shot").arg(k);
      continue;
    }
    setIntrinsicsFromImage(&shots[k], name);
    // A photograph that cannot be read leaves the viewport at zero: the shot
    // keeps its row all the same; the depth stage sees nothing through it and
    // the index marks it as not projectable.
    if (shots[k].intrinsics.FocalMm == 0) {
      qDebug().noquote() << QStringLiteral("invalid viewport - discarting shot %1").arg(k);
      // A camera with focal length 0, which is how Bundler marks one it could not place, gets no
      // row, and later ones move up. Of ten cameras with numbers 0, 3 and 6 at zero, seven rows
      // remain.
      continue;
    }
    addRow(name, shots[k]);
  }
  // Counts rows and not cameras, since discarded cameras cannot be a start shot: 7 in the example
  // above.
  setStartShotMaximum(ui->data->rowCount());
  return true;
}

bool MainWindow::loadKvxDataset(const QString& path) {
  if (path.isEmpty()) return false;
  int size = 0;
  bool opened = false;
  char* data = readWholeFile(path, &size, &opened);
  fotheranIndexRead index;
  // Connected before parsing so that errors raised during it reach the debug output. The
  // connection ends with the local index object.
  connect(&index, &fotheranIndexRead::error, this, [](const QString& heading, const QString& message) {
    qDebug().noquote() << heading + ": " + message;
  });
  if (!index.parseIndex(data, size, path)) return false;
  // Must come before collection(0) is dereferenced below. The model fields are set only once this
  // has passed.
  if (index.collectionCount() == 0) {
    qDebug().noquote() << QStringLiteral("%1 holds no collection").arg(path);
    return false;
  }
  setModel(index.modelFilename());
  const ImageCollection images = *index.collection(0);
  // Row i shows position i: its image, and the camera and depth stored for it.
  for (int i = 0; i < images.size(); ++i) {
    // The order list maps a position to a stored image: with {2, 0, 1}, row 0 shows image 2.
    // Positions beyond the list stand for themselves.
    const int k = i < images.order.size() ? images.order[i] : i;
    // An order entry outside the stored images still gives a row, with an empty name, a default
    // camera and depth 0, so row numbers keep matching positions. Cameras and depths have their
    // own bounds checks because their lists may be shorter.
    const bool stored = k >= 0 && k < images.colormaps.size();
    ui->data->insertRow(i);
    setCell(i, 0, stored ? images.colormaps[k] : QString());
    setCell(i, 2, cameraElement(stored && k < images.shots.size() ? images.shots[k] : qel::Shot()));
    setCell(i, 3, depthText(stored && k < images.depths.size() ? images.depths[k] : 0.0f));
  }
  if (namesAMap(index.fotheranIndex::mapName)) {
    // The flag tells whether the frame members below belong to the present import; importDataset
    // clears only the flag and leaves their old values in place.
    hasGeoFrame = true;
    mapName = index.mapName();
    index.frameTransform(frameTransform);
    const qel::Point3d offset = index.metricOffset();
    const qel::Point3d bottom = index.mapBottomCorner();
    const qel::Point3d top = index.mapTopCorner();
    for (int j = 0; j < 3; ++j) {
      metricOffset[j] = offset[j];
      mapBottomCorner[j] = bottom[j];
      mapTopCorner[j] = top[j];
    }
  }
  return true;
}

// Asks for the model first and sets the model fields at once, so they stay filled even when the
// project cannot be read.
bool MainWindow::loadVeskDataset(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  const QString model = dialogs_->openFileName(this, tr("Open 3D model file"), folder, tr("Vesk 3D model file (*.ply)"));
  if (model.isEmpty()) {
    dialogs_->warning(this, tr("Vesk importer error!"), tr("No valid 3D model found!"));
    return false;
  }
  setModel(model);
  VeskImporter importer;
  int size = 0;
  bool opened = false;
  char* data = readWholeFile(path, &size, &opened);
  bool result = false;
  if (opened) {
    if (importer.readVeskProject(data, size)) {
      for (int i = 0; i < importer.shots.size(); ++i) {
        // The folder has no slash at its end and the tail brings its own: "./images/0001.jpg"
        // splits into "", "/images/0001" and "jpg", of which the last two are joined again.
        const QString image = folder + veskImageTail(importer.imageNames.value(i));
        setIntrinsicsFromImage(&importer.shots[i], image);
        addRow(image, importer.shots[i]);
      }
      // A project that parses but holds no images counts as a success with an empty table.
      result = true;
    } else {
      dialogs_->warning(this, tr("vesk importer "), tr("error reading xml file "));
    }
  } else {
    delete[] data;
  }
  setStartShotMaximum(importer.shots.size());
  return result;
}
