/*
 * Runs the HTTP source against a small server in the same thread, so client and server take turns
 * in whichever event loop is running. The path picks the server's behaviour: a body, an empty
 * body, alternating success and failure, a stall, or a 404. The fixture's loadSync() wraps the
 * blocking call and records its size and error output, while waitForLoaded() does the same job for
 * signalled loads under a time limit. Together the tests fix which outcome yields a buffer, who
 * receives it and what is reported.
 */
#include "src/base/src/source_loader/m_http_source.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>
#include <string>

namespace {

// A small HTTP server on 127.0.0.1, served by the test thread's event loop
// (which the blocking load runs as well).
class TestServer : public QObject {
 public:
  TestServer() {
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // One newConnection may stand for several waiting sockets, so the queue is drained.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { serve(socket); });
      }
    });
    server_.listen(QHostAddress::LocalHost, 0);
  }
  QString url(const char* path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }

 private:
  void serve(QTcpSocket* socket) {
    // A request may arrive in pieces, so they are gathered until the blank line that ends the
    // header. The buffer is shared by the sockets, which works as long as requests come one after
    // another.
    request_ += socket->readAll();
    if (!request_.contains("\r\n\r\n")) return;
    // The second word of the request line: "GET /body HTTP/1.1" gives "/body".
    const QByteArray path = request_.split(' ').value(1);
    request_.clear();
    if (path == "/body") {
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\nhello world");
    } else if (path == "/other") {
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nother");
    } else if (path == "/flaky" && flaky_++ % 2 == 0) {
      // The counter moves only when the path matches: at 0 this answers, at 1 the request falls
      // through to the 404, at 2 it answers again.
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nagain");
    } else if (path == "/empty") {
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (path == "/stall") {
      // Promises more than it sends, then goes quiet.
      socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
      // Leaves the connection open, so that it takes the client's stall time-out to end the
      // transfer.
      return;
    } else {
      socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    // Closes after the pending bytes have been written, so the reply just queued is not cut off.
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QByteArray request_;
  int flaky_ = 0;  // /flaky answers, fails, answers, ...
};

class HttpSource : public ::testing::Test {
 protected:
  // Keeps a proxy configured on the machine from standing between the test and the loopback
  // server.
  void SetUp() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }

  // Blocking load; keeps the error stream.
  QByteArray loadSync(MHttpSource& source, char** raw = nullptr) {
    // Starts at -1, so a size of 0 afterwards shows that the source wrote it.
    int size = -1;
    testing::internal::CaptureStderr();
    char* data = source.loadSync(&size);
    errors_ = testing::internal::GetCapturedStderr();
    lastSize_ = size;
    QByteArray bytes = data ? QByteArray(data, size) : QByteArray();
    // A null and an empty QByteArray compare equal, so the raw pointer is what separates a failure
    // from an empty body. The buffer is freed just below: callers may test the pointer for null
    // but not read through it.
    if (raw) *raw = data;
    delete[] data;
    return bytes;
  }

  TestServer server_;
  std::string errors_;
  int lastSize_ = -1;
};

TEST_F(HttpSource, BlockingLoadsReturnTheirOwnBodies) {
  MHttpSource source(server_.url("/body"));
  EXPECT_TRUE(source.exists());
  int emissions = 0;
  QObject::connect(&source, &MDataSource::loaded, [&](char*, int) { ++emissions; });
  EXPECT_EQ(loadSync(source), "hello world");
  EXPECT_EQ(lastSize_, 11);
  // A second load on the same source reuses its blocking manager and must still end and return the
  // full body.
  EXPECT_EQ(loadSync(source), "hello world");
  MHttpSource other(server_.url("/other"));
  EXPECT_EQ(loadSync(other), "other");
  EXPECT_EQ(emissions, 0);  // a blocking load hands its buffer to its caller only
}

TEST_F(HttpSource, BlockingLoadEndsOnErrorsAndStalls) {
  MHttpSource missing(server_.url("/missing"));
  // A non-null start value, so the null seen below must have come from the load. It is not
  // dereferenced.
  char* raw = reinterpret_cast<char*>(1);
  EXPECT_EQ(loadSync(missing, &raw), QByteArray());
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(lastSize_, 0);
  EXPECT_EQ(errors_.find("Error while loading data from " + server_.url("/missing").toStdString() + ":\n"), 0u)
      << errors_;

  MHttpSource stalled(server_.url("/stall"));
  // Shortens the 30 second default. The server sends 7 of the 100 promised bytes; the time-out
  // then turns the reply into an error, and those 7 bytes are dropped.
  stalled.setStallTimeout(300);
  EXPECT_EQ(loadSync(stalled, &raw), QByteArray());
  EXPECT_EQ(raw, nullptr);
  EXPECT_NE(errors_.find("Error while loading data from"), std::string::npos);

  MHttpSource refused(QStringLiteral("http://127.0.0.1:1/x"));
  EXPECT_EQ(loadSync(refused), QByteArray());

  // Each blocking load starts afresh: a failure returns nothing of an
  // earlier reply, and a failure does not spoil the next load.
  MHttpSource flaky(server_.url("/flaky"));
  EXPECT_EQ(loadSync(flaky), "again");
  EXPECT_EQ(loadSync(flaky, &raw), QByteArray());
  EXPECT_EQ(raw, nullptr);
  EXPECT_EQ(loadSync(flaky), "again");
}

TEST_F(HttpSource, EmptyBodyIsReportedAndStillDelivered) {
  MHttpSource empty(server_.url("/empty"));
  char* raw = nullptr;
  EXPECT_EQ(loadSync(empty, &raw), QByteArray());
  // The request succeeded, so there is a buffer to free although it holds nothing.
  EXPECT_NE(raw, nullptr);
  EXPECT_EQ(lastSize_, 0);
  EXPECT_EQ(errors_, "Reply size 0: " + server_.url("/empty").toStdString() + "\n");
}

// Runs the event loop until the source emits or the time runs out.
bool waitForLoaded(MHttpSource& source, QByteArray* body, int* size) {
  // The receiver is connected before load(), and the loop runs after it, because the reply can be
  // handled only once events are processed. The buffer is copied and then freed, as the receiver
  // owns it.
  QEventLoop loop;
  bool arrived = false;
  QObject::connect(&source, &MDataSource::loaded, [&](char* mem, int n) {
    arrived = true;
    *size = n;
    *body = QByteArray(mem, n);
    delete[] mem;
    loop.quit();
  });
  // Bounds the wait. It is also the normal end for a failed load, which emits no loaded(): the
  // function then returns false after half a second.
  QTimer::singleShot(500, &loop, &QEventLoop::quit);
  source.load();
  loop.exec();
  return arrived;
}

TEST_F(HttpSource, AsynchronousLoadEmitsTheBodyAndNothingOnError) {
  MHttpSource source(server_.url("/body"));
  QByteArray body;
  int size = -1;
  ASSERT_TRUE(waitForLoaded(source, &body, &size));
  EXPECT_EQ(body, "hello world");
  EXPECT_EQ(size, 11);

  MHttpSource empty(server_.url("/empty"));
  // Capturing keeps the expected note about the empty reply out of the test output.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(waitForLoaded(empty, &body, &size));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(size, 0);

  MHttpSource missing(server_.url("/missing"));
  testing::internal::CaptureStderr();
  // Passes by running into the time limit, with body and size left as they were.
  EXPECT_FALSE(waitForLoaded(missing, &body, &size));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error while loading data from"), std::string::npos);
}

TEST_F(HttpSource, AsynchronousFailuresAreSignalledWithTheirReason) {
  QTcpServer closed;  // a port that was just free: nothing listens there any more
  closed.listen(QHostAddress::LocalHost, 0);
  // Read before close(), since a server that is not listening reports port 0.
  const quint16 port = closed.serverPort();
  closed.close();
  const struct {
    QString url;
    const char* reason;  // part of the reason text
  } cases[] = {
      {server_.url("/missing"), "Not Found"},
      {QStringLiteral("http://127.0.0.1:%1/index.kvx").arg(port), "refused"},
  };
  for (const auto& c : cases) {
    MHttpSource source(c.url);
    QString reason;
    bool loaded = false;
    QEventLoop loop;
    // Either signal ends the loop, so a wrong delivery shows up at once as loaded being true
    // rather than as a time-out.
    QObject::connect(&source, &MHttpSource::failed, [&](QString r) {
      reason = r;
      loop.quit();
    });
    QObject::connect(&source, &MDataSource::loaded, [&](char* data, int) {
      delete[] data;
      loaded = true;
      loop.quit();
    });
    // A safety limit: the loop normally ends through failed() well before this, and if it does
    // not, the empty reason fails the check below.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    testing::internal::CaptureStderr();
    source.load();
    loop.exec();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(loaded) << c.url.toStdString();
    // Compares a fragment without regard to case, because the rest of the text is worded by Qt and
    // the system.
    EXPECT_TRUE(reason.contains(QLatin1String(c.reason), Qt::CaseInsensitive))
        << c.url.toStdString() << ": " << reason.toStdString();
  }
}

}  // namespace
