#include "apps/kvx_2_velmora/velmora_converter.h"

#include "kvxindex/fotheran_index_read.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

const char* const kUsage = "kvx_2_velmora takes the kvx  filename";

// Truncation toward zero; NaN and values beyond int give 0.
int truncated(float v) {
  if (!(v > float(INT_MIN) && v < float(INT_MAX))) return 0;
  return static_cast<int>(v);
}

// printf's %g: six significant digits, trailing zeros dropped.
QString number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", double(v));
  return QString::fromLatin1(text);
}

// Where the file name starts; names written on Windows may use '\\'.
int fileNameStart(const QString& path) {
  return std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
}

// The pixel width from the header when the format tells it, else from the
// decoded image; 0 when the file cannot be read.
float imageWidth(const QString& path) {
  QImageReader reader(path);
  const QSize size = reader.size();
  if (size.isValid()) return float(size.width());
  return float(reader.read().width());
}

// The storage index of the image shown at position i, which is also that of
// its camera, so each file carries its own photograph's camera; -1 when
// the lists do not reach it.
int storageIndex(const ImageCollection& c, int i) {
  return c.storageIndex(i, std::min(c.colormaps.size(), c.shots.size()));
}

// The folder the script runs in: that of the first image, or the index's
// when the first image is not there.
QString imageFolderOf(const QString& imagePath, const QString& indexFolder) {
  const QString folder = imagePath.isEmpty() ? QString() : QFileInfo(imagePath).absoluteDir().canonicalPath();
  return folder.isEmpty() ? indexFolder : folder;
}

// Runs startupFolder/sift.bat through /bin/sh in imageFolder and waits; its
// outcome does not matter. Its output shares our console.
void runSiftScript(const QString& startupFolder, const QString& imageFolder) {
  if (!QFileInfo(QDir(startupFolder).filePath(QStringLiteral("sift.bat"))).isFile()) return;
  std::fflush(stdout);
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedChannels);
  process.setWorkingDirectory(imageFolder);
  process.start(QStringLiteral("/bin/sh"), {siftScriptArgument(startupFolder, imageFolder)});
  if (process.waitForStarted(-1)) process.waitForFinished(-1);
}

void writeCameraFile(const QString& imagePath, const qel::Shot& shot) {
  const qel::Shot camera = rescaledShot(shot, imageWidth(imagePath));
  QFile file(velmoraXmlPath(imagePath));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
  file.write(velmoraCameraXml(velmoraLabel(imagePath), camera).toLocal8Bit());
}

}  // namespace

qel::Shot rescaledShot(const qel::Shot& shot, float imageWidth) {
  qel::Shot out = shot;
  qel::Camera& c = out.intrinsics;
  const float s = c.ViewportPx[0] > 0 ? imageWidth / float(c.ViewportPx[0]) : 0.0f;
  c.ViewportPx[0] = truncated(imageWidth);
  c.ViewportPx[1] = truncated(float(c.ViewportPx[1]) * s);
  c.FocalMm *= s;
  c.CenterPx[0] *= s;
  c.CenterPx[1] *= s;
  return out;
}

QString velmoraCameraXml(const QString& label, const qel::Shot& shot) {
  const qel::Camera& c = shot.intrinsics;
  // The label comes from a file name: quotes or '<' in it must not end the
  // attribute.
  const QString name = label.toHtmlEscaped();
  QString rotation;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) rotation += number(shot.rotation(row, col)) + QLatin1Char(' ');
  QString text;
  text += QStringLiteral("<GWRaster label=\"%1\"> \n").arg(name);
  text += QStringLiteral("<QELCamera ");
  text += QStringLiteral("TranslationVector=\"%1 %2 %3 1\" ")
              .arg(number(-shot.position[0]), number(-shot.position[1]), number(-shot.position[2]));
  text += QStringLiteral("LensDistortion=\"0 0\" ");
  text += QStringLiteral("ViewportPx=\"%1 %2\" ").arg(c.ViewportPx[0]).arg(c.ViewportPx[1]);
  text += QStringLiteral("PixelSizeMm=\"1 1\" ");
  text += QStringLiteral("CenterPx=\"%1 %2\" ").arg(number(c.CenterPx[0]), number(c.CenterPx[1]));
  text += QStringLiteral("FocalMm=\"%1\" ").arg(number(c.FocalMm));
  text += QStringLiteral("RotationMatrix=\"") + rotation + QStringLiteral("0 0 0 1\" ");
  text += QStringLiteral("/>\n");
  text += QStringLiteral("<Plane semantic=\"\" filename=\"%1\"/>\n").arg(name);
  text += QStringLiteral("</GWRaster>");
  return text;
}

QString velmoraXmlPath(const QString& imagePath) {
  const int cut = fileNameStart(imagePath);
  const QString fileName = imagePath.mid(cut);
  if (!fileName.contains(QLatin1String(".jpg"))) return imagePath + QStringLiteral(".xml");
  return imagePath.left(cut) + QString(fileName).replace(QLatin1String(".jpg"), QLatin1String(".xml"));
}

QString velmoraLabel(const QString& imagePath) {
  const QString fileName = imagePath.mid(fileNameStart(imagePath));
  return fileName.left(fileName.indexOf(QLatin1Char('.'))) + QStringLiteral(".jpg");
}

QString siftScriptArgument(const QString& startupFolder, const QString& imageFolder) {
  QString path = QDir(imageFolder).relativeFilePath(QDir(startupFolder).filePath(QStringLiteral("sift.bat")));
  if (!path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("./")) &&
      !path.startsWith(QLatin1String("../")))
    path.prepend(QStringLiteral("./"));
  return path;
}

int runKvxToVelmora(const QStringList& arguments, const QString& startupFolder) {
  if (arguments.size() != 2) {
    qDebug() << kUsage;
    return 1;
  }
  const QString indexPath = arguments[1];
  std::fputs(indexPath.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  const QFileInfo indexFile(QDir(startupFolder).filePath(indexPath));
  if (!indexFile.isFile() || !indexFile.fileName().endsWith(QLatin1String(".kvx"), Qt::CaseInsensitive)) {
    qDebug() << kUsage;
    return 1;
  }
  const QString indexFolder = indexFile.canonicalPath();
  // One reader for the run; its collections outlive every use below.
  static fotheranIndexRead reader;
  reader.collections.clear();
  reader.parseIndexFile(indexFile.fileName(), indexFolder);
  if (reader.collectionCount() == 0 || reader.collection(0)->size() == 0) {
    qDebug().noquote() << QStringLiteral("kvx_2_velmora: no image to convert in %1").arg(indexPath);
    return 1;
  }
  const ImageCollection collection = *reader.collection(0);
  const int first = storageIndex(collection, 0);
  runSiftScript(startupFolder, imageFolderOf(first < 0 ? QString() : collection.colormaps[first], indexFolder));

  for (int i = 0; i < collection.size(); ++i) {
    const int k = storageIndex(collection, i);
    if (k < 0) {
      qDebug().noquote() << QStringLiteral("kvx_2_velmora: position %1 has no image and camera").arg(i);
      continue;
    }
    const QString imagePath = collection.colormaps[k];
    // Only local files: an address or an unresolved name has no folder
    // to put the camera file in.
    if (!QFileInfo(imagePath).isAbsolute()) {
      qDebug().noquote() << QStringLiteral("kvx_2_velmora: skipped %1: not a local file").arg(imagePath);
      continue;
    }
    writeCameraFile(imagePath, *collection.shot(k));
  }
  return 1;
}
