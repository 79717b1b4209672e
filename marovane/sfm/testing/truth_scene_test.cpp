// The rendered truth scenes and the accuracy evaluator: the distortion maps
// agree with the model camera's own error, the evaluator sees a known
// rotation, centre and focal error through any similarity, and rendering is
// a function of the options alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/features/testing/test_files.h"
#include "marovane/sfm/scene/model_camera.h"
#include "marovane/sfm/testing/camera_accuracy.h"
#include "marovane/sfm/testing/rendered_scene.h"

namespace marovane {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Carries over focal length and pose, packed as focal, R by rows and then the translation -R C.
// Distortion is not carried over; a caller that needs it sets radial itself.
ModelCamera ToModelCamera(const TruthCamera& t) {
  double values[13] = {t.focal};
  for (int k = 0; k < 9; ++k) values[1 + k] = t.R[k];
  for (int r = 0; r < 3; ++r) values[10 + r] = -(t.R[3 * r] * t.C[0] + t.R[3 * r + 1] * t.C[1] + t.R[3 * r + 2] * t.C[2]);
  ModelCamera camera;
  camera.SetFromRt(values, 0);
  return camera;
}

TEST(TruthScene, DistortedPointsHaveNoErrorUnderTheModelCameraOfTheirForm) {
  int width = 0, height = 0;
  SceneOptions options;
  options.kind = SceneKind::kVideo;
  const TruthCamera truth = SceneCameras(options, &width, &height)[0];
  struct Case {
    DistortionForm form;
    double d;
  } cases[] = {{DistortionForm::kProjection, -0.25}, {DistortionForm::kProjection, 0.2},
               {DistortionForm::kMeasurement, 0.25}, {DistortionForm::kMeasurement, -0.2}};
  // A point seen well off the centre, at (0.4, 0.3) f from it, depth 3.
  const double ray[3] = {0.4 * 3, 0.3 * 3, 3};
  double X[3];
  // Takes the ray from camera to world with the transpose of R, hence the stride of 3 through its
  // entries, and adds the centre.
  for (int k = 0; k < 3; ++k) X[k] = truth.C[k] + truth.R[k] * ray[0] + truth.R[3 + k] * ray[1] + truth.R[6 + k] * ray[2];
  for (const Case& c : cases) {
    ModelCamera camera = ToModelCamera(truth);
    const double f = camera.focal;
    // The model camera's radial terms: k1 dimensionless in the projection
    // form, per squared pixel in the measurement form.
    camera.radial[0] = c.form == DistortionForm::kProjection ? c.d : c.d / (f * f);
    double ideal[2], image[2], back[2];
    camera.Project(X, ideal);
    DistortPoint(c.form, c.d, f, ideal, image);
    UndistortPoint(c.form, c.d, f, image, back);
    EXPECT_NEAR(back[0], ideal[0], 1e-9);
    EXPECT_NEAR(back[1], ideal[1], 1e-9);
    EXPECT_GT(std::hypot(image[0] - ideal[0], image[1] - ideal[1]), 5.0) << "the point moves";
    const bool projection = c.form == DistortionForm::kProjection;
    EXPECT_LT(camera.ReprojectionError(static_cast<float>(image[0]), static_cast<float>(image[1]), X, projection),
              1e-6)
        << static_cast<int>(c.form) << " " << c.d;
    // Under the other form the same coefficient is wrong by a factor of f^2: a projection
    // coefficient becomes enormous, and a measurement one becomes almost no distortion.
    EXPECT_GT(camera.ReprojectionError(static_cast<float>(image[0]), static_cast<float>(image[1]), X, !projection),
              1e-3)
        << "the other form does not fit";
  }
}

// The centre is copied unchanged, so the result has a pure rotation error of the given size.
TruthCamera Rotated(const TruthCamera& t, double degrees) {
  // t's rotation followed by a turn about the camera's own x axis.
  const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
  const double turn[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  TruthCamera out = t;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      out.R[3 * r + k] = turn[3 * r] * t.R[k] + turn[3 * r + 1] * t.R[3 + k] + turn[3 * r + 2] * t.R[6 + k];
    }
  }
  return out;
}

// The estimate in a world moved by X' = s Q X + T: centres move, rotations
// become R Q^T.
std::vector<TruthCamera> InOtherWorld(const std::vector<TruthCamera>& cameras, double s, double angle,
                                      const double* T) {
  const double c = std::cos(angle), si = std::sin(angle);
  // A turn about the world's y axis.
  const double Q[9] = {c, 0, si, 0, 1, 0, -si, 0, c};
  std::vector<TruthCamera> out;
  for (const TruthCamera& t : cameras) {
    TruthCamera e = t;
    for (int r = 0; r < 3; ++r) {
      e.C[r] = s * (Q[3 * r] * t.C[0] + Q[3 * r + 1] * t.C[1] + Q[3 * r + 2] * t.C[2]) + T[r];
      for (int k = 0; k < 3; ++k) {
        // Q is read by rows to multiply by its transpose. With the centre moved as above, camera
        // coordinates only grow by the factor s, which cancels in the projection, so every image
        // stays the same.
        e.R[3 * r + k] = t.R[3 * r] * Q[3 * k] + t.R[3 * r + 1] * Q[3 * k + 1] + t.R[3 * r + 2] * Q[3 * k + 2];
      }
    }
    out.push_back(e);
  }
  return out;
}

// Damages copies of the true cameras by known amounts, moves them into another world and expects
// the evaluator to report just that damage. Its fitted scale leads back to the true world, so s =
// 0.37 should give about 2.70.
TEST(CameraAccuracy, SeesKnownErrorsThroughAnySimilarity) {
  int width = 0, height = 0;
  SceneOptions options;
  const std::vector<TruthCamera> truth = SceneCameras(options, &width, &height);
  ASSERT_EQ(truth.size(), 36u);
  const double T[3] = {5, -2, 7};
  struct Case {
    const char* what;
    double s, angle, turnDeg, focalScale, shift;
    int keep;
  } cases[] = {
      {"exact, other world", 0.37, 1.1, 0, 1, 0, 36},
      {"every camera turned 0.5 degrees", 2.0, -0.4, 0.5, 1, 0, 36},
      {"focal 3 % long, 20 registered", 1.0, 0.0, 0, 1.03, 0, 20},
      {"one camera moved", 3.0, 0.3, 0, 1, 0.5, 36},
  };
  for (const Case& c : cases) {
    std::vector<TruthCamera> estimate;
    for (int i = 0; i < c.keep; ++i) {
      TruthCamera e = Rotated(truth[i], c.turnDeg);
      e.focal *= c.focalScale;
      estimate.push_back(e);
    }
    // Shifted before the change of world, so the 0.5 is in true units whatever s is. The index
    // needs a case that keeps at least 8 cameras.
    if (c.shift > 0) estimate[7].C[1] += c.shift;
    estimate = InOtherWorld(estimate, c.s, c.angle, T);
    // A camera whose name the truth does not have must be ignored: the list holds keep + 1
    // entries, yet registered has to equal keep.
    estimate.push_back(estimate[0]);
    estimate.back().name = "not_in_the_scene";
    const CameraAccuracy a = EvaluateCameras(truth, estimate, 1.0);
    EXPECT_EQ(a.total, 36) << c.what;
    EXPECT_EQ(a.registered, c.keep) << c.what;
    // The focal error is relative and signed, so a focal length 3 % too long reads 0.03.
    EXPECT_NEAR(a.focalMedian, c.focalScale - 1, 1e-9) << c.what;
    EXPECT_NEAR(a.scale, 1 / c.s, 1e-2 / c.s) << c.what;
    if (c.shift > 0) {
      // The outlier tilts the fit a little for every camera.
      EXPECT_GT(a.centreMax, 0.4) << c.what;
      EXPECT_LT(a.centreMedian, 0.05) << c.what;
      EXPECT_LT(a.rotationMaxDeg, 1.0) << c.what;
    } else {
      EXPECT_NEAR(a.rotationMedianDeg, c.turnDeg, 1e-6) << c.what;
      EXPECT_NEAR(a.rotationMaxDeg, c.turnDeg, 1e-6) << c.what;
      EXPECT_NEAR(a.centreMax, 0, 1e-9) << c.what;
    }
  }
  // Two cameras count as registered, but the rotation error stays 0. AddModelFigures in the
  // reconstruction code asks for three cameras before using it.
  const CameraAccuracy few = EvaluateCameras(truth, {truth[0], truth[1]}, 1.0);
  EXPECT_EQ(few.registered, 2);
  EXPECT_EQ(few.rotationMedianDeg, 0);
}

// Renders three times: the first two runs differ only in the thread count and must match byte for
// byte, the last two only in the seed and must differ.
TEST(TruthScene, RenderingDependsOnTheOptionsOnly) {
  // RenderScene fails without texture photographs, so their absence skips the test instead of
  // failing it.
  if (TexturePhotographs().empty()) GTEST_SKIP() << "no test photographs (scripts/setup fetches them)";
  SceneOptions options;
  options.kind = SceneKind::kVideo;
  options.views = 2;
  options.samples = 2;
  TempFolder a, b, c;
  RenderedScene first, again, other;
  options.threads = 1;
  ASSERT_TRUE(RenderScene(options, a.path(), &first));
  options.threads = 5;
  ASSERT_TRUE(RenderScene(options, b.path(), &again));
  options.seed = 2;
  ASSERT_TRUE(RenderScene(options, c.path(), &other));
  ASSERT_EQ(first.cameras.size(), 2u);
  EXPECT_EQ(first.width, 320);
  for (const TruthCamera& camera : first.cameras) {
    const std::string bytes = ReadFileBytes(a.path() + camera.name + ".jpg");
    // Keeps the equality below from passing on two empty or stub files.
    EXPECT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes, ReadFileBytes(b.path() + camera.name + ".jpg")) << "at any thread count";
    EXPECT_NE(bytes, ReadFileBytes(c.path() + camera.name + ".jpg")) << "another seed, another scene";
  }
  EXPECT_EQ(ReadFileBytes(a.path() + "cameras.txt"), ReadFileBytes(b.path() + "cameras.txt"));
  const std::vector<TruthCamera> read = ReadSceneCameras(a.path());
  ASSERT_EQ(read.size(), first.cameras.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, first.cameras[i].name);
    // Compared exactly, so cameras.txt has to keep enough digits for a double to survive the round
    // trip through text.
    EXPECT_EQ(read[i].focal, first.cameras[i].focal);
    EXPECT_EQ(read[i].C[2], first.cameras[i].C[2]);
  }
}

TEST(TruthScene, VideoTurnsAboutOneDegreeAFrame) {
  int width = 0, height = 0;
  SceneOptions options;
  options.kind = SceneKind::kVideo;
  const std::vector<TruthCamera> frames = SceneCameras(options, &width, &height);
  ASSERT_EQ(frames.size(), 120u);
  double least = 1e9, most = 0;
  for (size_t i = 1; i < frames.size(); ++i) {
    double trace = 0;
    // The sum of products of matching entries is the trace of one rotation times the transpose of
    // the other, which equals 1 + 2 cos(angle). Equal frames give 3 and so 0 degrees; a turn of
    // one degree gives about 2.9997.
    for (int k = 0; k < 9; ++k) trace += frames[i].R[k] * frames[i - 1].R[k];
    // Rounding can push the cosine just above 1, where acos would return NaN.
    const double degrees = std::acos(std::min(1.0, (trace - 1) / 2)) * 180 / kPi;
    least = std::min(least, degrees);
    most = std::max(most, degrees);
  }
  // The bounds apply to the smallest and largest step, so no single pair of neighbouring frames
  // may stand still or jump.
  EXPECT_GT(least, 0.5);
  EXPECT_LT(most, 1.6);
}

}  // namespace
}  // namespace marovane
