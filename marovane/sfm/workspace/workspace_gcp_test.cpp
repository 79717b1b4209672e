/*
 * Checks the control points of the workspace from the file to the registration. The fixture builds
 * a workspace with named images and, where a model is needed, places synthetic cameras around the
 * origin, so that control points can be made by projecting known model points. The tests then save
 * and load point files, mark shared coordinates, solve the registration against a known similarity
 * and compare the status texts. Images have to be added before cameras, and cameras before
 * projected points.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marovane/sfm/testing/sfm_test_scene.h"
#include "marovane/sfm/workspace/workspace_test_support.h"

namespace marovane {
namespace {

using workspacetest::WorkspaceTest;

class ControlPoints : public WorkspaceTest {
 protected:
  // Images are added in the order given, and the tests use that position as the image index: "a"
  // is 0, "b" is 1.
  void Images(const std::vector<std::string>& names) {
    Make();
    for (const std::string& n : names) Add(n);
  }
  GroundControlPoint Gcp(int image, double x, double y, double X, double Y, double Z) {
    GroundControlPoint g;
    g.image = image;
    g.hasCoordinates = 1;
    g.x = x;
    g.y = y;
    g.X = X;
    g.Y = Y;
    g.Z = Z;
    return g;
  }
  // Cameras of images 0 .. count-1 in the current model, looking at the origin.
  void Cameras(int count) {
    SfmModel& model = *ws->CurrentModel();
    model.AddNewTrack(ws->ImageCount(), 8);
    for (int i = 0; i < count; ++i) {
      // Steps of 0.4 radian, about 23 degrees, give the views a baseline between them. Camera 0
      // stands at (0, 0.3, -5).
      const double a = 0.4 * i;
      const double C[3] = {5 * std::sin(a), 0.3, -5 * std::cos(a)};
      model.AddCamera(i, false);
      model.cameras[i] = SfmTestScene::LookAtOrigin(C);
    }
  }
  // A control point of image i at the projection of the model point M,
  // tied to the world point W.
  GroundControlPoint Seen(int i, const double* M, const double* W) {
    double xy[2];
    ws->CurrentModel()->cameras[i].Project(M, xy);
    return Gcp(i, xy[0] + 16, xy[1] + 16, W[0], W[1], W[2]);
  }
};

TEST_F(ControlPoints, FileRoundTripRoundsToSixDigits) {
  Images({"a", "b", "c"});
  // The third point refers to image 7 of a workspace with three images, so it must be missing from
  // the file.
  ws->gcps = {Gcp(0, 10.123456789, 20, 1234567.891, -2, 3), Gcp(2, 1, 2, 3, 4, 5), Gcp(7, 1, 1, 1, 1, 1)};
  const std::string path = folder / "points.gcp";
  ASSERT_TRUE(ws->SaveGcpFile(path.c_str()));
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text,
            "# Each line of the GCP is as follows: \n"
            "# FileName image_point_x image_point_y 3d_point_x 3d_point_y 3d_point_z\n"
            "a.jpg 10.1235 20 1.23457e+06 -2 3\nc.jpg 1 2 3 4 5\n");
  ws->gcps.clear();
  // A selection left from before the load, which has to be reset to -1.
  ws->pickedControlPoint = 1;
  ws->LoadGcpFile(path.c_str());
  ASSERT_EQ(ws->gcps.size(), 2u);
  EXPECT_EQ(ws->pickedControlPoint, -1);
  EXPECT_EQ(ws->gcps[0].image, 0);
  // The values come back as they were rounded in the text, not as they were first set.
  EXPECT_DOUBLE_EQ(ws->gcps[0].x, 10.1235);
  EXPECT_DOUBLE_EQ(ws->gcps[0].X, 1.23457e+06);
  EXPECT_EQ(ws->gcps[1].image, 2);
  EXPECT_EQ(ws->gcps[1].hasCoordinates, 1);
  EXPECT_NE(Log().find("2 ground control points are loaded"), std::string::npos);
  // An unreadable file changes nothing.
  ws->LoadGcpFile((folder / "missing.gcp").c_str());
  EXPECT_EQ(ws->gcps.size(), 2u);
}

TEST_F(ControlPoints, ReaderMatchesTitlesAndStopsAtBadRecords) {
  Images({"a", "b", "c d"});
  // Each case gives the text of a file and the image indices of the points that must survive. In
  // the case with a blank, "c" is read as the name and "d.jpg" fails as a number, so the valid
  // record for b after it is never reached. A comment after the first record stops the reading in
  // the same way, with "#" as the name.
  struct Case {
    const char* what;
    std::string text;
    std::vector<int> images;
  } cases[] = {
      {"extension and folder differ", "#c\n#c\nx/y/a.png 1 2 3 4 5\nb 1 2 3 4 5\n", {0, 1}},
      {"case of the title differs", "A.jpg 1 2 3 4 5\nb.jpg 1 2 3 4 5\n", {1}},
      {"unknown image skipped", "zz.jpg 1 2 3 4 5\nb.jpg 1 2 3 4 5\n", {1}},
      {"blank in a name stops", "a.jpg 1 2 3 4 5\nc d.jpg 1 2 3 4 5\nb.jpg 1 2 3 4 5\n", {0}},
      {"malformed number stops", "a.jpg 1 2 x 4 5\nb.jpg 1 2 3 4 5\n", {}},
      {"only leading comments", "a.jpg 1 2 3 4 5\n# b.jpg 1 2 3 4 5\n", {0}},
      {"name too long stops", "a.jpg 1 2 3 4 5\n" + std::string(300, 'q') + " 1 2 3 4 5\nb.jpg 1 2 3 4 5\n", {0}},
      {"truncated record", "a.jpg 1 2 3 4", {}},
  };
  for (const Case& c : cases) {
    const std::string path = folder / "in.gcp";
    WriteFileBytes(path, c.text);
    // Each load replaces the list, so the cases don't add up.
    ws->LoadGcpFile(path.c_str());
    std::vector<int> got;
    for (const GroundControlPoint& g : ws->gcps) got.push_back(g.image);
    EXPECT_EQ(got, c.images) << c.what;
  }
}

TEST_F(ControlPoints, SharedCoordinatesAreCountedPerModel) {
  Images({"a", "b", "c", "d"});
  Cameras(3);  // image 3 has no camera
  ws->gcps = {Gcp(0, 0, 0, 1, 2, 3), Gcp(1, 0, 0, 1, 2, 3), Gcp(2, 0, 0, 1, 2, 3),
              Gcp(3, 0, 0, 1, 2, 3), Gcp(0, 0, 0, 1, 2, 3.0000001), Gcp(1, 0, 0, 7, 7, 7)};
  // The second point matches the first and counts 2, the third adds 1. The fourth has the same
  // coordinates but no camera, the fifth differs by 1e-7 in Z, and the sixth has no partner.
  EXPECT_EQ(ws->MarkSharedGcps(0), 3);
  std::vector<int> shared;
  for (const GroundControlPoint& g : ws->gcps) shared.push_back(g.shared);
  EXPECT_EQ(shared, (std::vector<int>{1, 1, 1, -1, 0, 0}));
}

TEST_F(ControlPoints, RegistrationFromSharedPoints) {
  // World points are the model points scaled by 2 and shifted, so (0.5, 0, 0) becomes (11, 20,
  // 30).
  const double scale = 2.0, shift[3] = {10, 20, 30};
  const double model[4][3] = {{0.5, 0, 0}, {0, 0.5, 0.2}, {-0.3, 0.1, 0.4}, {0.2, -0.4, -0.1}};
  auto world = [&](int k, double* W) {
    for (int c = 0; c < 3; ++c) W[c] = scale * model[k][c] + shift[c];
  };
  // Each world point seen in several views must give one pair, however many views there are. Three
  // or more pairs reach state 2, two pairs only state 1.
  struct Case {
    int worldPoints, views, pairs, state;
  } cases[] = {{3, 2, 3, 2}, {2, 3, 2, 1}, {4, 2, 4, 2}};
  for (const Case& c : cases) {
    Images({"a", "b", "c"});
    Cameras(3);
    for (int k = 0; k < c.worldPoints; ++k) {
      double W[3];
      world(k, W);
      // Points of different images get identical world coordinates here, which is what makes them
      // shared.
      for (int i = 0; i < c.views; ++i) ws->gcps.push_back(Seen(i, model[k], W));
    }
    ws->RegisterModelsWithGcps();
    const GeoRegistration& geo = ws->CurrentModel()->geo;
    EXPECT_EQ(static_cast<int>(geo.pairs.size()), c.pairs) << c.worldPoints;
    EXPECT_EQ(geo.state, c.state) << c.worldPoints;
    for (const GeoPointPair& p : geo.pairs) {
      // Undoes the known similarity on the target, which must lead back to the triangulated model
      // point.
      for (int e = 0; e < 3; ++e) EXPECT_NEAR(p.model[e], (p.target[e] - shift[e]) / scale, 1e-3);
    }
    // The scale is compared only in state 2, so the case with two pairs is left out.
    if (c.state == 2) {
      EXPECT_NEAR(geo.scale, scale, 1e-3);
      EXPECT_NE(Log().find("GCPs can be used"), std::string::npos);
    }
  }
  // Five control points never give pairs, even when they share coordinates.
  Images({"a", "b", "c"});
  Cameras(3);
  const double W[3] = {1, 1, 1};
  for (int i = 0; i < 5; ++i) ws->gcps.push_back(Seen(i % 3, model[0], W));
  ws->RegisterModelsWithGcps();
  EXPECT_TRUE(ws->CurrentModel()->geo.pairs.empty());
}

TEST_F(ControlPoints, CoordinatesAndStatusTexts) {
  Images({"a", "b"});
  std::string text = "kept";
  ws->FormatLastControlPoint(true, text);
  EXPECT_EQ(text, "kept");
  ws->gcps.push_back(Gcp(0, 1.5, 2.25, 0, 0, 0));
  // With the flag at 0 the point counts as having no coordinates, whatever X, Y and Z hold.
  ws->gcps.back().hasCoordinates = 0;
  ws->FormatLastControlPoint(true, text);
  EXPECT_EQ(text, "");
  ws->SetControlPointCoordinates(true, 10, 20.5, -3);
  EXPECT_EQ(ws->gcps.back().hasCoordinates, 1);
  ws->FormatLastControlPoint(true, text);
  EXPECT_EQ(text, "10 20.5 -3");
  // The log numbers points from 1, so the only point is #1.
  EXPECT_NE(Log().find("#1: (1.500, 2.250)\t (10, 20.5, -3)\r\n---"), std::string::npos);
  ws->pickedImagePosition[0] = 3;
  ws->pickedImagePosition[1] = 4;
  EXPECT_EQ(ws->FormatGcpStatus(true, text), 1);
  EXPECT_EQ(text, "(3.000 4.000)");
  ws->pickedControlPoint = 0;
  ws->FormatGcpStatus(true, text);
  EXPECT_EQ(text, "(3.000 4.000); Existing GCP (1.500 2.250) -> (10 20.5 -3)");
}

}  // namespace
}  // namespace marovane
