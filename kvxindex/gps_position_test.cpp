/*
 * Checks how angles turn into points in metres, first on bare numbers, then from an
 * ImageCollection. The collection is read by two routes: the stored longitude, latitude and
 * altitude texts, and the EXIF data of JPEG files built for the test. Both routes are held against
 * the same arc-second arithmetic, and a photograph without GPS must come out as the zero point.
 */
#include "kvxindex/gps_position.h"

#include "kvxindex/test_jpeg.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace {

const double k = metres_per_arc_second;

// x and y reach millions of metres, where a double resolves about 1e-9, so they get a wider
// tolerance than z, which passes through unscaled.
void expectPoint(const qel::Point3d& p, double x, double y, double z, const char* name) {
  EXPECT_NEAR(p[0], x, 1e-6) << name;
  EXPECT_NEAR(p[1], y, 1e-6) << name;
  EXPECT_NEAR(p[2], z, 1e-9) << name;
}

TEST(GpsPosition, AngleTextsGiveSignedTriples) {
  struct Case {
    const char* text;
    double d, m, s;
  } cases[] = {
      {"W 12d 30m 0s", -12, -30, 0},
      {"S 33d 52m 10.5s", -33, -52, -10.5},
      {"N 45d 30m 10.50s", 45, 30, 10.5},
      {"W  7d  5m  0s", -7, -5, 0},
      {"WS 1d 2m 3s", -1, -2, -3},  // negated once
      {"E  0d 0m 0.0s", 0, 0, 0},
      {"e 1d 2m 3s", 1, 2, 3},
      {"N 45d 30m", 99, 99, 99},  // two runs: untouched
      {"? ?", 99, 99, 99},
  };
  for (const Case& c : cases) {
    // The 99s show whether the parser wrote at all: a text it cannot read must leave all three
    // outputs as they were.
    double d = 99, m = 99, s = 99;
    parse_dms_string(QString::fromLatin1(c.text), &d, &m, &s);
    EXPECT_DOUBLE_EQ(d, c.d) << c.text;
    EXPECT_DOUBLE_EQ(m, c.m) << c.text;
    EXPECT_DOUBLE_EQ(s, c.s) << c.text;
  }
}

TEST(GpsPosition, AngleConversions) {
  EXPECT_NEAR(k, 30.922080775909325, 1e-12);
  EXPECT_DOUBLE_EQ(dms_to_degrees(-12, -30, 0), -12.5);
  EXPECT_DOUBLE_EQ(dms_to_arcseconds(-12, -30, 0), -45000);
  // Here the degrees round down and minutes and seconds stay positive, unlike the parsed texts:
  // -12.5 becomes -13 degrees plus 30 minutes.
  struct Case {
    double x, d, m, s;
  } cases[] = {{10.5, 10, 30, 0}, {-12.5, -13, 30, 0}, {45.75, 45, 45, 0}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    double d, m, s;
    degrees_to_dms(c.x, &d, &m, &s);
    EXPECT_DOUBLE_EQ(d, c.d) << c.x;
    EXPECT_DOUBLE_EQ(m, c.m) << c.x;
    EXPECT_NEAR(s, c.s, 1e-9) << c.x;
    EXPECT_NEAR(dms_to_degrees(d, m, s), c.x, 1e-12) << c.x;
  }
  expectPoint(arcseconds_to_metres(0, 0, 1, 1, 0, 0, 5), k, 3600 * k, 5, "arc-seconds");
  expectPoint(degrees_to_metres(0, 45, 0), 0, 5009377.0856973, 0, "45 degrees");
  // The origin is subtracted after the conversion to metres: 1 degree is 3600 * k, less k, and the
  // altitude is 3 - 1 = 2.
  expectPoint(degrees_to_metres_relative(1, 2, 3, {k, 1, 1}), 3600 * k - k, 7200 * k - 1, 2, "relative");
}

TEST(GpsPosition, FromTheCollectionTexts) {
  ImageCollection c;
  c.longitudes = QStringList{QStringLiteral("W 12d 30m 0s"), QStringLiteral("E  0d 0m 0.0s")};
  c.latitudes = QStringList{QStringLiteral("S 33d 52m 10.5s"), QStringLiteral("N  0d 0m 0.0s")};
  c.altitudes = QStringList{QStringLiteral("123.4 m"), QStringLiteral("0.0 m")};
  // 118800 + 3120 + 10.5 = 121930.5 arc-seconds, negative for the south.
  const double lat = -(33 * 3600 + 52 * 60 + 10.5) * k;
  // The order list is empty here, so the index picks the texts by storage index.
  expectPoint(shot_gps_metres_from_index(c, 0), -45000 * k, lat, 123.4, "first");
  expectPoint(shot_gps_metres_from_index(c, 1), 0, 0, 0, "no GPS");
  expectPoint(shot_gps_metres_from_index(c, 2), 0, 0, 0, "beyond the lists");
  expectPoint(shot_gps_metres_from_index_relative(c, 0, {1, 2, 3}), -45000 * k - 1, lat - 2, 120.4, "relative");
  expectPoint(shot_gps_metres_from_index_relative(c, 1, {1, 2, 3}), -1, -2, -3, "no GPS relative");
}

TEST(GpsPosition, FromThePhotographsExif) {
  using namespace testjpeg;
  QTemporaryDir dir;
  auto gps = std::make_shared<Ifd>();
  // Rationals are numerator and denominator pairs: 1050/100 gives 10.5 seconds and 1234/10 gives
  // 123.4 metres.
  gps->entries = {text(1, "N"), rationals(2, {45, 1, 30, 1, 1050, 100}), text(3, "W"),
                  rationals(4, {12, 1, 30, 1, 0, 1}), raw(5, std::string(1, '\0')), rationals(6, {1234, 10})};
  Ifd root;
  root.entries = {link(0x8825, gps)};
  const QString withGps = dir.filePath(QStringLiteral("gps.jpg"));
  const QString without = dir.filePath(QStringLiteral("plain.jpg"));
  writeFile(withGps.toStdString(), jpegWithExif(root, true));
  writeFile(without.toStdString(), jpeg(""));

  ImageCollection c;
  c.colormaps = QStringList{without, withGps};
  c.order = {1, 0};  // position 0 shows the photograph with GPS
  const double lon = -(12 * 3600 + 30 * 60) * k, lat = (45 * 3600 + 30 * 60 + 10.5) * k;
  EXPECT_TRUE(shot_has_gps(c, 0));
  EXPECT_FALSE(shot_has_gps(c, 1));
  expectPoint(shot_gps_metres(c, 0), lon, lat, 123.4, "metres");
  expectPoint(shot_gps_degrees(c, 0), -12.5, 45 + 30 / 60.0 + 10.5 / 3600, 123.4, "degrees");
  expectPoint(shot_gps_metres_relative(c, 0, {lon, lat, 100}), 0, 0, 23.4, "relative");
  expectPoint(shot_gps_metres(c, 1), 0, 0, 0, "no GPS");
  // Without GPS the point is zero before the origin is subtracted, hence the negated origin.
  expectPoint(shot_gps_metres_relative(c, 1, {1, 2, 3}), -1, -2, -3, "no GPS relative");
}

}  // namespace
