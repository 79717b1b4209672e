/*
 * Measures estimated cameras against true ones. EvaluateCameras pairs the two lists by name, fits
 * one similarity to the paired centres, and uses its rotation, scale and shift to bring each
 * estimate into the true coordinates before taking errors; medians and maxima of those errors go
 * into the result, which Text prints on one line. ModelTruthCameras turns a reconstructed model
 * into the same camera type, so that it can serve as the estimated list.
 */
#include "marovane/sfm/testing/camera_accuracy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "marovane/features/detection/basic_image.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/scene/sfm_model.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Takes its own copy because sorting reorders it; the caller's values stay in camera order. An
// even count averages the middle two: 1, 2, 4, 9 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// Least-squares similarity t = s Q e + T over point pairs (copies: the
// estimator normalises its arrays in place).
bool FitSimilarity(const std::vector<const double*>& from, const std::vector<const double*>& to, double* s,
                   double* Q, double* T) {
  // Flat x, y, z triples in the same order on both sides, so that triple i of one list corresponds
  // to triple i of the other.
  std::vector<double> a, b;
  for (size_t i = 0; i < from.size(); ++i) {
    a.insert(a.end(), from[i], from[i] + 3);
    b.insert(b.end(), to[i], to[i] + 3);
  }
  return EstimateSimilarity3D(a.data(), b.data(), static_cast<int>(from.size()), s, Q, T) != 0;
}

}  // namespace

std::string CameraAccuracy::Text() const {
  char text[256];
  std::snprintf(text, sizeof text,
                "registered=%d/%d rot_med_deg=%.4f rot_max_deg=%.4f centre_med=%.5f centre_max=%.5f "
                "focal_err=%.5f focal_max=%.5f distortion_err=%.5f worst=%s",
                registered, total, rotationMedianDeg, rotationMaxDeg, centreMedian, centreMax, focalMedian, focalMax,
                distortionMedian, worst.empty() ? "-" : worst.c_str());
  return text;
}

CameraAccuracy EvaluateCameras(const std::vector<TruthCamera>& truth, const std::vector<TruthCamera>& estimated,
                               double sceneSize) {
  CameraAccuracy result;
  result.total = static_cast<int>(truth.size());
  std::map<std::string, const TruthCamera*> byName;
  // When a name occurs twice among the true cameras, the later one replaces the earlier.
  for (const TruthCamera& t : truth) byName[t.name] = &t;
  std::vector<const TruthCamera*> pairedTruth, pairedEstimate;
  std::vector<const double*> from, to;
  for (const TruthCamera& e : estimated) {
    auto found = byName.find(e.name);
    if (found == byName.end()) continue;
    pairedTruth.push_back(found->second);
    pairedEstimate.push_back(&e);
    // These point into the caller's two lists, which stay unchanged throughout the call.
    from.push_back(e.C);
    to.push_back(found->second->C);
  }
  result.registered = static_cast<int>(pairedTruth.size());
  double s = 0, Q[9], T[3];
  if (result.registered < 3 || !FitSimilarity(from, to, &s, Q, T)) return result;
  result.scale = s;
  std::vector<double> rotations, centres, focals, distortions;
  for (size_t i = 0; i < pairedTruth.size(); ++i) {
    const TruthCamera& t = *pairedTruth[i];
    const TruthCamera& e = *pairedEstimate[i];
    // The estimate's world-to-camera rotation in true coordinates is Re Q^T;
    // its angle to Rt is that of Rt (Re Q^T)^T = Rt Q Re^T.
    double RQ[9];  // Rt Q
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        RQ[3 * r + c] = t.R[3 * r] * Q[c] + t.R[3 * r + 1] * Q[3 + c] + t.R[3 * r + 2] * Q[6 + c];
      }
    }
    // |A - B| (Frobenius) = 2 sqrt(2) sin(angle / 2) for rotations A, B:
    // exact near 0, where the trace form loses its digits.
    double difference2 = 0;
    for (int k = 0; k < 9; ++k) difference2 += (RQ[k] - e.R[k]) * (RQ[k] - e.R[k]);
    // Rounding can lift the ratio slightly above 1, where asin would give NaN. Example: two
    // rotations 90 degrees apart have a squared difference of 4, so the ratio is 2 / 2.828 =
    // 0.7071, its arcsine 45 degrees and the angle 90.
    const double half = std::min(1.0, std::sqrt(difference2) / (2 * std::sqrt(2.0)));
    rotations.push_back(2 * std::asin(half) * 180 / kPi);
    // The new angle is already in the list, so this holds exactly when it equals the maximum so
    // far; on a tie the later camera is named.
    if (rotations.back() >= Max(rotations)) result.worst = e.name;
    double distance2 = 0;
    for (int r = 0; r < 3; ++r) {
      // The centre goes through the whole similarity, while the rotation above needs Q alone:
      // scale and shift do not turn a camera.
      const double mapped = s * (Q[3 * r] * e.C[0] + Q[3 * r + 1] * e.C[1] + Q[3 * r + 2] * e.C[2]) + T[r];
      distance2 += (mapped - t.C[r]) * (mapped - t.C[r]);
    }
    centres.push_back(sceneSize > 0 ? std::sqrt(distance2) / sceneSize : std::sqrt(distance2));
    focals.push_back(t.focal > 0 ? std::fabs(e.focal - t.focal) / t.focal : 0);
    // A true distortion of NaN marks a camera with nothing to compare; leaving it out keeps NaN
    // from spoiling the sort in Median.
    if (std::isfinite(t.distortion)) distortions.push_back(std::fabs(e.distortion - t.distortion));
  }
  result.rotationMedianDeg = Median(rotations);
  result.rotationMaxDeg = Max(rotations);
  result.centreMedian = Median(centres);
  result.centreMax = Max(centres);
  result.focalMedian = Median(focals);
  result.focalMax = Max(focals);
  result.distortionMedian = Median(distortions);
  return result;
}

std::vector<TruthCamera> ModelTruthCameras(const SfmWorkspace& workspace, const SfmModel& model) {
  std::vector<TruthCamera> cameras;
  for (int32_t image : model.cameraList) {
    // The image number indexes both the workspace's images and the model's cameras, so it is
    // checked against both lists; entries without an image have no name to match and are left out.
    if (image < 0 || image >= static_cast<int32_t>(workspace.images.size()) || !workspace.images[image]) continue;
    if (image >= static_cast<int32_t>(model.cameras.size())) continue;
    const ModelCamera& c = model.cameras[image];
    TruthCamera out;
    out.name = workspace.images[image]->name();
    std::copy(c.R, c.R + 9, out.R);
    std::copy(c.C, c.C + 3, out.C);
    out.focal = c.focal;
    // The model keeps k1 per squared pixel; d is per squared focal length.
    out.distortion = c.radial[0] * c.focal * c.focal;
    cameras.push_back(out);
  }
  return cameras;
}

}  // namespace marovane
