/*
 * Reads a local file whole into a new[] buffer, with one helper behind both the signalled and the
 * blocking load, so the two agree on empty and unreadable files.
 */
#include "src/base/src/source_loader/m_file_source.h"

#include <QFile>
#include <QFileInfo>

#include <climits>

namespace {

// The whole file, or null with *size 0 when it cannot be read whole.
char* readWholeFile(const QString& path, int* size) {
  *size = 0;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  const qint64 length = file.size();
  if (length < 0 || length > INT_MAX) return nullptr;
  char* data = new char[size_t(length)];
  // A short read counts as failure, so a receiver does not get a partly filled buffer. For an
  // empty file 0 == 0 holds and a non-null, zero-length buffer is returned.
  if (file.read(data, length) != length) {
    delete[] data;
    return nullptr;
  }
  *size = int(length);
  return data;
}

}  // namespace

bool MFileSource::exists() {
  return QFileInfo(location_).isFile();
}

void MFileSource::load() {
  int size = 0;
  char* data = readWholeFile(location_, &size);
  emit loaded(data, size);
}

char* MFileSource::loadSync(int* size) {
  return readWholeFile(location_, size);
}
