/*
 * Google Test cases for the pose, projection, distortion and calibration-text arithmetic of one
 * camera, with expected values worked out by hand or reached by a second route. Cameras mostly
 * come from MakeCamera or a set-up method, PointAt places a world point at a known pixel and
 * depth, and the method under test must lead back to that pixel or pose. ExpectConsistent then
 * checks that the redundant members P, R, C and poseMatrix still describe one and the same camera.
 * The tests build their own objects; PrintMatlab also borrows the global print hook and puts it
 * back.
 */
#include "marovane/sfm/scene/model_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/features/geometry/triangulation.h"
#include "standins/torvel/include/torvel/halvard.h"

using namespace marovane;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A camera of focal f at centre C with an axis-angle rotation w.
ModelCamera MakeCamera(const double* w, const double* C, double f) {
  // Layout for rotation type 3: focal, axis-angle (3), centre (3). The last entry is the
  // distortion slot, which kind 0 leaves out of account.
  const double values[8] = {f, w[0], w[1], w[2], C[0], C[1], C[2], 0.0};
  ModelCamera camera;
  camera.SetFromStored(values, 3, 0);
  return camera;
}

const double kRotation[3] = {0.2, -0.4, 0.3};
const double kCentre[3] = {1.5, -0.5, -6.0};

// Off the origin and turned about all three axes, so a transposed rotation or a wrong sign in t
// cannot cancel out as it would with an identity pose.
ModelCamera SampleCamera() { return MakeCamera(kRotation, kCentre, 900.0); }

// The point seen at centred pixel (x, y) at the given depth.
void PointAt(const ModelCamera& camera, double x, double y, double depth, double* X) {
  // The ray is in camera coordinates and scaled until its z equals the depth. Pixel (120, -80) at
  // focal 900 and depth 7 gives (0.933, -0.622, 7). Distortion is not applied, so (x, y) is the
  // ideal projection.
  const double ray[3] = {x / camera.focal * depth, y / camera.focal * depth, depth};
  // World point = C + transpose(R) ray: the index k walks down a column of R, because R itself
  // maps world to camera.
  for (int k = 0; k < 3; ++k)
    X[k] = camera.C[k] + camera.R[k] * ray[0] + camera.R[3 + k] * ray[1] + camera.R[6 + k] * ray[2];
}

// A tolerance of 0 demands equal values, though 0 and -0 still match. A NaN entry fails at any
// tolerance.
void ExpectNear(const double* a, const double* b, int n, double tolerance, const char* what) {
  for (int k = 0; k < n; ++k) EXPECT_NEAR(a[k], b[k], tolerance) << what << " entry " << k;
}

// Every convention of the record: P = diag(f, f, 1) [R | -R C], R a rotation,
// the pose matrix with transpose(R) and C, and a point ahead of the centre in
// front and projected on the image centre.
void ExpectConsistent(const ModelCamera& camera, bool plainK = true, double tolerance = 1e-6) {
  // R times its transpose must be the identity, which tests the row lengths as well as the right
  // angles; IsRotationOrthonormal leaves the lengths out.
  double rrt[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += camera.R[3 * i + k] * camera.R[3 * j + k];
      rrt[3 * i + j] = sum;
    }
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ExpectNear(rrt, identity, 9, tolerance, "R Rt");
  // Skipped for cameras built from a full K, whose P has two focal lengths and a principal point
  // and so is not diag(f, f, 1) [R | t].
  if (plainK) {
    for (int row = 0; row < 3; ++row) {
      // The first two rows of P carry the focal length and the third does not, so its product with
      // a point is the plain depth.
      const double s = row < 2 ? camera.focal : 1.0;
      double t = 0;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(camera.P[4 * row + k], s * camera.R[3 * row + k], 1e-6 * s);
        t -= camera.R[3 * row + k] * camera.C[k];
      }
      // The last column grows with the distance to the origin, hence a tolerance relative to both
      // the row scale and t.
      EXPECT_NEAR(camera.P[4 * row + 3], s * t, 1e-6 * s * (1 + std::fabs(t)));
    }
  }
  // Column-major camera-to-world: origin -> C, camera z axis -> R row 2.
  const double* m = camera.poseMatrix;
  // Elements 12 to 14 are the fourth column of a column-major matrix. Zero tolerance: the pose
  // must hold the very values of C and R, so an operation that changes either has to refresh
  // poseMatrix too.
  ExpectNear(m + 12, camera.C, 3, 0, "pose centre");
  ExpectNear(m + 8, camera.R + 6, 3, 0, "pose z axis");
  // Elements 3, 7, 11 and 15 form the bottom row (0, 0, 0, 1) of a rigid transform.
  EXPECT_EQ(m[3], 0);
  EXPECT_EQ(m[7], 0);
  EXPECT_EQ(m[11], 0);
  EXPECT_EQ(m[15], 1);
  // Row 2 of R is the viewing direction in world coordinates, so this point lies at depth 1 on the
  // optical axis.
  const double ahead[3] = {camera.C[0] + camera.R[6], camera.C[1] + camera.R[7],
                           camera.C[2] + camera.R[8]};
  EXPECT_TRUE(camera.IsInFront(ahead));
  const double behind[3] = {camera.C[0] - camera.R[6], camera.C[1] - camera.R[7],
                            camera.C[2] - camera.R[8]};
  EXPECT_FALSE(camera.IsInFront(behind));
  // With a principal point in K the point ahead lands there and not at (0, 0), so this holds for
  // the plain form alone.
  if (plainK) {
    double xy[2];
    camera.Project(ahead, xy);
    EXPECT_NEAR(xy[0], 0, tolerance * camera.focal);
    EXPECT_NEAR(xy[1], 0, tolerance * camera.focal);
  }
}

TEST(ModelCamera, StoredQuaternionExample) {
  // Focal 1000, unit quaternion, centre (0, 0, -5), d1 = 0.1, d2 = 0. Since t = -R C, the last
  // entry of P becomes +5, and k1 = 0.1 / 1000^2 = 1e-7.
  const double values[] = {1000, 1, 0, 0, 0, 0, 0, -5, 0.1, 0.0};
  ModelCamera camera;
  camera.SetFromStored(values, 4, 2);
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ExpectNear(camera.R, identity, 9, 0, "R");
  const double row0[4] = {1000, 0, 0, 0}, row2[4] = {0, 0, 1, 5};
  ExpectNear(camera.P, row0, 4, 0, "P row 0");
  ExpectNear(camera.P + 8, row2, 4, 0, "P row 2");
  EXPECT_DOUBLE_EQ(camera.radial[0], 1e-7);
  EXPECT_EQ(camera.radial[1], 0.0);
  EXPECT_EQ(camera.focal, 1000);
  ExpectConsistent(camera);
}

TEST(ModelCamera, StoredDistortionKinds) {
  struct Case {
    int kind;
    double k1, k2;
  };
  // With f = 2000, f^2 = 4e6 and f^4 = 16e12. Kind 1 must ignore the second value although the
  // array holds one, and an unknown kind such as 5 counts as none.
  const Case cases[] = {{2, 0.2 / 4e6, 0.3 / 16e12}, {1, 0.2 / 4e6, 0}, {0, 0, 0}, {5, 0, 0}};
  for (const Case& c : cases) {
    const double values[] = {2000, 1, 0, 0, 0, 0, 0, 0, 0.2, 0.3};
    ModelCamera camera;
    camera.SetFromStored(values, 4, c.kind);
    EXPECT_DOUBLE_EQ(camera.radial[0], c.k1) << c.kind;
    EXPECT_DOUBLE_EQ(camera.radial[1], c.k2) << c.kind;
  }
  // A zero focal length in a file must not leave NaN coefficients.
  const double broken[] = {0, 1, 0, 0, 0, 0, 0, 0, 0.0, 0.0};
  ModelCamera camera;
  camera.SetFromStored(broken, 4, 2);
  // 0 / 0 would be NaN, which equals nothing, so these comparisons would catch it.
  EXPECT_EQ(camera.radial[0], 0.0);
  EXPECT_EQ(camera.radial[1], 0.0);
}

// One camera through every set-up that takes a pose: all must agree and
// keep the conventions.
TEST(ModelCamera, SetUpsAgree) {
  const ModelCamera reference = SampleCamera();
  ExpectConsistent(reference);
  const double* R = reference.R;
  const double f = reference.focal;
  double t[3];
  // t = -R C, for the set-ups that take a translation where SetFromStored takes a centre.
  for (int row = 0; row < 3; ++row)
    t[row] = -(R[3 * row] * kCentre[0] + R[3 * row + 1] * kCentre[1] + R[3 * row + 2] * kCentre[2]);
  double q[4];
  RotationToQuaternion(R, q);

  // Order matters: the single-precision set-up has to be pushed last, because the loop below
  // loosens the tolerance for the last index.
  std::vector<ModelCamera> cameras;
  {
    const double v[] = {f, q[0], q[1], q[2], q[3], kCentre[0], kCentre[1], kCentre[2], 0, 0};
    ModelCamera c;
    c.SetFromStored(v, 4, 2);
    cameras.push_back(c);
  }
  {
    std::vector<double> v = {f};
    v.insert(v.end(), R, R + 9);
    v.insert(v.end(), kCentre, kCentre + 3);
    ModelCamera c;
    // Type 9 is neither 3 nor 4 and so selects the nine matrix values. The vector ends after the
    // centre, so the distortion kind has to be 0.
    c.SetFromStored(v.data(), 9, 0);
    cameras.push_back(c);
  }
  {
    std::vector<double> v = {f};
    v.insert(v.end(), R, R + 9);
    v.insert(v.end(), t, t + 3);
    // Kind 2 reads two coefficients after t, so both must be present even when they are zero.
    v.push_back(0);
    v.push_back(0);
    ModelCamera c;
    c.SetFromRt(v.data(), 2);
    cameras.push_back(c);
  }
  {
    const double v[] = {kRotation[0], kRotation[1], kRotation[2], t[0], t[1], t[2]};
    ModelCamera c;
    // The compact record has no focal length. It must be set beforehand, since P is built with
    // whatever focal the camera holds.
    c.focal = f;
    c.SetFromCompact(v, 1, 0);
    cameras.push_back(c);
  }
  {
    // With axisAngle 0 the rotation takes four values, which moves t from index 3 to index 4.
    const double v[] = {q[0], q[1], q[2], q[3], t[0], t[1], t[2]};
    ModelCamera c;
    c.focal = f;
    c.SetFromCompact(v, 0, 0);
    cameras.push_back(c);
  }
  {
    float rf[9], tf[3];
    for (int k = 0; k < 9; ++k) rf[k] = static_cast<float>(R[k]);
    for (int k = 0; k < 3; ++k) tf[k] = static_cast<float>(t[k]);
    ModelCamera c;
    c.focal = f;
    // A leftover coefficient, to show that the set-up clears distortion instead of inheriting it.
    c.radial[0] = 0.5;
    c.SetRotationTranslation(rf, tf);
    EXPECT_EQ(c.radial[0], 0.0);
    cameras.push_back(c);
  }
  for (size_t i = 0; i < cameras.size(); ++i) {
    SCOPED_TRACE(i);
    // Floats carry about seven digits, so the camera set up from them cannot meet the 1e-9 asked
    // of the others. The factors below allow for the size of the values: C is several units long,
    // and P contains the focal length 900.
    const double tolerance = i == cameras.size() - 1 ? 1e-5 : 1e-9;
    ExpectConsistent(cameras[i], true, tolerance);
    ExpectNear(cameras[i].R, R, 9, tolerance, "R");
    ExpectNear(cameras[i].C, kCentre, 3, tolerance * 10, "C");
    ExpectNear(cameras[i].P, reference.P, 12, tolerance * 1000, "P");
  }
}

TEST(ModelCamera, CompactDistortionTermsTakenAsTheyAre) {
  // No rotation, t = (0, 0, 1), then two coefficients. Scaling by f^2 as in SetFromStored would
  // turn 0.01 into about 2e-8 at focal 700, so the exact comparison tells the two conventions
  // apart.
  const double v[] = {0, 0, 0, 0, 0, 1, 0.01, -0.002};
  for (int terms = 0; terms <= 2; ++terms) {
    ModelCamera c;
    c.focal = 700;
    c.SetFromCompact(v, 1, terms);
    EXPECT_EQ(c.radial[0], terms >= 1 ? 0.01 : 0.0);
    EXPECT_EQ(c.radial[1], terms == 2 ? -0.002 : 0.0);
    EXPECT_EQ(c.focal, 700);
    EXPECT_EQ(c.P[0], 700);
  }
}

TEST(ModelCamera, ResetKeepsFocal) {
  ModelCamera camera = SampleCamera();
  camera.initialFocal = 1234;
  camera.radial[0] = 0.1;
  camera.Reset();
  EXPECT_EQ(camera.focal, 900);
  // P is built from initialFocal (1234) while focal still says 900, so the record does not agree
  // with itself until the caller assigns focal, as is done before ExpectConsistent.
  const double P[12] = {1234, 0, 0, 0, 0, 1234, 0, 0, 0, 0, 1, 0};
  ExpectNear(camera.P, P, 12, 0, "P");
  EXPECT_EQ(camera.radial[0], 0);
  camera.focal = 1234;
  ExpectConsistent(camera);
}

// Bundler cameras look along -z with y up; the image y of the same point
// comes out negated, x the same.
TEST(ModelCamera, BundlerAxesFlipped) {
  double rb[9];
  AxisAngleToRotation(kRotation, rb);
  // Negative z, because a Bundler camera has the scene on its negative z axis.
  const double tb[3] = {0.3, -0.2, -5.0};
  std::vector<double> record = {800, 0.01, 0.002};
  record.insert(record.end(), rb, rb + 9);
  record.insert(record.end(), tb, tb + 3);
  ModelCamera camera;
  EXPECT_EQ(camera.SetFromBundler(record.data()), 1);
  ExpectConsistent(camera);
  // Bundler coefficients are stored unscaled, unlike the d1 and d2 of stored cameras, which are
  // divided by powers of f.
  EXPECT_EQ(camera.radial[0], 0.01);
  EXPECT_EQ(camera.radial[1], 0.002);
  const double X[3] = {0.4, 0.7, -0.9};
  double pb[3];
  for (int r = 0; r < 3; ++r)
    pb[r] = rb[3 * r] * X[0] + rb[3 * r + 1] * X[1] + rb[3 * r + 2] * X[2] + tb[r];
  ASSERT_LT(pb[2], 0);  // in front of a Bundler camera
  EXPECT_TRUE(camera.IsInFront(X));
  double xy[2];
  camera.Project(X, xy);
  // Flipping two axes turns (x, y, z) into (x, -y, -z). Hence f x / -z gives the minus sign here,
  // while in f (-y) / (-z) below the signs cancel.
  EXPECT_NEAR(xy[0], -800 * pb[0] / pb[2], 1e-9);
  EXPECT_NEAR(xy[1], 800 * pb[1] / pb[2], 1e-9);

  // A record with the sign of R(0,2) lost is repaired, and reported.
  record[3 + 2] = -record[3 + 2];
  ModelCamera repaired;
  // The result 0 describes the rotation as it was read. The camera itself already holds the
  // repaired one, so 0 does not mean that the set-up was abandoned.
  EXPECT_EQ(repaired.SetFromBundler(record.data()), 0);
  ExpectNear(repaired.R, camera.R, 9, 1e-12, "repaired R");
  ExpectNear(repaired.C, camera.C, 3, 1e-12, "repaired C");
}

TEST(ModelCamera, FromKRtKeepsFullCalibration) {
  // Unequal focal lengths and an off-centre principal point, so that focal = (1000 + 980) / 2 =
  // 990 differs from both and a swapped cx and cy would show.
  const double K[9] = {1000, 0, 10, 0, 980, -20, 0, 0, 1};
  double R[9];
  AxisAngleToRotation(kRotation, R);
  const double t[3] = {0.2, 0.1, 4.0};
  double Rt[12];
  for (int r = 0; r < 3; ++r) {
    std::memcpy(Rt + 4 * r, R + 3 * r, 3 * sizeof(double));
    Rt[4 * r + 3] = t[r];
  }
  ModelCamera camera;
  camera.radial[0] = 0.3;
  camera.SetFromKRt(K, Rt);
  EXPECT_EQ(camera.focal, 990);
  EXPECT_EQ(camera.radial[0], 0);
  ExpectConsistent(camera, false);
  double Kout[9];
  // The left block of P is K R, and K R transpose(R) gives K back because R is orthonormal.
  camera.GetK(Kout);
  ExpectNear(Kout, K, 9, 1e-9, "K");
  // The principal point: the point ahead of the centre lands on (cx, cy).
  const double ahead[3] = {camera.C[0] + R[6], camera.C[1] + R[7], camera.C[2] + R[8]};
  double xy[2];
  camera.Project(ahead, xy);
  EXPECT_NEAR(xy[0], 10, 1e-9);
  EXPECT_NEAR(xy[1], -20, 1e-9);
}

TEST(ModelCamera, HalvardRecordRoundTrip) {
  ModelCamera camera = SampleCamera();
  camera.radial[0] = 2e-8;
  // The record has no place for k2, so the value set here must come back as 0.
  camera.radial[1] = 1e-14;
  HalvardCamera record;
  camera.ToHalvardCamera(&record, -1, true);
  EXPECT_EQ(record.focal, 900.0f);
  // P[3] and P[7] are f times t, and the division by 900 undoes that. P[11] has no focal factor
  // and is compared directly.
  EXPECT_FLOAT_EQ(record.t[0], static_cast<float>(camera.P[3] / 900));
  EXPECT_FLOAT_EQ(record.t[1], static_cast<float>(camera.P[7] / 900));
  EXPECT_FLOAT_EQ(record.t[2], static_cast<float>(camera.P[11]));
  EXPECT_FLOAT_EQ(record.R[5], static_cast<float>(camera.R[5]));
  EXPECT_EQ(record.k1, 2e-8f);
  EXPECT_EQ(record.distortion, -1);
  EXPECT_EQ(record.fixed, 1.0f);

  ModelCamera back;
  back.SetFromHalvardCamera(record);
  ExpectConsistent(back, true, 1e-6);
  EXPECT_EQ(back.focal, 900);
  ExpectNear(back.R, camera.R, 9, 1e-6, "R");
  ExpectNear(back.C, camera.C, 3, 1e-5, "C");
  // k1 travelled through a float, so the expected value is the rounded float widened again, not
  // the double 2e-8.
  EXPECT_EQ(back.radial[0], static_cast<double>(2e-8f));
  EXPECT_EQ(back.radial[1], 0);

  // Radial distortion off: no coefficient is sent.
  camera.ToHalvardCamera(&record, 0, false);
  // The camera still has k1 = 2e-8 and the record still holds it from the first call, so the 0
  // must be written, not merely left out.
  EXPECT_EQ(record.k1, 0.0f);
  EXPECT_EQ(record.distortion, 0);
  EXPECT_EQ(record.fixed, 0.0f);
}

// Whole-model transforms move the camera with the world: the image of a
// moved point equals the image of the point before the move.
TEST(ModelCamera, WorldTransformsKeepImages) {
  const ModelCamera before = SampleCamera();
  double X[3];
  PointAt(before, 120, -80, 7, X);
  double expected[2];
  before.Project(X, expected);

  ModelCamera moved = before;
  const double v[3] = {3, -2, 10};
  moved.Translate(v);
  // With the origin moved to v, the coordinates of a fixed point become X - v, and the camera
  // centre has to follow in the same way.
  const double Xt[3] = {X[0] - v[0], X[1] - v[1], X[2] - v[2]};
  double xy[2];
  moved.Project(Xt, xy);
  ExpectNear(xy, expected, 2, 1e-9, "translated");
  ExpectConsistent(moved);

  ModelCamera scaled = before;
  scaled.ScaleCentre(0.25);
  // Scaling the world about its origin multiplies camera coordinates by 0.25. The factor cancels
  // in the perspective division, so R and focal can stay.
  const double Xs[3] = {X[0] * 0.25, X[1] * 0.25, X[2] * 0.25};
  scaled.Project(Xs, xy);
  ExpectNear(xy, expected, 2, 1e-9, "scaled");
  ExpectConsistent(scaled);

  ModelCamera similar = before;
  double Q[9];
  const double w[3] = {-0.5, 0.1, 1.2};
  AxisAngleToRotation(w, Q);
  const double s = 3.5, T[3] = {100, -50, 20};
  // Images are kept when C becomes s Q C + T and R becomes R transpose(Q): camera coordinates then
  // only grow by s, which the division removes.
  similar.ApplySimilarity(s, Q, T);
  double Xq[3];
  for (int r = 0; r < 3; ++r)
    Xq[r] = s * (Q[3 * r] * X[0] + Q[3 * r + 1] * X[1] + Q[3 * r + 2] * X[2]) + T[r];
  similar.Project(Xq, xy);
  ExpectNear(xy, expected, 2, 1e-8, "similarity");
  ExpectConsistent(similar);
}

TEST(ModelCamera, ReprojectionErrorForms) {
  ModelCamera camera = SampleCamera();
  double X[3];
  PointAt(camera, 300, -200, 5, X);
  const float mx = 303.5f, my = -198.0f;
  // The offsets are 3.5 and 2 pixels, so the squared error is 12.25 + 4 = 16.25. Without
  // distortion both forms and the independent function on P must agree on it.
  const double plain = (300 - 303.5) * (300 - 303.5) + 4.0;
  EXPECT_NEAR(camera.ReprojectionError(mx, my, X, true), plain, 1e-6);
  EXPECT_NEAR(camera.ReprojectionError(mx, my, X, false), plain, 1e-6);
  EXPECT_NEAR(ProjectionErrorSquared(camera.P, std::vector<double>{mx, my}.data(), X), plain, 1e-6);

  // Projection form: the measurement is the projection pushed outwards by
  // 1 + k1 g + k2 g^2, g = |p|^2 / f^2.
  camera.radial[0] = 0.08;
  camera.radial[1] = -0.01;
  // g = 130000 / 810000 = 0.1605, so s is about 1.0126 and the measurement lies about 1.3 percent
  // further out than the projection.
  const double g = (300.0 * 300 + 200.0 * 200) / (900.0 * 900);
  const double s = 1 + 0.08 * g - 0.01 * g * g;
  EXPECT_NEAR(
      camera.ReprojectionError(static_cast<float>(300 * s), static_cast<float>(-200 * s), X, true),
      0, 1e-6);
  // Measurement form: the measurement scaled by 1 + k1 h + k2 h^2,
  // h = |m|^2 in pixels^2, must land on the projection.
  camera.radial[0] = 1e-7;
  camera.radial[1] = 0;
  const double m[2] = {280, -190};
  // h = 78400 + 36100 = 114500, which makes the factor 1.01145 and moves the measurement (280,
  // -190) to about (283.2, -192.2).
  const double h = m[0] * m[0] + m[1] * m[1];
  double target[3];
  PointAt(camera, m[0] * (1 + 1e-7 * h), m[1] * (1 + 1e-7 * h), 5, target);
  EXPECT_NEAR(camera.ReprojectionError(280.0f, -190.0f, target, false), 0, 1e-6);
  // In the projection form k1 multiplies a normalised radius, so 1e-7 has next to no effect and
  // the offset of about 3.2 and 2.2 pixels remains. A coefficient is meaningful only together with
  // its form.
  EXPECT_GT(camera.ReprojectionError(280.0f, -190.0f, target, true), 1.0);
}

// With k2 = 0 both forms are inverted by the one radial inversion: undistort
// a measurement and the undistorted point must reproject onto it.
TEST(ModelCamera, DistortionInversion) {
  ModelCamera camera = SampleCamera();
  const double f = camera.focal;
  const float m[2] = {410.0f, -333.0f};
  const double rm = std::hypot(m[0], m[1]);

  // Projection form: normalised radius r_d = r (1 + k1 r^2).
  camera.radial[0] = -0.12;
  // The measured radius 528.2 / 900 = 0.587 is the distorted one. Inversion gives about 0.615,
  // larger because a negative k1 pulls points inwards.
  const double r = InvertRadialDistortion(rm / f, camera.radial[0]);
  double X[3];
  // The factor r f / rm keeps the direction of the measurement and changes its radius to the
  // undistorted r f pixels.
  PointAt(camera, m[0] * r * f / rm, m[1] * r * f / rm, 4, X);
  EXPECT_NEAR(camera.ReprojectionError(m[0], m[1], X, true), 0, 1e-6);

  // Measurement form: the measurement that corrects onto a projection p has
  // |m| (1 + k1 |m|^2) = |p| in pixels.
  camera.radial[0] = 3e-7;
  const double p[2] = {410, -333};
  const double rp = std::hypot(p[0], p[1]);
  // The same inversion, now in pixels because k1 is per squared pixel: the projection radius 528.2
  // comes from a measurement at about 492.
  const double rmeasured = InvertRadialDistortion(rp, camera.radial[0]);
  PointAt(camera, p[0], p[1], 4, X);
  const float mm[2] = {static_cast<float>(p[0] * rmeasured / rp),
                       static_cast<float>(p[1] * rmeasured / rp)};
  EXPECT_LT(camera.ReprojectionError(mm[0], mm[1], X, false), 1e-6);
}

TEST(ModelCamera, PointInCameraPlaneHasInfiniteError) {
  const ModelCamera camera = SampleCamera();
  // The camera centre has depth 0, so its projection is undefined. A NaN error would slip through
  // a test written as error > limit, since comparisons with NaN are false; infinity does not.
  const double X[3] = {camera.C[0], camera.C[1], camera.C[2]};
  EXPECT_EQ(camera.ReprojectionError(0, 0, X, true), HUGE_VAL);
  EXPECT_EQ(camera.ReprojectionError(1, 1, X, false), HUGE_VAL);
}

TEST(ModelCamera, RotationOrthonormalTolerances) {
  struct Case {
    double d01, d12, d02;
    int expected;
  };
  // Row 0 is perturbed against rows 1 and 2 by small dot products.
  const Case cases[] = {{0, 0, 0, 1},
                        {0.9e-4, 0.9e-3, 1.9e-3, 1},
                        {1.1e-4, 0, 0, 0},
                        {0, 1.1e-3, 0, 0},
                        {0, 0, 2.1e-3, 0}};
  for (const Case& c : cases) {
    ModelCamera camera;
    // The dot products are d01 + d02 d12 for rows 0 and 1, d12 for rows 1 and 2, and d02 for rows
    // 0 and 2. The cases bracket a separate limit for each pair: 1e-4, 1e-3 and 2e-3. In the
    // second case the first sum is 0.917e-4, still below its limit.
    const double R[9] = {1, c.d01, c.d02, 0, 1, c.d12, 0, 0, 1};
    std::memcpy(camera.R, R, sizeof(R));
    EXPECT_EQ(camera.IsRotationOrthonormal(), c.expected) << c.d01 << " " << c.d12 << " " << c.d02;
  }
  // Row lengths are not tested.
  ModelCamera scaled;
  const double R[9] = {2, 0, 0, 0, 3, 0, 0, 0, 0.5};
  std::memcpy(scaled.R, R, sizeof(R));
  EXPECT_EQ(scaled.IsRotationOrthonormal(), 1);
}

TEST(ModelCamera, ForwardMotion) {
  const double zero[3] = {0, 0, 0};
  const double C0[3] = {0, 0, 0};
  const ModelCamera a = MakeCamera(zero, C0, 800);  // looks along +z
  // The function takes the cosine and not the angle: about 0.985 for 10 degrees. A baseline of
  // (0.1, 0, 2) is 2.9 degrees off the axis.
  const double c = std::cos(10 * kPi / 180);
  struct Case {
    double centre[3];
    double turn[3];
    bool forward;
  };
  const Case cases[] = {
      {{0, 0, 2}, {0, 0, 0}, true},        // straight ahead
      {{0.1, 0, 2}, {0, 0, 0}, true},      // within 10 degrees
      {{1, 0, 1}, {0, 0, 0}, false},       // 45 degrees sideways
      {{2, 0, 0}, {0, kPi / 2, 0}, true},  // along the other camera's view
      {{2, 0, 0}, {0, 0, 0}, false},       // plain sideways baseline
  };
  for (const Case& k : cases) {
    // In the fourth case a quarter turn about y makes row 2 of R (-1, 0, 0), so this camera at x =
    // 2 looks back along the baseline. Camera a sees that baseline sideways, so the result rests
    // on the second camera's direction.
    const ModelCamera b = MakeCamera(k.turn, k.centre, 800);
    EXPECT_EQ(a.IsForwardMotion(b, c), k.forward) << k.centre[0] << " " << k.centre[2];
  }
}

TEST(ModelCamera, TriangulationAngle) {
  const double zero[3] = {0, 0, 0};
  const double left[3] = {-1, 0, 0}, right[3] = {1, 0, 0};
  const ModelCamera a = MakeCamera(zero, left, 800), b = MakeCamera(zero, right, 800);
  struct Case {
    double X[3];
    double expected;
  };
  // For X = (0, 0, z) the cosine is (z^2 - 1) / (z^2 + 1). At z = sqrt(3) it is 0.5, squared 0.25.
  // At z = 0.5 it is -0.6, which squaring alone would turn into 0.36, so the sign has to be tested
  // first.
  const Case cases[] = {
      {{0, 0, 1}, 0.0},                // right angle
      {{0, 0, std::sqrt(3.0)}, 0.25},  // 60 degrees
      {{0, 0, 0.5}, 0.0},              // obtuse
      {{0, 0, 1000}, 1.0},             // nearly parallel rays
      {{-1, 0, 0}, 1.0},               // on a centre: no parallax
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(TriangulationAngleCos2(a, b, c.X), c.expected, 1e-5) << c.X[2];
  }
}

// P = s K [R | t] for a rotation, a centre and a scale of the whole matrix.
ModelCamera MakeKCamera(const double* K, const double* w, const double* C, double scale) {
  double R[9];
  AxisAngleToRotation(w, R);
  double Rt[12];
  for (int r = 0; r < 3; ++r) {
    std::memcpy(Rt + 4 * r, R + 3 * r, 3 * sizeof(double));
    Rt[4 * r + 3] = -(R[3 * r] * C[0] + R[3 * r + 1] * C[1] + R[3 * r + 2] * C[2]);
  }
  ModelCamera camera;
  camera.SetFromKRt(K, Rt);
  // Only P is scaled; R, C and focal stay as SetFromKRt left them. A projection matrix means the
  // same at any non-zero scale.
  for (double& v : camera.P) v *= scale;
  return camera;
}

TEST(ModelCamera, DecomposeProjectionRestoresPose) {
  const double K[9] = {1000, 0, 10, 0, 1000, -20, 0, 0, 1};
  const double rotations[][3] = {
      {0.2, -0.4, 0.3}, {0, 0, 0}, {0, 0, 0.8}, {0, 0, -2.5}, {2.9, 0.3, 0.1}};
  // The negative scale flips the sign of the whole left block, so the decomposition must settle
  // the sign itself to return a proper rotation and a positive focal length.
  const double scales[] = {1.0, -0.003, 250.0};
  for (const auto& w : rotations) {
    for (double scale : scales) {
      SCOPED_TRACE(testing::Message() << w[0] << " " << w[1] << " " << w[2] << " scale " << scale);
      const ModelCamera truth = MakeKCamera(K, w, kCentre, 1.0);
      ModelCamera camera = MakeKCamera(K, w, kCentre, scale);
      // Wrong distortion and focal values, to show that both are replaced. R and C already hold
      // the true pose here.
      camera.radial[0] = 0.2;
      camera.focal = 1;
      double P[12];
      std::memcpy(P, camera.P, sizeof(P));
      EXPECT_TRUE(camera.DecomposeProjection());
      ExpectNear(camera.R, truth.R, 9, 1e-9, "R");
      ExpectNear(camera.C, kCentre, 3, 1e-9, "C");
      EXPECT_NEAR(camera.focal, 1000, 1e-6);
      EXPECT_EQ(camera.radial[0], 0);
      ExpectNear(camera.P, P, 12, 0, "P unchanged");
      // P keeps its scale, so at -0.003 its third row gives a negative depth for a point ahead.
      // IsInFront can pass here only by not trusting the sign of that row.
      ExpectConsistent(camera, false);
    }
  }
}

TEST(ModelCamera, DecomposeProjectionPlausibility) {
  struct Case {
    double fx, fy, cx, cy;
    bool plausible;
  };
  // The offset limit is a fifth of the focal length on either side: 5 * 199 = 995 passes against
  // 1000, 5 * 201 = 1005 does not. Aspect 1.9 passes and 2.1 fails, whichever axis is longer.
  const Case cases[] = {
      {1000, 1000, 300, 0, false},  // 1000 is not more than 5 * 300
      {1000, 1000, -199, 0, true}, {1000, 1000, 201, 0, false},
      {1000, 1000, 0, -199, true}, {1000, 1000, 0, 201, false}, {1000, 1900, 0, 0, true},
      {1000, 2100, 0, 0, false},   {2100, 1000, 0, 0, false},
  };
  for (const Case& c : cases) {
    const double K[9] = {c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1};
    ModelCamera camera = MakeKCamera(K, kRotation, kCentre, 1.0);
    EXPECT_EQ(camera.DecomposeProjection(), c.plausible)
        << c.fx << " " << c.fy << " " << c.cx << " " << c.cy;
    // Holds for the implausible cases too: there the camera is updated although the result is
    // false, unlike the singular case.
    EXPECT_NEAR(camera.focal, (c.fx + c.fy) / 2, 1e-6);
  }
}

TEST(ModelCamera, DecomposeSingularProjectionFails) {
  ModelCamera camera = SampleCamera();
  const ModelCamera before = camera;
  // A zero third row leaves a left block of rank 2, which has no inverse and so no finite centre.
  for (int k = 0; k < 4; ++k) camera.P[8 + k] = 0;  // rank-deficient left block
  EXPECT_FALSE(camera.DecomposeProjection());
  ExpectNear(camera.R, before.R, 9, 0, "R");
  ExpectNear(camera.C, before.C, 3, 0, "C");
  EXPECT_EQ(camera.focal, before.focal);
}

TEST(ModelCamera, BackProjection) {
  const ModelCamera camera = SampleCamera();
  const double pixels[][2] = {{0, 0}, {250, -120}, {-400, 300}};
  for (const auto& xy : pixels) {
    float out[3];
    camera.BackProjectAtDepth(6.5, xy, out);
    const double X[3] = {out[0], out[1], out[2]};
    double projected[2];
    camera.Project(X, projected);
    ExpectNear(projected, xy, 2, 1e-3, "at depth");
    const double d[3] = {X[0] - camera.C[0], X[1] - camera.C[1], X[2] - camera.C[2]};
    // Depth is measured along the viewing direction, not along the ray: for pixel (-400, 300) the
    // distance to the centre is about 7.44 although the depth is 6.5.
    EXPECT_NEAR(camera.R[6] * d[0] + camera.R[7] * d[1] + camera.R[8] * d[2], 6.5, 1e-5);

    const double plane[4] = {0.1, 1, 0.2, -3};  // y + 0.1 x + 0.2 z = 3
    camera.BackProjectToPlane(plane, xy, out);
    const double Y[3] = {out[0], out[1], out[2]};
    EXPECT_NEAR(plane[0] * Y[0] + plane[1] * Y[1] + plane[2] * Y[2] + plane[3], 0, 1e-5);
    camera.Project(Y, projected);
    ExpectNear(projected, xy, 2, 1e-3, "on plane");
  }
}

TEST(ModelCamera, IntersectThreePlanes) {
  // The planes are x = 2, y = -3 and x + y + z = 10, hence z = 11.
  const double a[4] = {1, 0, 0, -2}, b[4] = {0, 1, 0, 3}, d[4] = {1, 1, 1, -10};
  double X[3];
  IntersectThreePlanes(a, b, d, X);
  const double expected[3] = {2, -3, 11};
  ExpectNear(X, expected, 3, 1e-12, "point");
  const double parallel[4] = {2, 0, 0, 5};
  IntersectThreePlanes(a, b, parallel, X);
  // Dividing by the zero determinant may give infinity or NaN, and not necessarily in each
  // coordinate, so one non-finite value is enough. Callers have to test all three.
  EXPECT_FALSE(std::isfinite(X[0]) && std::isfinite(X[1]) && std::isfinite(X[2]));
}

TEST(ModelCamera, QuaternionConversions) {
  // (w, x, y, z) order: 180 degrees about z is (0, 0, 0, 1).
  const double halfTurnZ[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  double q[4];
  RotationToQuaternion(halfTurnZ, q);
  // q and -q are the same rotation, so the sign of the single non-zero component is left open.
  EXPECT_NEAR(std::fabs(q[3]), 1, 1e-12);
  EXPECT_NEAR(q[0], 0, 1e-12);
  EXPECT_NEAR(q[1], 0, 1e-12);
  EXPECT_NEAR(q[2], 0, 1e-12);
  // A quarter turn about z maps x to y.
  double R[9];
  // A quaternion holds the cosine and sine of half the angle, so pi / 4 stands for a quarter turn.
  // R[3] is the y component of the rotated x axis.
  QuaternionToRotation(std::cos(kPi / 4), 0, 0, std::sin(kPi / 4), R);
  EXPECT_NEAR(R[3], 1, 1e-12);

  // Every branch: the trace form and the three diagonal forms.
  const double axes[][3] = {
      {0.3, -0.2, 0.5},         {kPi, 0, 0}, {0, kPi, 0}, {0, 0, kPi}, {kPi * 0.6, kPi * 0.8, 0},
      {0.1, 0.2, -kPi * 0.999}, {0, 0, 0}};
  // For a half turn the trace is -1 and w is 0, so a formula that divides by w breaks down. The
  // axis lists x, y and z in turn make a different diagonal entry the largest.
  for (const auto& w : axes) {
    double rotation[9], back[9];
    AxisAngleToRotation(w, rotation);
    RotationToQuaternion(rotation, q);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-9);
    QuaternionToRotation(q[0], q[1], q[2], q[3], back);
    // Rotations are compared rather than quaternions, since either sign of q is a right answer.
    ExpectNear(back, rotation, 9, 1e-9, "round trip");
  }
}

// Capture appends to this string, so the text is complete even if it is printed in several pieces;
// it must be cleared before use.
std::string captured;
int Capture(const char* text) {
  captured += text;
  return static_cast<int>(std::strlen(text));
}

TEST(ModelCamera, PrintMatlab) {
  ModelCamera camera;
  // Reset builds P from initialFocal and leaves focal alone, so both are set for P3 and F3 to
  // agree.
  camera.initialFocal = camera.focal = 800;
  camera.Reset();
  // Moving the origin to (0, 0, -2) puts the centre at (0, 0, 2), and t = -R C turns that into the
  // -2 at the end of P.
  const double v[3] = {0, 0, -2};
  camera.Translate(v);
  captured.clear();
  auto saved = ConsolePrintHook;
  ConsolePrintHook = &Capture;
  camera.PrintMatlab(3);
  // Restored before the comparison, so that later output goes where it went before.
  ConsolePrintHook = saved;
  EXPECT_EQ(captured,
            "P3 = [800 0 0 0 \r\n0 800 0 0 \r\n0 0 1 -2 ];\r\nF3 = 800;\r\n"
            "K3 = diag([F3, F3, 1]);\r\nC3= [0 0 2];\r\n"
            "R3 = [1 0 0\r\n0 1 0\r\n0 0 1];\r\n\r\n");
}

TEST(FixedCalibration, ParseForms) {
  struct Case {
    const char* text;
    int valid;
    float fx, cx, fy, cy;
  };
  // A zero in second place selects the row form if five values follow; with four it is read as cx
  // = 0 and refused. A fifth value after a non-zero second one is ignored. After "K=" the commas
  // are required, so a space ends the reading after fx. Refused texts still leave the values read
  // so far in the fields.
  const Case cases[] = {
      {"K=1200,640,1200,480", 1, 1200, 640, 1200, 480},
      {"k=1200,640,1100,480", 1, 1200, 640, 1100, 480},
      {"1200 0 640 1200 480", 1, 1200, 640, 1200, 480},
      {"K=1200,0,640,1200,480", 1, 1200, 640, 1200, 480},
      {"1200 640 1200 480 9", 1, 1200, 640, 1200, 480},
      {"1200.5 640.25 1199 479.5", 1, 1200.5f, 640.25f, 1199, 479.5f},
      {"1200 640 1200", 0, 1200, 640, 1200, -1},
      {"1200 -640 1200 480", 0, 1200, -640, 1200, 480},
      {"1200 0 1200 480", 0, 1200, 0, 1200, 480},
      {"K=1200 640 1200 480", 0, 1200, -1, -1, -1},
      {"inf 640 1200 480", 0, INFINITY, 640, 1200, 480},
      {"fx cx fy cy", 0, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FixedCalibration calibration;
    // -1 marks the fields that the parser never wrote, such as cy when the text has three numbers.
    calibration.fx = calibration.cx = calibration.fy = calibration.cy = -1;
    EXPECT_EQ(calibration.parse_calibration(c.text, "lens"), c.valid);
    EXPECT_EQ(calibration.valid, c.valid);
    EXPECT_EQ(calibration.invalid, !c.valid);
    EXPECT_EQ(calibration.fx, c.fx);
    EXPECT_EQ(calibration.cx, c.cx);
    EXPECT_EQ(calibration.fy, c.fy);
    EXPECT_EQ(calibration.cy, c.cy);
    // The label is stored whether or not the numbers are accepted, while the text is kept for an
    // accepted calibration only.
    EXPECT_STREQ(calibration.label, "lens");
    EXPECT_STREQ(calibration.text, c.valid ? c.text : "");
  }
}

TEST(FixedCalibration, EmptyTextAndLongStrings) {
  FixedCalibration calibration;
  // ASSERT, because the checks below are about what survives from this accepted calibration.
  ASSERT_EQ(calibration.parse_calibration("1200 640 1200 480", nullptr), 1);
  EXPECT_STREQ(calibration.label, "");
  // No text: only the accepted text is forgotten.
  EXPECT_EQ(calibration.parse_calibration("", "x"), 0);
  EXPECT_EQ(calibration.parse_calibration(nullptr, "x"), 0);
  EXPECT_STREQ(calibration.text, "");
  // For an empty or null text the return value is 0 while the valid field stays 1 with the old
  // numbers, so the two must not be taken for the same thing. The new label is not stored either.
  EXPECT_EQ(calibration.valid, 1);
  EXPECT_EQ(calibration.fx, 1200);
  EXPECT_STREQ(calibration.label, "");

  // Longer than the record's fields: cut, never written past them.
  std::string text = "1200 640 1200 480" + std::string(200, ' ');
  std::string label(300, 'L');
  EXPECT_EQ(calibration.parse_calibration(text.c_str(), label.c_str()), 1);
  // 128 bytes less the terminator. The numbers take the first 17 characters, so the cut falls
  // among the spaces and the calibration is still accepted.
  EXPECT_EQ(std::strlen(calibration.text), 127u);
  EXPECT_EQ(std::strlen(calibration.label), 127u);
  EXPECT_EQ(calibration.valid, 1);
}

}  // namespace
