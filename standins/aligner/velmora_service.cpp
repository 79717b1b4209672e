/*
 * Answers text requests over UDP on the loopback address from the first collection of an index.
 * runVelmoraServer() binds the port, reads the index, announces itself and then loops:
 * velmoraReplies() turns one request into a list of texts, and send() puts each into its own
 * datagram. Replies go to the configured client port, not to the sender's. velmoraReplies() does
 * no network work itself; it asks for the end of the service through its stop flag.
 */
#include "standins/aligner/velmora_service.h"

#include "kvxindex/fotheran_index_read.h"

#include <QByteArray>
#include <QFileInfo>
#include <QImageReader>
#include <QUdpSocket>

#include <cstdio>

namespace {

const QLatin1String kAlign("align@");

int portFromEnvironment(const char* name, int fallback) {
  bool ok = false;
  const int port = qEnvironmentVariable(name).toInt(&ok);
  // Accepts 1 to 65535. An unset variable, "0", "70000" and "80x" all give the fallback.
  return ok && port > 0 && port < 65536 ? port : fallback;
}

// A file the JPEG reader can decode, whatever its name says.
bool isReadableJpeg(const QString& path) {
  if (!QFileInfo(path).isFile()) return false;
  QImageReader reader(path);
  // Neither call decodes the pixels, so this vouches for the format, not for the whole image.
  return reader.canRead() && reader.format() == "jpeg";
}

void send(QUdpSocket& socket, const QString& text) {
  // The same local 8-bit encoding in which requests are read, so a path survives the round trip.
  const QByteArray bytes = text.toLocal8Bit();
  socket.writeDatagram(bytes, QHostAddress::LocalHost, quint16(velmoraClientPort()));
  socket.waitForBytesWritten(1000);
}

// Every shot is seen through the display order; a file whose order does not
// reach an image still lists it once, in storage order.
QStringList imagesInDisplayOrder(const ImageCollection& c) {
  QStringList paths;
  for (int p = 0; p < c.size(); ++p) {
    const int k = c.storageIndex(p, c.colormaps.size());
    // A negative storage index means that no image was found for this position; the image stored
    // at the position itself stands in, so the list keeps its length.
    paths << c.colormaps[k >= 0 ? k : p];
  }
  return paths;
}

}  // namespace

int velmoraServicePort() { return portFromEnvironment("VELMORA_SERVICE_PORT", 8084); }
int velmoraClientPort() { return portFromEnvironment("VELMORA_CLIENT_PORT", 8083); }

QStringList velmoraReplies(const QString& request, const ImageCollection& images, bool* stop) {
  *stop = false;
  if (request == QLatin1String("stop")) {
    *stop = true;
    return {QStringLiteral("server stopped")};
  }
  if (request == QLatin1String("img_list")) return imagesInDisplayOrder(images);
  if (request.startsWith(kAlign)) {
    // Everything after the 6 characters of the prefix is the path, spaces included:
    // "align@/tmp/new photo.jpg" gives "/tmp/new photo.jpg".
    const QString path = request.mid(kAlign.size());
    return {(isReadableJpeg(path) ? QStringLiteral("received ") : QStringLiteral("missing ")) + path};
  }
  return {QStringLiteral("unknown request: ") + request};
}

int runVelmoraServer(const QStringList& arguments) {
  if (arguments.size() != 2) {
    std::fputs("usage: velmora_server INDEX.kvx\n", stderr);
    return 1;
  }
  const QString indexPath = arguments[1];
  QUdpSocket socket;
  const int port = velmoraServicePort();
  // Not sharing the address makes a port already in use fail here. Binding comes before the index
  // is read because the same socket also carries the message about an unreadable index.
  if (!socket.bind(QHostAddress::LocalHost, quint16(port), QAbstractSocket::DontShareAddress)) {
    std::fprintf(stderr, "velmora_server: cannot listen on 127.0.0.1 port %d: %s\n", port,
                 socket.errorString().toLocal8Bit().constData());
    return 1;
  }
  fotheranIndexRead index;
  QObject::connect(&index, &fotheranIndexRead::error, [](const QString& heading, const QString& message) {
    std::fprintf(stderr, "velmora_server: %s: %s\n", heading.toLocal8Bit().constData(), message.toLocal8Bit().constData());
  });
  const QFileInfo file(indexPath);
  // The order matters: the parser sees only regular files, and the collections are counted after a
  // successful parse.
  const bool read = file.isFile() && index.parseIndexFile(file.fileName(), file.absolutePath()) &&
                    index.collectionCount() > 0;
  if (!read) {
    send(socket, QStringLiteral("cannot read index ") + indexPath);
    return 1;
  }
  // Position 0 exists, because an index without collections has been turned away above.
  const ImageCollection images = *index.collection(0);
  send(socket, QStringLiteral("server ready"));
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no request is cut short.
  QByteArray buffer(65536, '\0');
  for (;;) {
    if (!socket.waitForReadyRead(-1)) {
      // A failed wait ends the service only when the socket is no longer bound; otherwise it goes
      // back to waiting.
      if (socket.state() == QAbstractSocket::BoundState) continue;
      std::fprintf(stderr, "velmora_server: %s\n", socket.errorString().toLocal8Bit().constData());
      return 1;
    }
    // One wake-up may stand for several datagrams, so the queue is emptied before waiting again.
    while (socket.hasPendingDatagrams()) {
      const qint64 size = socket.readDatagram(buffer.data(), buffer.size());
      if (size < 0) continue;
      bool stop = false;
      for (const QString& reply : velmoraReplies(QString::fromLocal8Bit(buffer.constData(), int(size)), images, &stop))
        send(socket, reply);
      // Checked after the replies have gone out, so "server stopped" reaches the client. Requests
      // still queued behind the stop are not answered.
      if (stop) return 0;
    }
  }
}
