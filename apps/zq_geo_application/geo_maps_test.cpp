// Map images: GPX corners, the Bing zoom, tile numbers and quadkeys, and the
// tile address formed on the configured host.
#include "apps/zq_geo_application/bing_tiles.h"
#include "apps/zq_geo_application/gpx_bounds.h"
#include "apps/zq_geo_application/mainwindow.h"
#include "apps/zq_geo_application/testing/geo_test_support.h"
#include "kvxindex/gps_position.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using namespace geotest;

// The new[] copy gets no terminating NUL, so the length has to travel beside the pointer. The
// caller receives the array and hands it on without keeping a second pointer to it.
char* copy_of(const QByteArray& bytes) {
  char* data = new char[size_t(bytes.size())];
  std::memcpy(data, bytes.constData(), size_t(bytes.size()));
  return data;
}

TEST(GpxBounds, ReadsTheRootsDirectPointsOnly) {
  // Corners are listed as longitude, then latitude. They are componentwise extremes and need not
  // be points of the file: (-3, 1) and (2, -1) give the bottom (-3, -1) and the top (2, 1).
  const struct {
    const char* name;
    const char* text;
    bool ok;
    double bottom[2], top[2];
  } cases[] = {
      {"two waypoints", "<gpx><wpt lon=\"10\" lat=\"45\"/><wpt lon=\"10.5\" lat=\"45.2\"/></gpx>", true, {10, 45}, {10.5, 45.2}},
      {"track points and others", "<gpx><name/><trkpt lon=\"-3\" lat=\"1\"/><wpt lon=\"2\" lat=\"-1\"/></gpx>", true,
       {-3, -1}, {2, 1}},
      {"nested track only", "<gpx><trk><trkseg><trkpt lon=\"1\" lat=\"2\"/></trkseg></trk></gpx>", false, {}, {}},
      {"no point at all", "<gpx></gpx>", false, {}, {}},
      {"point without lat", "<gpx><wpt lon=\"1\"/></gpx>", false, {}, {}},
      {"other root", "<kml><wpt lon=\"1\" lat=\"2\"/></kml>", false, {}, {}},
      {"not xml", "gpx lon lat", false, {}, {}},
      {"text ends at a NUL", "<gpx><wpt lon=\"1\" lat=\"2\"/></gpx>\0garbage", true, {1, 2}, {1, 2}},
  };
  for (const auto& c : cases) {
    GpxBounds b;
    // strlen stops at the embedded NUL, so the last case adds 8 bytes by hand: the NUL itself and
    // the seven letters of "garbage". Without them the text behind the NUL would never reach the
    // reader.
    const QByteArray bytes(c.text, int(std::strlen(c.text)) + (std::strstr(c.name, "NUL") ? 8 : 0));
    EXPECT_EQ(b.read_gpx(copy_of(bytes), bytes.size()), c.ok) << c.name;
    // After a failed read only the return value is checked; the corners are left unspecified here.
    if (!c.ok) continue;
    EXPECT_EQ(b.bottom(), qel::Point3d(c.bottom[0], c.bottom[1], 0)) << c.name;
    EXPECT_EQ(b.top(), qel::Point3d(c.top[0], c.top[1], 0)) << c.name;
  }
  GpxBounds none;
  // A null pointer with length 0 must be refused by the return value.
  EXPECT_FALSE(none.read_gpx(nullptr, 0));
}

TEST(BingTiles, ZoomTileNumbersAndQuadkeys) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A wider area gets a smaller zoom. Areas without a usable extent, such as a single point,
  // reversed corners, a NaN or a pole, must all come out as 0.
  const struct {
    const char* name;
    double lonA, latA, lonB, latB;
    int zoom;
  } zooms[] = {
      {"0.01 degrees at the equator", 0, 0, 0.01, 0, 15},
      {"100 degrees", 0, 0, 100, 0, 1},
      {"a few metres", 10, 45, 10.00003, 45, 17},
      {"one point", 10, 45, 10, 45, 0},
      {"the empty box", 1, 1, -1, -1, 0},
      {"not a number", nan, 0, 1, 0, 0},
      {"a pole", 0, 90, 1, 90, 0},
  };
  for (const auto& z : zooms) EXPECT_EQ(bing_zoom_for_area(z.lonA, z.latA, z.lonB, z.latB), z.zoom) << z.name;

  // The key has one base-4 digit per level, from the highest bit down: the x bit counts 1, the y
  // bit 2. For level 3, x = 3 is 011 and y = 5 is 101, which gives 2, 1, 3. Level 0 has no bits
  // and hence an empty key.
  const struct {
    int level, x, y;
    const char* key;
  } keys[] = {{3, 3, 5, "213"}, {1, 1, 1, "3"}, {0, 0, 0, ""}, {2, 0, 3, "22"}};
  for (const auto& k : keys) EXPECT_EQ(tile_quadkey(k.level, k.x, k.y), k.key) << k.level << " " << k.x << " " << k.y;

  // Level n has 2^n tiles per axis, numbered from the west and from the north. Longitude 10 at
  // level 14 is 190 / 360 * 16384 = 8647.1, hence tile 8647. Longitude 180 at level 5 would reach
  // 32, one past the last tile, and has to stay at 31.
  const struct {
    const char* name;
    int got, expected;
  } tiles[] = {
      {"tile_x(0, 1)", tile_x(0, 1), 1},
      {"tile_y(0, 1)", tile_y(0, 1), 1},
      {"tile_x(-180, 5)", tile_x(-180, 5), 0},
      {"tile_x(180, 5) stays on the map", tile_x(180, 5), 31},
      {"tile_y(90, 3) at the clamped latitude", tile_y(90, 3), 0},
      {"tile_y(-90, 3)", tile_y(-90, 3), 7},
      {"tile_x(10, 14)", tile_x(10, 14), 8647},
      {"tile_y(45, 14)", tile_y(45, 14), 5893},
      {"tile_x(NaN, 4)", tile_x(std::nan(""), 4), 0},
  };
  for (const auto& t : tiles) EXPECT_EQ(t.got, t.expected) << t.name;
  // At zoom 1 the point (0, 0) falls in tile (1, 1), whose quadkey is "3"; the host is put in
  // together with its port.
  EXPECT_EQ(bing_tile_url(0, 0, 1, "h:8"), "http://h:8/tiles/a3.jpeg?g=0");
}

// The settings store is persistent and shared by the whole test program, so it is emptied both
// before and after each test. Otherwise a tile host set by one test would show up in another.
class GeoMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QSettings().clear();
  }
  void TearDown() override { QSettings().clear(); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // The file is closed when f leaves the scope, so the bytes are on disk before a window opens the
  // file.
  void write(const QString& name, const QByteArray& bytes) {
    QFile f(path(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }

  QTemporaryDir dir_;
  // The windows keep working with this object through a pointer. They are locals of the test
  // bodies and so are destroyed before it.
  TestDialogs dialogs_;
};

TEST_F(GeoMaps, InsertPngMapTakesTheGpxCornersAndKeepsThemOnErrors) {
  MainWindow w(&dialogs_);
  write("ok.gpx", "<gpx><wpt lon=\"10\" lat=\"45\"/><wpt lon=\"10.5\" lat=\"45.2\"/></gpx>");
  write("track.gpx", "<gpx><trk><trkseg><trkpt lon=\"1\" lat=\"2\"/></trkseg></trk></gpx>");
  // Queued names answer the file dialogs in order: the GPX file first, then the image. The
  // captions checked below confirm that order.
  dialogs_.names << path("ok.gpx") << path("map.png");
  w.on_actionInsert_map_triggered();
  EXPECT_EQ(w.map_bottom_corner, qel::Point3d(10, 45, 0));
  EXPECT_EQ(w.map_top_corner, qel::Point3d(10.5, 45.2, 0));
  EXPECT_EQ(w.map_name, path("map.png"));
  EXPECT_TRUE(w.logText().endsWith("setting map corners to 10 45 10.5 45.2 ")) << w.logText().toStdString();
  EXPECT_TRUE(w.form().actionSave->isEnabled());
  EXPECT_EQ(dialogs_.captions, (QStringList{"Open GPX file", "Open PNG file"}));

  // The three failures are a GPX file without direct points, a file that does not exist and an
  // empty name. None may touch the corners or the image name of the first, successful call.
  for (const QString& bad : {path("track.gpx"), path("missing.gpx"), QString()}) {
    dialogs_.names << bad << path("other.png");
    w.on_actionInsert_map_triggered();
    EXPECT_EQ(w.map_bottom_corner, qel::Point3d(10, 45, 0)) << bad.toStdString();
    EXPECT_EQ(w.map_top_corner, qel::Point3d(10.5, 45.2, 0)) << bad.toStdString();
    EXPECT_EQ(w.map_name, path("map.png")) << bad.toStdString();
    // A failed GPX step may leave the image name unasked for. Emptying the queue keeps it from
    // answering the first dialog of the next round.
    dialogs_.names.clear();
  }
  // Only the end of the log after all three rounds is compared, not the text that each round adds.
  EXPECT_TRUE(w.logText().endsWith(" error reading gpx file ")) << w.logText().toStdString();
}

TEST_F(GeoMaps, BingAddressOnTheConfiguredHostNamesTheTileThere) {
  TestHttpServer server;
  // The photographs span 0.01 degrees of longitude from (10, 45): zoom 14,
  // tile (8647, 5893).
  const QByteArray tilePath = "/tiles/a12022311000313.jpeg?g=0";
  server.files[tilePath] = "tile bytes";
  QSettings().setValue("options/tile_service_host", server.host());

  QStringList images;
  QVector<qel::Shot> shots;
  // The fourth photograph, at longitude 10.02, would double the span to 0.02 degrees. If it were
  // counted, the area would be wider and the expected zoom and tile would no longer hold.
  const double lon[] = {10, 10.01, 10.005, 10.02};
  const double lat[] = {45, 45.004, 45.002, 45.01};
  for (int i = 0; i < 4; ++i) {
    images << path(QStringLiteral("b%1.jpg").arg(i));
    write_photo(images.back(), Photo{lon[i], lat[i], 0, "", 64, 48});
    shots << shot_at(i, 0, 0);
  }
  // The last shot is not projectable: it stays out of the area.
  write_index(path("bing.kvx"), images, shots, {3, 2, 1, 0}, nullptr, {"true", "true", "true", "false"});
  MainWindow w(&dialogs_);
  ASSERT_TRUE(open_in(w, dialogs_, path("bing.kvx")));
  w.on_actionInsert_Bing_map_triggered();
  const QString prefix = QStringLiteral("Bing tile url ");
  // The last occurrence is taken because the log accumulates. lastIndexOf returns -1 when the line
  // is absent, which the assertion catches before mid() is used.
  const int at = w.logText().lastIndexOf(prefix);
  ASSERT_GE(at, 0) << w.logText().toStdString();
  // Trimming removes the line break that ends the log entry, which would otherwise become part of
  // the address.
  const QString url = w.logText().mid(at + prefix.size()).trimmed();
  EXPECT_EQ(url, server.url(QString::fromLatin1(tilePath)));

  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The timer bounds the wait: if no answer arrives within five seconds the loop ends anyway, and
  // the comparison of the bytes fails instead of the test hanging.
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(reply->readAll(), "tile bytes");
  reply->deleteLater();

  // No reachable host is needed: the default one only forms the address.
  QSettings().remove("options/tile_service_host");
  // The same window is used again, so this also shows that the host is looked up when the action
  // runs and not once at construction.
  w.on_actionInsert_Bing_map_triggered();
  EXPECT_TRUE(w.logText().endsWith("Bing tile url http://tiles.invalid" + QString::fromLatin1(tilePath) + "\n"))
      << w.logText().toStdString();
}

}  // namespace
