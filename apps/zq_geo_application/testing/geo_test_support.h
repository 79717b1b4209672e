// Test helpers of the geo utility: dialogs answered from queues, an HTTP
// server on 127.0.0.1 served by the test thread's event loop, photographs
// whose EXIF blocks carry GPS positions, and indexes written for a test
// (with a chosen display order). Test code only; the GUI thread.
#pragma once

#include "apps/zq_geo_application/geo_dialogs.h"
#include "apps/zq_geo_application/mainwindow.h"
#include "kvxindex/fotheran_index_write.h"
#include "kvxindex/test_jpeg.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace geotest {

// Answers in the order given; an exhausted queue answers "cancel".
class TestDialogs : public GeoDialogs {
 public:
  QStringList names;
  QList<QStringList> lists;
  QStringList captions;  // every question asked

  QString openFileName(QWidget*, const QString& caption, const QString&, const QString&) override {
    captions << caption;
    return names.isEmpty() ? QString() : names.takeFirst();
  }
  QStringList openFileNames(QWidget*, const QString& caption, const QString&, const QString&) override {
    captions << caption;
    return lists.isEmpty() ? QStringList() : lists.takeFirst();
  }
};

// Serves the bodies put into files; 404 for anything else.
class TestHttpServer : public QObject {
 public:
  TestHttpServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { serve(socket); });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
  QString url(const QString& path) const { return QStringLiteral("http://") + host() + path; }

  QMap<QByteArray, QByteArray> files;  // path (with query) -> body

 private:
  void serve(QTcpSocket* socket) {
    QByteArray& request = requests_[socket];
    request += socket->readAll();
    if (!request.contains("\r\n\r\n")) return;
    const QByteArray path = request.split(' ').value(1);
    request.clear();
    if (files.contains(path)) {
      const QByteArray& body = files[path];
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    } else {
      socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QMap<QTcpSocket*, QByteArray> requests_;
};

// A port nothing listens on.
inline quint16 closed_port() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

struct Photo {
  double longitude = 0;  // degrees; NaN: no GPS block
  double latitude = 0;
  double altitude = 100;
  std::string date;  // EXIF date and time, empty: none
  int width = 640;
  int height = 480;
  bool coordinates = true;  // false: a GPS block with the altitude only
};

// Degrees as (d, 1, m, 1, thousandths of seconds, 1000).
inline std::vector<int64_t> dms_rationals(double degrees) {
  const int64_t milli = std::llround(std::fabs(degrees) * 3600 * 1000);
  return {milli / 3600000, 1, (milli / 60000) % 60, 1, milli % 60000, 1000};
}

inline void write_photo(const QString& path, const Photo& p) {
  using namespace testjpeg;
  Ifd root;
  if (!p.date.empty()) root.entries.push_back(text(0x0132, p.date));
  if (!std::isnan(p.longitude)) {
    auto gps = std::make_shared<Ifd>();
    if (p.coordinates)
      gps->entries = {text(1, p.latitude < 0 ? "S" : "N"), rationals(2, dms_rationals(p.latitude)),
                      text(3, p.longitude < 0 ? "W" : "E"), rationals(4, dms_rationals(p.longitude))};
    gps->entries.push_back(raw(5, std::string(1, '\0')));
    gps->entries.push_back(rationals(6, {std::llround(p.altitude * 100), 100}));
    root.entries.push_back(link(0x8825, gps));
  }
  writeFile(path.toStdString(), root.entries.empty() ? jpeg("", p.width, p.height)
                                                     : jpegWithExif(root, false, p.width, p.height));
}

// A shot at position c with the identity rotation and a 640 x 480 camera.
inline qel::Shot shot_at(double x, double y, double z) {
  qel::Shot s;
  s.intrinsics.FocalMm = 1000;
  s.intrinsics.ViewportPx = qel::Point2i(800, 600);
  s.intrinsics.CenterPx = qel::Point2f(400, 300);
  s.intrinsics.PixelSizeMm = qel::Point2f(1, 1);
  s.position = qel::Point3f(float(x), float(y), float(z));
  return s;
}

// Writes an index whose storage index k holds images[k] and shots[k], shown
// at position positions[k] (empty: in storage order). Returns the file's text.
inline QByteArray write_index(const QString& path, const QStringList& images, const QVector<qel::Shot>& shots,
                              const QVector<int>& positions = {}, const double* frame16 = nullptr,
                              const QStringList& projectables = {}, const QString& model = QString()) {
  ImageCollection c;
  c.setColormaps(images);
  c.setThumbnails(images);
  c.setShots(shots);
  c.projectables = projectables;
  fotheranIndexWrite w;
  w.setName(QStringLiteral("test scene"));
  w.setModelFilename(model);
  if (frame16) w.setFrameTransform(frame16);
  w.addCollection(c);
  const QString temporary = path + QStringLiteral(".tmp");
  w.saveIndex(temporary);
  QFile f(temporary);
  f.open(QIODevice::ReadOnly);
  QString text = QString::fromUtf8(f.readAll());
  f.close();
  QFile::remove(temporary);
  if (!positions.isEmpty()) {
    // Shot k was written with id k; its id becomes its position.
    QRegularExpression id(QStringLiteral("<shot id=\"(\\d+)\""));
    QString out;
    int last = 0;
    for (auto it = id.globalMatch(text); it.hasNext();) {
      const auto m = it.next();
      out += text.mid(last, m.capturedStart() - last);
      out += QStringLiteral("<shot id=\"%1\"").arg(positions.value(m.captured(1).toInt()));
      last = m.capturedEnd();
    }
    text = out + text.mid(last);
  }
  QFile o(path);
  o.open(QIODevice::WriteOnly);
  o.write(text.toUtf8());
  return text.toUtf8();
}

// Opens path in the window through its Open action; true when adopted.
inline bool open_in(MainWindow& w, TestDialogs& d, const QString& path, int timeoutMs = 5000) {
  d.names << path;
  QSignalSpy spy(&w, &MainWindow::loadFinished);
  w.form().actionOpen->trigger();
  if (spy.isEmpty() && !spy.wait(timeoutMs)) return false;
  return spy.first().first().toBool();
}

}  // namespace geotest
