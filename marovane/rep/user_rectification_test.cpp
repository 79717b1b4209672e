/*
 * Checks how a RepetitionAnalyzer takes over a rectification supplied as a rectified JPEG and a
 * list of matching points beside the photo. A warped facade with a known homography yields the
 * point lists, so the loaded homography, image size and horizontal vanishing point can be compared
 * with known values, while unusable lists must leave the analyzer unrectified with a warning. A
 * second test hands over a mirrored homography directly, and the last covers the mirroring of
 * cells in a dense grid, which needs no image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "marovane/features/testing/log_lines.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/analyzer_fixture.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "marovane/sfm/io/io_test_support.h"

namespace marovane {
namespace {

// "a b", then the rectified points, then the photo points (x y k each).
std::string TransformationText(const std::array<double, 9>& h, int a, int b) {
  // The grid runs from 50 to 750 in x and from 40 to 560 in y: a = 4 gives x = 50, 283.33, 516.67
  // and 750. The divisor is held at 1 or more, so b = 1 puts the whole row at y = 40.
  std::string rectified, photo;
  char line[128];
  for (int j = 0; j < b; ++j) {
    for (int i = 0; i < a; ++i) {
      const double x = 50 + 700.0 * i / std::max(a - 1, 1), y = 40 + 520.0 * j / std::max(b - 1, 1);
      double X, Y;
      facade::Apply(h, x, y, &X, &Y);
      std::snprintf(line, sizeof line, "%.6f %.6f 0\n", x, y);
      rectified += line;
      std::snprintf(line, sizeof line, "%.6f %.6f 1\n", X, Y);
      photo += line;
    }
  }
  return std::to_string(a) + " " + std::to_string(b) + "\n" + rectified + photo;
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// next call reads the file.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Mean grey difference of the rectified image to the facade, inside a margin.
double MeanDifference(const BitmapRGBI& image, const facade::Grey& wall) {
  // Only the first channel is compared with the grey wall. The wall must be larger than 40 pixels
  // both ways, or n stays 0.
  double sum = 0;
  long n = 0;
  for (int y = 20; y < wall.height - 20; ++y) {
    for (int x = 20; x < wall.width - 20; ++x) {
      uint8_t rgb[3];
      image.GetPixel(rgb, x, y);
      sum += std::fabs(rgb[0] - static_cast<double>(wall.at(x, y)));
      ++n;
    }
  }
  return sum / n;
}

TEST(UserRectification, TransformationFiles) {
  const facade::Grey wall = facade::MakeFacade();
  const facade::WarpedFacade fach = facade::MakeWarpedFacade(wall, 1024, 768);
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(fach.photo, "fach", 64));
  RepetitionAnalyzer& a = f.analyzer;
  const std::string base = f.folder.path() + "fach";
  // Only the size of the rectified image beside the photo counts.
  ASSERT_TRUE(facade::WritePhoto(FlatPhoto(facade::kWidth, facade::kHeight), base + "_size", 0));
  BitmapRGBI sized;
  ASSERT_TRUE(sized.ReadPPM((base + "_size.ppm").c_str(), 24));
  ASSERT_TRUE(sized.SaveJpeg((base + ".rectified.jpg").c_str(), 90));

  const std::string good = TransformationText(fach.h, 4, 4);
  // The text below swaps the "2 2" header for a count of 2^62 + 1. Four times that is 2^64 + 4, so
  // a plain 64-bit product would look like four points, with the right number of lines behind it.
  const std::string four = TransformationText(fach.h, 2, 2);
  // Counts whose product wraps round to 4 in 64 bits, before four good points.
  const std::string wrapping = "4611686018427387905 4\n" + four.substr(four.find('\n') + 1);
  struct Case {
    const char* what;
    std::string text;
    float scale;
    bool rectified;
    int width, height;
  };
  // The sizes of rejected rows are not compared. The collinear list has the four points a
  // homography needs, but on one line they do not determine it.
  const Case cases[] = {
      {"FAC-H's homography", good, 1.0f, true, facade::kWidth, facade::kHeight},
      {"at half size", good, 0.5f, true, facade::kWidth / 2, facade::kHeight / 2},
      {"a scale of 0.1 keeps the size", good, 0.1f, true, facade::kWidth, facade::kHeight},
      {"0 5", "0 5\n", 1.0f, false, 0, 0},
      {"three points", TransformationText(fach.h, 3, 1), 1.0f, false, 0, 0},
      {"too many points", "400 400\n1 1 0\n", 1.0f, false, 0, 0},
      {"counts whose product overflows", wrapping, 1.0f, false, 0, 0},
      {"four points", four, 1.0f, true, facade::kWidth, facade::kHeight},
      {"short", good.substr(0, good.size() / 2), 1.0f, false, 0, 0},
      {"collinear", "4 1\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n0 0 0\n1 0 0\n2 0 0\n3 0 0\n", 1.0f, false, 0, 0},
      {"past the size cap", good, 100.0f, false, 0, 0},
  };
  // The point lists are read with decimal points whatever the locale.
  CommaDecimalLocale comma;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One analyzer serves all cases, so the two vanishing points of an accepted case must be gone
    // before a rejected one expects none.
    a.ClearResults();
    WriteText(base + ".transformation.txt", c.text);
    LogLines log;
    a.LoadUserRectification(c.scale);
    EXPECT_EQ(a.user_rectified, c.rectified ? 1 : 0);
    EXPECT_EQ(log.Has("WARNING: "), !c.rectified);
    if (!c.rectified) {
      EXPECT_TRUE(a.vanishing_points.empty());
      continue;
    }
    EXPECT_EQ(a.rectified_image->BitmapRGBI::width, c.width);
    EXPECT_EQ(a.rectified_image->BitmapRGBI::height, c.height);
    ASSERT_EQ(a.vanishing_points.size(), 2u);
    EXPECT_EQ(a.initial_vanishing_points.size(), 2u);
    EXPECT_STREQ(a.rectified_image->name(), "*");
    EXPECT_FALSE(log.Has("Flip the user-specified image"));
    // The pixel comparison needs the image on the wall's own grid, which the half-size case lacks.
    // The 0.1 case skips it too, because the test looks at the requested scale.
    if (c.scale == 1.0f) {
      EXPECT_LT(MeanDifference(*a.rectified_image, wall), 12);
    }
    // A rectified point maps to the photo point of its facade point, at
    // the rectified image's scale.
    const double s = static_cast<double>(c.width) / facade::kWidth;
    const double* H = a.rectify_h;
    // H is row-major and defined up to scale, hence the division by w. At half size s is 0.5, so
    // facade point (200, 150) is looked up at (100, 75).
    const double u = 200 * s, v = 150 * s, w = H[6] * u + H[7] * v + H[8];
    double X, Y;
    facade::Apply(fach.h, 200, 150, &X, &Y);
    EXPECT_NEAR((H[0] * u + H[1] * v + H[2]) / w, X, 0.5);
    EXPECT_NEAR((H[3] * u + H[4] * v + H[5]) / w, Y, 0.5);
    // The horizontal direction is FAC-H's.
    const std::array<double, 3> h0 = {a.vanishing_points[0][0], a.vanishing_points[0][1], a.vanishing_points[0][2]};
    // (512, 384) is the centre of the 1024 x 768 photo.
    EXPECT_LT(facade::DirectionAngle(h0, fach.horizontal_vp, 512, 384), 0.5);
  }
  // Folders in place of the two files are named as such.
  const std::string transformation = base + ".transformation.txt", rectified = base + ".rectified.jpg";
  struct Folder {
    std::string path, line;
  };
  // The order matters: the second pass deletes the rectified JPEG and nothing writes it again, so
  // the pass that still needs it comes first. The point list is rewritten in each pass.
  for (const Folder& c : {Folder{transformation, "WARNING: " + transformation + " is a folder"},
                          Folder{rectified, "WARNING: the rectified image " + rectified + " is a folder"}}) {
    SCOPED_TRACE(c.path);
    a.ClearResults();
    WriteText(transformation, good);
    // A folder cannot be created while a file holds its name.
    std::filesystem::remove(c.path);
    ASSERT_TRUE(std::filesystem::create_directory(c.path));
    LogLines log;
    a.LoadUserRectification(1.0f);
    EXPECT_EQ(a.user_rectified, 0);
    EXPECT_TRUE(log.Has(c.line)) << log.text();
    std::filesystem::remove(c.path);
  }
}

// A rectification seen from behind is mirrored vertically.
TEST(UserRectification, AMirroredHomographyIsFlipped) {
  AnalyzerFixture f;
  ASSERT_TRUE(f.Open(FlatPhoto(200, 100), "flat", 8));
  const std::string base = f.folder.path() + "flat";
  BitmapRGBI rectified;
  const facade::Photo p = FlatPhoto(200, 100);
  rectified.CopyPixels(p.width, p.height, 24, p.rgb.data());
  ASSERT_TRUE(rectified.SaveJpeg((base + ".rectified.jpg").c_str(), 90));
  RepetitionAnalyzer& a = f.analyzer;
  // Maps (x, y) to (x, 100 - y) in an image 100 high. The determinant is negative, which is what
  // marks it as mirrored.
  const double upside_down[9] = {1, 0, 0, 0, -1, 100, 0, 0, 1};
  LogLines log;
  ASSERT_TRUE(a.SetUserRectification((base + ".rectified.jpg").c_str(), upside_down, 1.0f));
  EXPECT_TRUE(log.Has("Flip the user-specified image\r\n"));
  EXPECT_GT(a.GetFacingSign(), 0);
  // The y coefficient has turned from -1 to 1. It is divided by the last element because a
  // homography's overall scale is free.
  EXPECT_NEAR(a.rectify_h[4] / a.rectify_h[8], 1, 1e-9);
}

TEST(DenseData, MirrorCells) {
  RepetitionManager manager;
  RepetitionAnalyzer& a = *manager.current();
  // Cells are numbered row by row, so with 10 columns cell 13 is column 3 of row 1 and mirrors
  // about column 4 to column 5, cell 15. Cells on an axis (0 and 2), outside the 20 cells (-1 and
  // 20), or with a period that is not positive give -1.
  DenseRegion r;
  r.columns = 10;
  r.rows = 2;
  struct Case {
    float period;
    int cell, mirrored;
  };
  // Axes at 0, 2, 4, ... (period 4, no offset).
  const Case cases[] = {{4, 1, 3}, {4, 2, -1}, {4, 0, -1}, {4, 9, 7}, {4, 13, 15}, {4, 20, -1},
                        {4, -1, -1}, {0, 1, -1}, {-4, 1, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(a.MirrorDenseCell(r, c.period, c.cell), c.mirrored) << c.period << " " << c.cell;
  }
}

}  // namespace
}  // namespace marovane
