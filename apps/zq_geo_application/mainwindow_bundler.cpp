// Export to bundler: the working collection's cameras as a Bundler camera
// file without points, the list of its images, and copies of the images and
// of the model beside them in a folder "bundler".
#include "apps/zq_geo_application/mainwindow.h"

#include <qel/math/matrix33_svd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>

namespace {

// name, or name_2, name_3 ... before the extension when taken already.
QString unique_name(const QString& name, QSet<QString>& taken) {
  // The first a.jpg keeps its name, the second becomes a_2.jpg and the third a_3.jpg. Each result
  // is entered in taken, so a generated name also blocks a later file that really has it.
  QString candidate = name;
  const QFileInfo info(name);
  const QString base = info.completeBaseName();
  const QString suffix = info.suffix().isEmpty() ? QString() : QStringLiteral(".") + info.suffix();
  for (int n = 2; taken.contains(candidate); ++n) candidate = QStringLiteral("%1_%2%3").arg(base).arg(n).arg(suffix);
  taken.insert(candidate);
  return candidate;
}

}  // namespace

// Writes the camera file first, then the image list together with the copies, and the model last.
// If either text file cannot be opened the export ends there; a failed copy is only logged and the
// rest goes on. The mkdir result is not tested, because it is also false when the folder exists,
// and a folder that is really absent shows up when the camera file is opened.
void MainWindow::on_actionExport_to_bundler_triggered() {
  const QString base = is_remote() ? working_folder() : QFileInfo(file_name).absolutePath();
  QDir(base).mkdir(QStringLiteral("bundler"));
  const QString folder = base + QStringLiteral("/bundler");
  const QString cameraPath = folder + QStringLiteral("/kvx_export.out");
  QFile cameras(cameraPath);
  if (!cameras.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    log(QStringLiteral(" error: could not write %1 \n").arg(cameraPath));
    return;
  }
  const int n = collection.size();
  {
    QTextStream out(&cameras);
    out << "# Bundle file v0.3\n" << n << " " << 0 << "\n";
    for (int i = 0; i < n; ++i) {
      // Position i's camera is the shot stored at order[i].
      const int k = storage_index(i);
      // A position without a stored shot still writes a default camera, so the count in the header
      // holds and camera i stays paired with line i of the image list.
      const qel::Shot shot = k < 0 ? qel::Shot() : *collection.shot(k);
      out << shot.intrinsics.FocalMm << " " << shot.intrinsics.distortion[0] << " " << shot.intrinsics.distortion[1]
          << "\n";
      const qel::Matrix33f r(shot.rotation, 3);
      for (int row = 0; row < 3; ++row) out << r(row, 0) << " " << r(row, 1) << " " << r(row, 2) << "\n";
      qel::Matrix33f rt;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) rt(a, b) = r(b, a);
      // For a pure rotation the inverse of the transpose is the rotation itself, so t is minus the
      // rotation applied to the position: with no rotation, position (1, 2, 3) gives (-1, -2, -3).
      const qel::Matrix33f l = qel::inverse_by_svd(rt);
      float t[3];
      for (int a = 0; a < 3; ++a)
        t[a] = -(l(a, 0) * shot.position[0] + l(a, 1) * shot.position[1] + l(a, 2) * shot.position[2]);
      out << t[0] << " " << t[1] << " " << t[2] << "\n";
    }
    // The stream buffers its output, so a write error may show in status() only after the flush.
    out.flush();
    if (out.status() != QTextStream::Ok) log(QStringLiteral(" error: could not write %1 \n").arg(cameraPath));
  }
  cameras.close();
  qDebug() << "saving bundler data to " << cameraPath;
  const QString listPath = folder + QStringLiteral("/kvx_exporting_list.txt");
  qDebug() << "saving bundler images list of " << n << " to " << listPath;
  QFile list(listPath);
  if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
    log(QStringLiteral(" error: could not write %1 \n").arg(listPath));
    return;
  }
  QTextStream listOut(&list);
  QSet<QString> taken;
  auto copyInto = [this, &folder](const QString& source, const QString& name) {
    if (source.startsWith(QLatin1String("http://"))) {
      log(QStringLiteral(" error: %1 is not a local file, not copied \n").arg(source));
      return;
    }
    const QString target = folder + QLatin1Char('/') + name;
    // A copy made by an earlier export stays as it is.
    if (QFile::exists(target)) return;
    if (!QFile::copy(source, target)) log(QStringLiteral(" error: could not copy %1 to %2 \n").arg(source, target));
  };
  for (int i = 0; i < n; ++i) {
    const int k = storage_index(i);
    const QString image = k < 0 ? QString() : collection.image(i);
    // Images from different folders may share a file name, and all go into one folder. The set
    // starts empty on each export, so a repeated export of the same collection derives the same
    // names.
    const QString name = unique_name(QFileInfo(image).fileName(), taken);
    if (!image.isEmpty()) copyInto(image, name);
    listOut << "./" << name << "\n";
  }
  listOut.flush();
  if (listOut.status() != QTextStream::Ok) log(QStringLiteral(" error: could not write %1 \n").arg(listPath));
  list.close();
  const QString model = index_reader ? index_reader->modelFilename() : QString();
  if (!model.isEmpty()) copyInto(model, QFileInfo(model).fileName());
}
