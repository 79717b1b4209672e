/*
 * Runs the depth thread on small planes whose distance from the camera is known and compares what
 * its signals carry. The model files are written to a temporary folder, and one is served by a
 * local HTTP server. The fixture's run collects the signals of a whole thread into plain lists,
 * which the tests then check for values, order, progress and a missing model.
 */
#include "apps/scenegen/depth_computation_thread.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// A camera at the origin looking along -z: 256 x 256 pixels of 0.1 mm
// behind a 50 mm lens.
qel::Shot camera(float focal = 50) {
  // The sensor is 25.6 mm wide, so at distance 10 the picture covers 25.6 / 50 * 10 = 5.12 units,
  // from x = -2.56 to 2.56.
  qel::Shot s;
  s.intrinsics.FocalMm = focal;
  s.intrinsics.ViewportPx = qel::Point2i(256, 256);
  s.intrinsics.PixelSizeMm = qel::Point2f(0.1f, 0.1f);
  s.intrinsics.CenterPx = qel::Point2f(128, 128);
  return s;
}

// Two triangles over x in [x0, x1], y in [-100, 100], at z = z0 + slope x.
QByteArray plyPlane(float x0, float x1, float z0, float slope = 0) {
  QByteArray text =
      "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
      "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
  for (int k = 0; k < 4; ++k) {
    // Bit 0 of k picks the x side and bit 1 the y side, so the corners run (x0, -100), (x1, -100),
    // (x0, 100), (x1, 100).
    const float x = (k & 1) ? x1 : x0, y = (k & 2) ? 100.0f : -100.0f;
    text += QByteArray::number(x) + " " + QByteArray::number(y) + " " + QByteArray::number(z0 + slope * x) + "\n";
  }
  // Both faces share the diagonal from corner 0 to corner 3 and run counterclockwise as seen from
  // +z, where the camera is.
  return text + "3 0 1 3\n3 0 3 2\n";
}

// The same kind of square as a Wavefront OBJ, whose face indices count from 1 and not from 0 as in
// the PLY text.
QByteArray objPlane(float z) {
  const QByteArray zs = QByteArray::number(z);
  return "v -100 -100 " + zs + "\nv 100 -100 " + zs + "\nv 100 100 " + zs + "\nv -100 100 " + zs +
         "\nf 1 2 3\nf 1 3 4\n";
}

class Depths : public ::testing::Test {
 protected:
  QString write(const QString& name, const QByteArray& bytes) const {
    const QString p = QDir(dir_.path()).filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return p;
  }
  struct Run {
    QVector<float> depths;
    QList<int> progress;
    QStringList missing;
  };
  // Runs a thread; waits with the event loop turning (an HTTP server of the
  // test may have to answer).
  Run run(const QString& model, const QVector<qel::Shot>& shots, int type, int contexts = 0) {
    DepthComputationThread thread(model, shots, type, contexts);
    QSignalSpy depths(&thread, &DepthComputationThread::newDepth);
    QSignalSpy progress(&thread, &DepthComputationThread::progress);
    QSignalSpy missing(&thread, &DepthComputationThread::modelNotFound);
    thread.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return thread.isFinished(); }, 60000));
    // If the wait above timed out, this still blocks until the worker ends: a running QThread must
    // not be destroyed, and the spies are read below without a lock.
    thread.wait();
    Run r;
    for (int i = 0; i < depths.size(); ++i) {
      // The position in the spy must equal the shot number, which checks the order of the signals
      // for every test that uses run.
      EXPECT_EQ(depths[i][0].toInt(), i);
      r.depths << depths[i][1].toFloat();
    }
    for (const QList<QVariant>& args : progress) r.progress << args[0].toInt();
    for (const QList<QVariant>& args : missing) r.missing << args[0].toString();
    return r;
  }
  QTemporaryDir dir_;
};

TEST_F(Depths, PlanesAtKnownDistancesForEachType) {
  const QString flat = write("flat.ply", plyPlane(-100, 100, -10));
  const QString obj = write("flat.obj", objPlane(-25));
  const QString tilted = write("tilted.ply", plyPlane(-100, 100, -10, 0.2f));
  // This plane ends at x = -1, which is 1 / 10 * 50 / 0.1 = 50 pixels left of the centre. It is in
  // the picture, yet the cases below expect nothing seen, so the measured window has to be
  // narrower than the picture.
  const QString leftOnly = write("left.ply", plyPlane(-100, -1, -10));
  // The value expected when no surface is seen, negated for the farthest type. A float holds it
  // exactly, so a tolerance of 0 works.
  const float nothing = 1000000000.0f;
  const struct {
    const char* name;
    QString model;
    int type;
    float expected;
    float tolerance;
  } cases[] = {
      {"ply, nearest", flat, 0, 10, 0.01f},     {"ply, farthest", flat, 1, 10, 0.01f},
      {"ply, average", flat, 2, 10, 0.01f},     {"obj, average", obj, 2, 25, 0.05f},
      {"tilted, average", tilted, 2, 10, 0.02f},
      {"left of the window, nearest", leftOnly, 0, nothing, 0},
      {"left of the window, farthest", leftOnly, 1, -nothing, 0},
      {"left of the window, average", leftOnly, 2, nothing, 0},
      {"type 3", flat, 3, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Run r = run(c.model, {camera()}, c.type);
    ASSERT_EQ(r.depths.size(), 1);
    EXPECT_NEAR(r.depths[0], c.expected, c.tolerance);
  }
  // The tilted plane's window spans depths around 10.
  const float nearest = run(tilted, {camera()}, 0).depths.value(0);
  const float farthest = run(tilted, {camera()}, 1).depths.value(0);
  // The depth is 10 - 0.2 x, so a value below 9.95 needs x above 0.25 in the window, and one above
  // 10.05 needs x below -0.25.
  EXPECT_LT(nearest, 9.95f);
  EXPECT_GT(farthest, 10.05f);
}

TEST_F(Depths, EveryShotReportsAndACameraWithoutFocalSeesNothing) {
  const QString flat = write("flat.ply", plyPlane(-100, 100, -10));
  qel::Shot moved = camera();
  // Moving the camera 5 back from the plane at z = -10 makes the distance 15.
  moved.position = qel::Point3f(0, 0, 5);
  const Run r = run(flat, {camera(), camera(0), moved, camera()}, 0);
  ASSERT_EQ(r.depths.size(), 4);
  EXPECT_NEAR(r.depths[0], 10, 0.01);
  EXPECT_EQ(r.depths[1], 1000000000.0f) << "no projection, nothing seen";
  EXPECT_NEAR(r.depths[2], 15, 0.01);
  // Four shots step by 25, and the shot without a projection counts like the others.
  EXPECT_EQ(r.progress, (QList<int>{25, 50, 75, 100}));
}

TEST_F(Depths, SeveralContextsGiveTheSingleContextsValues) {
  const QString tilted = write("tilted.ply", plyPlane(-100, 100, -10, 0.3f));
  QVector<qel::Shot> shots;
  for (int i = 0; i < 9; ++i) {
    // Shot 4 gets no focal length, so a shot that sees nothing is mixed in among the shared ones.
    qel::Shot s = camera(i == 4 ? 0 : 40 + 3 * i);
    // Straight ahead, shot 0 has depth 10.6 and shot 8 has 21.4, so values stored under the wrong
    // shot would show.
    s.position = qel::Point3f(0.5f * i - 2, 0.25f * i, 1.5f * i);
    shots << s;
  }
  for (int type : {0, 1, 2}) {
    const Run one = run(tilted, shots, type, 1);
    const Run four = run(tilted, shots, type, 4);
    // Compared exactly, without a tolerance: the number of contexts must not change a single bit
    // of a depth.
    EXPECT_EQ(one.depths, four.depths) << type;
    EXPECT_EQ(four.progress.size(), 9);
    EXPECT_EQ(four.progress.last(), 100);
  }
}

TEST_F(Depths, AModelThatCannotBeLoadedGivesNoDepth) {
  const QString missing = QDir(dir_.path()).filePath("none.ply");
  const Run r = run(missing, {camera(), camera()}, 2);
  EXPECT_TRUE(r.depths.isEmpty());
  // Loading fails before the first shot is taken, so there is no progress either and the path is
  // the sole signal.
  EXPECT_TRUE(r.progress.isEmpty());
  EXPECT_EQ(r.missing, QStringList{missing});
}

TEST_F(Depths, AModelServedOverHttp) {
  const QByteArray body = plyPlane(-100, 100, -12);
  QTcpServer server;
  // Port 0 lets the system choose a free one, which serverPort gives back for the address below.
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
      if (!socket->readAll().contains("\r\n\r\n")) return;
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      // Closes after the pending bytes are written, so the whole body still goes out.
      socket->disconnectFromHost();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  });
  const QString address = QStringLiteral("http://127.0.0.1:%1/models/site.ply").arg(server.serverPort());
  const Run r = run(address, {camera()}, 2);
  ASSERT_EQ(r.depths.size(), 1);
  EXPECT_NEAR(r.depths[0], 12, 0.01);
  EXPECT_TRUE(QDir::temp().entryList({"scenegen_model_*"}).isEmpty()) << "the download is removed";
}

}  // namespace
