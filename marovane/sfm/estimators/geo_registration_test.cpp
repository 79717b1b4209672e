/*
 * Checks the registration's transform, its state rules and the exact text it logs, and the
 * defaults of a control point. The fixture points the console hook at a function that appends to
 * one shared string, empties that string before each test and puts the old hook back afterwards.
 * Most numeric cases start from one known similarity with small whole numbers, so results can be
 * compared exactly. Solving from pairs is not exercised here.
 */
#include "marovane/sfm/estimators/geo_registration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/sfm/estimators/ground_control_point.h"

using namespace marovane;

namespace {

// Lives at file scope because the hook is a plain function pointer and can carry no object with
// it.
std::string captured;
int Capture(const char* text) {
  captured += text;
  return static_cast<int>(std::strlen(text));
}

class GeoRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured.clear();
    ConsolePrintHook = &Capture;
  }
  void TearDown() override { ConsolePrintHook = saved_; }

  // A solved similarity: s = 2, 90 degrees about z, t = (10, 20, 30).
  static GeoRegistration Solved() {
    GeoRegistration geo;
    geo.scale = 2;
    // Turns (x, y, z) into (-y, x, z).
    const double R[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(geo.rotation, R, sizeof(R));
    geo.translation[0] = 10;
    geo.translation[1] = 20;
    geo.translation[2] = 30;
    geo.state = 2;
    return geo;
  }

  // Initialised when the fixture is built, before SetUp replaces the hook, so it holds the earlier
  // one.
  int (*saved_)(const char*) = ConsolePrintHook;
};

TEST_F(GeoRegistrationTest, StartsEmptyWithIdentity) {
  const GeoRegistration geo;
  EXPECT_EQ(geo.state, 0);
  EXPECT_EQ(geo.fromGps, 0);
  EXPECT_TRUE(geo.pairs.empty());
  const double X[3] = {1, -2, 3};
  double Y[3];
  geo.Transform(X, Y);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(Y[k], X[k]);
}

TEST_F(GeoRegistrationTest, TransformAndReset) {
  GeoRegistration geo = Solved();
  double X[3] = {1, 2, 3};
  geo.Transform(X, X);  // in place
  // (1, 2, 3) turns into (-2, 1, 3), then doubling and shifting give (6, 22, 36). Overwriting X
  // too early would spoil the second and third values.
  EXPECT_EQ(X[0], 2 * -2 + 10);
  EXPECT_EQ(X[1], 2 * 1 + 20);
  EXPECT_EQ(X[2], 2 * 3 + 30);
  geo.pairs.push_back({{1, 2, 3}, {4, 5, 6}});
  geo.ResetTransform();
  EXPECT_EQ(geo.scale, 1);
  EXPECT_EQ(geo.rotation[1], 0);
  EXPECT_EQ(geo.rotation[4], 1);
  EXPECT_EQ(geo.translation[2], 0);
  // The state stays 2 although the numbers are now the identity: resetting does not touch it.
  EXPECT_EQ(geo.state, 2);
  EXPECT_EQ(geo.pairs.size(), 1u);
}

TEST_F(GeoRegistrationTest, ClearKeepsTransform) {
  GeoRegistration geo = Solved();
  geo.fromGps = 1;
  geo.pairs.push_back({{1, 2, 3}, {4, 5, 6}});
  geo.picked.push_back({1, 1, 1});
  EXPECT_TRUE(geo.HasGpsTransform());
  geo.Clear();
  EXPECT_EQ(geo.state, 0);
  EXPECT_EQ(geo.fromGps, 0);
  EXPECT_TRUE(geo.pairs.empty());
  EXPECT_TRUE(geo.picked.empty());
  // The numbers survive clearing; the state of 0 is what makes HasGpsTransform false below.
  EXPECT_EQ(geo.scale, 2);
  EXPECT_EQ(geo.rotation[1], -1);
  EXPECT_EQ(geo.translation[0], 10);
  EXPECT_FALSE(geo.HasGpsTransform());
}

TEST_F(GeoRegistrationTest, GpsTransformNeedsGpsAndFullSimilarity) {
  struct Case {
    int fromGps, state;
    bool expected;
  };
  // Each of the two conditions fails alone at least once, and a scale-only state does not pass for
  // a full transform.
  const Case cases[] = {{1, 2, true}, {0, 2, false}, {1, 1, false}, {1, 0, false}};
  for (const Case& c : cases) {
    GeoRegistration geo;
    geo.fromGps = c.fromGps;
    geo.state = c.state;
    EXPECT_EQ(geo.HasGpsTransform(), c.expected) << c.fromGps << " " << c.state;
  }
}

TEST_F(GeoRegistrationTest, SetLastTarget) {
  GeoRegistration geo;
  geo.SetLastTarget(1, 2, 3);
  EXPECT_TRUE(geo.pairs.empty());
  EXPECT_EQ(captured, "");
  // Two pairs, to show that the newest one changes and the first keeps its target.
  geo.pairs.push_back({{1, 1, 1}, {0, 0, 0}});
  geo.pairs.push_back({{2, 2, 2}, {0, 0, 0}});
  geo.SetLastTarget(7.5, -8, 9);
  EXPECT_EQ(geo.pairs[0].target[0], 0);
  EXPECT_EQ(geo.pairs[1].target[0], 7.5);
  EXPECT_EQ(geo.pairs[1].target[1], -8);
  EXPECT_EQ(geo.pairs[1].target[2], 9);
  EXPECT_EQ(geo.pairs[1].model[0], 2);
  EXPECT_EQ(captured, "7.500000 -8.000000 9.000000\r\n");
}

TEST_F(GeoRegistrationTest, ReportResiduals) {
  GeoRegistration geo = Solved();
  // Targets off by 0, 3 and 4 along one axis each.
  const double models[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const double offsets[3] = {0, 3, 4};
  for (int i = 0; i < 3; ++i) {
    GeoPointPair pair;
    std::memcpy(pair.model, models[i], sizeof(pair.model));
    geo.Transform(pair.model, pair.target);
    // Pair 0 is moved by 0 in x, pair 1 by 3 in y and pair 2 by 4 in z. The squares sum to 25 and
    // the distances to 7, which gives the expected sqrt(25 / 3) and 7 / 3.
    pair.target[i % 3] += offsets[i];
    geo.pairs.push_back(pair);
  }
  geo.ReportResiduals();
  // std::to_string prints six decimals like the %f of the log, so the texts can be compared whole.
  EXPECT_EQ(captured,
            "3 pairs of 3D points for transformation\r\n"
            "Root of mean squared error = " +
                std::to_string(std::sqrt(25.0 / 3)) +
                "\r\n"
                "Mean absolute error = " +
                std::to_string(7.0 / 3) +
                "\r\n"
                "----------------------------------------------------------------\r\n");

  // Two pairs, or no full similarity: nothing to report.
  captured.clear();
  // First three pairs without a full similarity, then a full similarity with two pairs: either
  // condition alone silences the report.
  geo.state = 1;
  geo.ReportResiduals();
  geo.state = 2;
  geo.pairs.pop_back();
  geo.ReportResiduals();
  EXPECT_EQ(captured, "");
}

TEST_F(GeoRegistrationTest, PrintTransform) {
  Solved().PrintTransform();
  EXPECT_EQ(captured,
            "S =\t2.000000000000\r\nR ="
            "\t0.00000000 -1.00000000 0.00000000\r\n"
            "\t1.00000000 0.00000000 0.00000000\r\n"
            "\t0.00000000 0.00000000 1.00000000\r\n"
            "T =\t10.000000000000\r\n\t20.000000000000\r\n\t30.000000000000\r\n");
}

// Needs no fixture, as nothing is logged. The image default is -1 because 0 is a valid index.
TEST(GroundControlPoint, StartsWithoutImageOrCoordinates) {
  const GroundControlPoint gcp;
  EXPECT_EQ(gcp.image, -1);
  EXPECT_EQ(gcp.hasCoordinates, 0);
  EXPECT_EQ(gcp.shared, 0);
}

}  // namespace
