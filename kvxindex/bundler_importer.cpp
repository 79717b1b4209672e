#include "kvxindex/bundler_importer.h"

#include "kvxindex/exif_reader.h"

#include <QDebug>
#include <QFile>
#include <QTextStream>

#include <cctype>
#include <charconv>
#include <memory>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Scans up to count numbers as scanf's "%f %f %f" or "%d %d" would: each
// the longest number at the next non-blank; the first that does not scan
// ends the scan, leaving the rest as they were.
template <class T>
void scanNumbers(const std::string& line, T* out, int count) {
  const char* p = line.data();
  const char* end = p + line.size();
  for (int i = 0; i < count; ++i) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '+') ++p;
    T v{};
    auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) return;
    out[i] = v;
    p = r.ptr;
  }
}

}  // namespace

std::string BundlerImporter::readBundlerLine(std::FILE* file, int capacity, bool* atEnd) {
  std::string line;
  int c = std::fgetc(file);
  if (atEnd) *atEnd = (c == EOF);
  for (; c != EOF; c = std::fgetc(file)) {
    if (c == '\n') break;
    if (c == '\r') {
      const int next = std::fgetc(file);
      if (next != '\n' && next != EOF) std::ungetc(next, file);
      break;
    }
    if (int(line.size()) < capacity - 1) line.push_back(char(c));
  }
  return line;
}

bool BundlerImporter::readBundlerFile(const QString& path, QVector<qel::Shot>* shots) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(QFile::encodeName(path).constData(), "r"));
  if (!file) return false;
  if (readBundlerLine(file.get()) != "# Bundle file v0.3") return false;
  int counts[2] = {0, 0};
  scanNumbers(readBundlerLine(file.get()), counts, 2);
  const unsigned n = unsigned(counts[0]);
  qDebug().nospace() << "reading " << n << " cameras";
  for (unsigned i = 0; i < n; ++i) {
    float rows[5][3] = {};
    bool atEnd = false;
    for (int line = 0; line < 5 && !atEnd; ++line) scanNumbers(readBundlerLine(file.get(), 100, &atEnd), rows[line], 3);
    // A record cut short by the end of the file is no camera.
    if (atEnd) break;
    qel::Shot shot;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) shot.rotation(r, c) = rows[1 + r][c];
    const float* t = rows[4];
    for (int j = 0; j < 3; ++j)
      shot.position[j] = -(t[0] * rows[1][j] + t[1] * rows[2][j] + t[2] * rows[3][j]);
    shot.intrinsics.FocalMm = rows[0][0];
    shot.intrinsics.distortion[0] = rows[0][1];
    shot.intrinsics.distortion[1] = rows[0][2];
    shots->append(shot);
  }
  qDebug().nospace() << shots->size() << " shots stored";
  return !shots->isEmpty();
}

bool BundlerImporter::readImageList(const QString& path, QStringList* names, int n) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QTextStream stream(&file);
  for (int i = 0; i < n; ++i) {
    // Past the end of the file readLine gives an empty line, so an empty name.
    const QString line = stream.readLine();
    names->append(line.split(QLatin1Char(' ')).first());
  }
  return !names->isEmpty();
}

bool setIntrinsicsFromImage(qel::Shot* shot, const QString& imagePath) {
  readExifFile(QFile::encodeName(imagePath).constData());
  qel::Camera& c = shot->intrinsics;
  c.ViewportPx = qel::Point2i(int(ImageInfo.width), int(ImageInfo.height));
  c.CenterPx = qel::Point2f(float(ImageInfo.width) * 0.5f, float(ImageInfo.height) * 0.5f);
  c.PixelSizeMm = qel::Point2f(1, 1);
  return true;
}
