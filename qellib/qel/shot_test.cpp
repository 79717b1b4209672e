/*
 * Checks a default Shot, the effect of applySimilarity on rotation and position, and the
 * world-to-camera matrix. Inputs are built with rotationZ, and computed results are compared
 * within a tolerance because of float trigonometry. Shots that must stay untouched are compared
 * exactly.
 */
#include <qel/shot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using qel::Matrix44f;
using qel::Point3f;
using qel::Shot;

void expectNear(const Point3f& a, const Point3f& b) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], 1e-5) << i;
}

Matrix44f rotationZ(float angle) {
  Matrix44f q;
  q(0, 0) = std::cos(angle);
  q(0, 1) = -std::sin(angle);
  q(1, 0) = std::sin(angle);
  q(1, 1) = std::cos(angle);
  return q;
}

TEST(Shot, DefaultIsZeroIntrinsicsIdentityRotationOrigin) {
  Shot s;
  EXPECT_EQ(s.intrinsics.FocalMm, 0);
  EXPECT_EQ(s.intrinsics.ViewportPx, qel::Point2i(0, 0));
  EXPECT_EQ(s.intrinsics.cameraType, 0);
  EXPECT_EQ(s.intrinsics.distortion[3], 0);
  EXPECT_EQ(s.rotation, Matrix44f::Identity());
  EXPECT_EQ(s.position, Point3f(0, 0, 0));
}

TEST(Shot, SimilarityOfScaleTwoRotatesScalesAndMovesTheShot) {
  Shot s;
  s.rotation = rotationZ(0.3f);
  s.position = Point3f(1, 2, 3);
  const Matrix44f q = rotationZ(0.7f);
  Matrix44f m = q * 2.0f;
  // The product scaled the corner element too; back at 1, the factor 2 sits in the 3x3 block
  // alone.
  m(3, 3) = 1;
  m(0, 3) = 5;
  m(1, 3) = -1;
  m(2, 3) = 2;
  Shot before = s;
  s.applySimilarity(m);

  // Order matters: rotate, scale, then translate.
  Point3f expected = (q * Point3f(1, 2, 3)) * 2.0f + Point3f(5, -1, 2);
  expectNear(s.position, expected);
  // For a rotation the transpose is the inverse, so the shot's rotation takes up the inverse of q.
  Matrix44f r = before.rotation * q.transposed();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.rotation(i, j), r(i, j), 1e-6);
  // The scale 2 stays out of the 3x3 block and appears as 1/2 in the corner.
  EXPECT_NEAR(s.rotation(3, 3), 0.5f, 1e-6);
}

TEST(Shot, IdentityAndDegenerateSimilaritiesLeaveTheShot) {
  Shot s;
  s.rotation = rotationZ(0.2f);
  s.position = Point3f(4, 5, 6);
  Shot original = s;
  s.applySimilarity(Matrix44f::Identity());
  EXPECT_EQ(s.rotation, original.rotation);
  EXPECT_EQ(s.position, original.position);

  Matrix44f zero;
  zero.SetZero();
  // The translation shows that a matrix of scale 0 is ignored whole, not just its rotation.
  zero(0, 3) = 3;
  s.applySimilarity(zero);
  EXPECT_EQ(s.position, original.position);
  Matrix44f nan;
  nan(0, 0) = std::numeric_limits<float>::quiet_NaN();
  s.applySimilarity(nan);
  // NaN never equals itself, so this also fails if one leaked in.
  EXPECT_EQ(s.rotation, original.rotation);
  EXPECT_EQ(s.position, original.position);
}

TEST(Shot, WorldToCameraTakesTheCentreToTheOrigin) {
  Shot s;
  s.rotation = rotationZ(1.1f);
  s.position = Point3f(3, -2, 7);
  expectNear(s.WorldToCameraMatrix() * s.position, Point3f(0, 0, 0));
  // One unit along world x from the centre, so the result is the rotated x axis.
  expectNear(s.WorldToCameraMatrix() * Point3f(4, -2, 7), s.rotation * Point3f(1, 0, 0));
}

}  // namespace
