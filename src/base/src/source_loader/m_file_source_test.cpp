/*
 * Checks the file source against real files in a temporary directory, through the signal and
 * through the blocking call. It pins down the difference between an empty file, which gives a
 * buffer of size 0, and an unreadable one, which gives no buffer.
 */
#include "src/base/src/source_loader/m_file_source.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

struct Delivery {
  bool emitted = false;
  QByteArray bytes;
  bool buffer = false;
  int size = -1;
};

// Relies on loaded() being emitted inside load(): the lambda has filled d before it is returned,
// with no event loop. The bytes are copied first, because the receiver must free the buffer.
Delivery load(MFileSource& source) {
  Delivery d;
  QObject::connect(&source, &MDataSource::loaded, [&](char* mem, int size) {
    d.emitted = true;
    d.buffer = mem != nullptr;
    d.size = size;
    if (mem) d.bytes = QByteArray(mem, size);
    delete[] mem;
  });
  source.load();
  return d;
}

TEST(FileSource, DeliversTheWholeFileAtOnce) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a.kvx");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("<scene/>\n");
  f.close();
  MFileSource source(path);
  EXPECT_TRUE(source.exists());
  EXPECT_EQ(source.location(), path);
  const Delivery d = load(source);
  EXPECT_TRUE(d.emitted);
  EXPECT_EQ(d.bytes, "<scene/>\n");
  int size = 0;
  char* data = source.loadSync(&size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(QByteArray(data, size), "<scene/>\n");
  delete[] data;
}

TEST(FileSource, EmptyAndUnreadableFiles) {
  QTemporaryDir dir;
  const QString empty = dir.filePath("empty.kvx");
  QFile f(empty);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  MFileSource zero(empty);
  const Delivery d = load(zero);
  EXPECT_TRUE(d.buffer);
  EXPECT_EQ(d.size, 0);

  // The directory path exists on disk but is not a regular file, so it must fail just like a
  // missing one.
  for (const QString& bad : {dir.filePath("missing.kvx"), dir.path()}) {
    MFileSource source(bad);
    EXPECT_FALSE(source.exists());
    const Delivery none = load(source);
    EXPECT_TRUE(none.emitted);
    EXPECT_FALSE(none.buffer);
    EXPECT_EQ(none.size, 0);
    int size = -1;
    EXPECT_EQ(source.loadSync(&size), nullptr);
    EXPECT_EQ(size, 0);
  }
}

}  // namespace
