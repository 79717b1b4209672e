/*
 * Starts the real velmora_server program and talks to it over UDP on the loopback address, as its
 * client would. SetUp() binds the client socket, picks a service port and passes both numbers
 * through the environment; a test then writes an index, starts the server and exchanges datagrams
 * with request() and next(). The tests cover the replies to requests, the exit codes and what is
 * said when the index cannot be read or the port is taken.
 */
#include "standins/aligner/velmora_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <string>

namespace {

// A port nobody holds right now.
int freePort() {
  // Binding to port 0 lets the system choose. The probe gives the port up on return, so that the
  // server can bind it.
  QUdpSocket probe;
  probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
  return probe.localPort();
}

// The test plays the window's client: it holds the client port and talks to
// a velmora_server started on free ports.
class VelmoraServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bound before the environment is built, because the client's port number goes into it. The
    // socket stays bound, so replies queue up even while the test is not reading.
    ASSERT_TRUE(client_.bind(QHostAddress(QHostAddress::LocalHost), 0));
    servicePort_ = freePort();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELMORA_SERVICE_PORT", QString::number(servicePort_));
    env.insert("VELMORA_CLIENT_PORT", QString::number(client_.localPort()));
    server_.setProcessEnvironment(env);
  }
  void TearDown() override {
    // Ends a server left running when a test stopped early at a failed assertion.
    if (server_.state() != QProcess::NotRunning) {
      server_.kill();
      server_.waitForFinished();
    }
  }

  void start(const QString& index) {
    server_.start(QStringLiteral(MAROVANE_BIN_DIR "/velmora_server"), {index});
    ASSERT_TRUE(server_.waitForStarted());
  }
  void request(const QByteArray& text) { client_.writeDatagram(text, QHostAddress::LocalHost, quint16(servicePort_)); }
  // The next datagram, or "<none>" after waitMs.
  std::string next(int waitMs = 5000) {
    // Waits in slices of up to 100 ms and looks at the clock between them, so a wait that returns
    // early does not end the whole wait.
    QElapsedTimer clock;
    clock.start();
    while (!client_.hasPendingDatagrams() && clock.elapsed() < waitMs) client_.waitForReadyRead(100);
    if (!client_.hasPendingDatagrams()) return "<none>";
    QByteArray bytes(int(client_.pendingDatagramSize()), '\0');
    client_.readDatagram(bytes.data(), bytes.size());
    return bytes.toStdString();
  }
  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }

  QTemporaryDir dir_;
  QUdpSocket client_;
  QProcess server_;
  int servicePort_ = 0;
};

TEST_F(VelmoraServer, AnswersEveryRequestOfTheProtocol) {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(Qt::gray);
  // The space in the name checks that the path is taken whole, not split into words.
  const QString photo = dir_.filePath("new photo.jpg");
  ASSERT_TRUE(image.save(photo, "JPG"));
  const QString notJpeg = dir_.filePath("b.png");
  ASSERT_TRUE(image.save(notJpeg, "PNG"));
  // Display order c, a, b: ids are positions.
  const QString index = write("s.kvx",
                              "<scene><collection thumbnailBar=\"top\" shotColor=\"1 1 1\">"
                              "<shot id=\"1\" sem=\"0\" colormap=\"./a.jpg\" thumbnail=\"\" projectable=\"false\" depth=\"1\"/>"
                              "<shot id=\"2\" sem=\"0\" colormap=\"./b.jpg\" thumbnail=\"\" projectable=\"false\" depth=\"1\"/>"
                              "<shot id=\"0\" sem=\"0\" colormap=\"./c.jpg\" thumbnail=\"\" projectable=\"false\" depth=\"1\"/>"
                              "</collection></scene>");
  start(index);
  // A started process need not have bound its port yet. This greeting is sent after the bind, so
  // requests from here on are not lost.
  EXPECT_EQ(next(), "server ready");
  request("img_list");
  // One datagram per image, with the relative names of the index resolved against its directory.
  for (const char* name : {"c.jpg", "a.jpg", "b.jpg"}) EXPECT_EQ(next(), QDir(dir_.path()).filePath(name).toStdString());

  const struct {
    QByteArray request;
    std::string reply;
  } cases[] = {
      {"align@" + photo.toLocal8Bit(), "received " + photo.toStdString()},
      {"align@" + notJpeg.toLocal8Bit(), "missing " + notJpeg.toStdString()},
      {"align@" + dir_.filePath("gone.jpg").toLocal8Bit(), "missing " + dir_.filePath("gone.jpg").toStdString()},
      {"Stop", "unknown request: Stop"},
      {"img_list\n", "unknown request: img_list\n"},
  };
  // The last two cases show that requests are matched exactly: a capital letter or a trailing
  // newline makes them unknown, and the reply echoes them unchanged.
  for (const auto& c : cases) {
    request(c.request);
    EXPECT_EQ(next(), c.reply) << c.request.toStdString();
  }
  request("stop");
  // The farewell is sent before the process ends, so it can be read first.
  EXPECT_EQ(next(), "server stopped");
  ASSERT_TRUE(server_.waitForFinished(5000));
  EXPECT_EQ(server_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server_.exitCode(), 0);
}

TEST_F(VelmoraServer, AnUnreadableIndexIsSaidAndEndsWithCodeOne) {
  // Three ways to fail: no such file, XML that breaks off, and a well-formed index without a
  // collection. The same QProcess serves each round, which works because the previous run is
  // waited for.
  for (const QString& index : {dir_.filePath("none.kvx"), write("bad.kvx", "<scene><collection>"),
                               write("empty.kvx", "<scene/>")}) {
    start(index);
    EXPECT_EQ(next(), "cannot read index " + index.toStdString());
    ASSERT_TRUE(server_.waitForFinished(5000));
    EXPECT_EQ(server_.exitCode(), 1) << index.toStdString();
  }
}

TEST_F(VelmoraServer, AServicePortInUseIsOneLineOnStandardError) {
  QUdpSocket holder;
  // Takes the service port before the server starts, so the server's exclusive bind must fail.
  ASSERT_TRUE(holder.bind(QHostAddress::LocalHost, quint16(servicePort_)));
  // The content of this index does not matter: the server binds its port before it reads the file.
  start(write("s.kvx", "<scene/>"));
  ASSERT_TRUE(server_.waitForFinished(5000));
  EXPECT_EQ(server_.exitCode(), 1);
  const QByteArray err = server_.readAllStandardError();
  EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
  EXPECT_TRUE(err.contains(QByteArray::number(servicePort_))) << err.toStdString();
  // With no socket the server sends nothing, not even its complaint about an index. The short wait
  // is enough, as the process has already ended.
  EXPECT_EQ(next(300), "<none>");
}

}  // namespace
