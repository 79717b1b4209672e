// A photograph posed against a VIP model through SIFT-to-VIP matches.
#include "marovane/vip/photo_pose.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <memory>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/sfm/estimators/pose_solvers.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/sfm/scene/model_camera.h"
#include "marovane/vip/model_aligner.h"
#include "marovane/vip/vip_matching.h"
#include "marovane/vip/vip_model.h"

namespace marovane {

namespace {

constexpr int kPoseValues = 12;
// Squared pixels within which a correspondence reprojects onto its feature.
constexpr double kReprojectionLimit = 8;
// Ratio, in either direction, within which two depth estimates agree: around a depth of 10 the
// band runs from about 8.7 to 11.5.
constexpr double kDepthBand = 1.15;
constexpr float kP3PConfidence = 0.9999f;

// M = Rz(theta) F, F the VIP's frame (rows: axis, second axis, normal).
void HypothesisRotation(const VIPRecord& vip, double theta, double* M) {
  // Rz turns only the first two rows, so the third row of M is the VIP's normal whatever theta is:
  // each hypothesis sees its VIP face on.
  const double c = std::cos(theta), s = std::sin(theta);
  const double Rz[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  const float* F[3] = {vip.axis, vip.secondAxis, vip.normal};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) M[3 * r + k] = Rz[3 * r] * F[0][k] + Rz[3 * r + 1] * F[1][k] + Rz[3 * r + 2] * F[2][k];
  }
}

// The camera of correspondence h at depth z: [M | 0] back-projects the
// feature to X, and t = -M (p - X) puts the VIP there.
void HypothesisPose(const VIPRecord& vip, const float* feature, const double* K, double z, double* pose) {
  double M[9];
  HypothesisRotation(vip, feature[4], M);
  double Rt[12] = {};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) Rt[4 * r + k] = M[3 * r + k];
  }
  // The translation is still zero, so X below is a point on the feature's ray as seen from a
  // camera at the origin.
  ModelCamera camera;
  camera.SetFromKRt(K, Rt);
  const double xy[2] = {feature[0], feature[1]};
  float X[3];
  camera.BackProjectAtDepth(z, xy, X);
  // With this shift M p + t equals M X, so the VIP projects onto its own feature at depth z.
  const double d[3] = {vip.position[0] - X[0], vip.position[1] - X[1], vip.position[2] - X[2]};
  for (int r = 0; r < 3; ++r) Rt[4 * r + 3] = -(M[3 * r] * d[0] + M[3 * r + 1] * d[1] + M[3 * r + 2] * d[2]);
  std::copy(Rt, Rt + kPoseValues, pose);
}

}  // namespace

void PhotoCorrespondences::Add(const VIPRecord* vip, const float* feature) {
  // The two pointers are kept, not what they point to: the lists hold only while the photo's
  // locations and the image's vips stay where they are.
  vips.push_back(vip);
  features.push_back(feature);
  points.push_back(feature[0]);
  points.push_back(feature[1]);
  positions.insert(positions.end(), vip->position, vip->position + 3);
}

int EstimatePoseFromSingleMatches(const std::vector<const VIPRecord*>& vips,
                                  const std::vector<const float*>& features, const double* K, double* pose) {
  const double f = (K[0] + K[4]) / 2;
  const size_t n = std::min(vips.size(), features.size());
  // Depth of every usable correspondence from its sizes: the VIP spans
  // size in space and scale pixels in the photo.
  std::vector<size_t> usable;
  std::vector<double> depth(n, 0);
  for (size_t h = 0; h < n; ++h) {
    if (!(features[h][3] > 0)) continue;
    // For example f = 500, a size of 0.2 and a scale of 10 pixels give a depth of 500 * 0.2 / 10 =
    // 10.
    depth[h] = f * vips[h]->size / features[h][3];
    usable.push_back(h);
  }
  int best = -1;
  for (size_t h : usable) {
    // The sum starts with the hypothesis' own depth, so inBand is at least 1. Averaging over
    // agreeing depths evens out scale noise, while a depth far off stays out of the mean.
    double sum = depth[h];
    int inBand = 1;
    for (size_t j : usable) {
      if (j != h && depth[j] >= depth[h] / kDepthBand && depth[j] <= depth[h] * kDepthBand) {
        sum += depth[j];
        ++inBand;
      }
    }
    double Rt[12];
    HypothesisPose(*vips[h], features[h], K, sum / inBand, Rt);
    ModelCamera camera;
    camera.SetFromKRt(K, Rt);
    int count = 0;
    for (size_t j : usable) {
      const double xy[2] = {features[j][0], features[j][1]};
      const double X[3] = {vips[j]->position[0], vips[j]->position[1], vips[j]->position[2]};
      if (ProjectionErrorSquared(camera.P, xy, X) < kReprojectionLimit) ++count;
    }
    // A strict comparison keeps the first of equally good hypotheses. Starting from -1 lets the
    // first usable one fill pose even when it counts nothing.
    if (count > best) {
      best = count;
      std::copy(Rt, Rt + kPoseValues, pose);
    }
  }
  // Without a usable correspondence best is still -1 and pose is untouched; the caller gets 0.
  return std::max(best, 0);
}

std::string PoseFilePath(const BasicImage& photo) { return photo.path + ".posx"; }

int ReadPoseFile(const std::string& path, double* pose) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  in.imbue(std::locale::classic());
  // Read into a local array, so that a bad file leaves the caller's pose as it was.
  double values[kPoseValues];
  for (double& v : values) {
    if (!(in >> v) || !std::isfinite(v)) return 0;
  }
  std::string rest;
  // Only blanks may follow the twelfth number. A last value of "2,5" reads as 2 and leaves ",5"
  // here, so the file is refused.
  if (in >> rest) return 0;
  std::copy(values, values + kPoseValues, pose);
  return 1;
}

bool WritePoseFile(const std::string& path, const double* pose) {
  // Seventeen digits read back as the same double: the cache hands on the pose as computed.
  std::string out;
  for (int k = 0; k < kPoseValues; ++k) {
    AppendNumber(out, pose[k], 17);
    out += ' ';
  }
  ReplacingFile file(path);
  if (!file.Open() || !file.Write(out) || !file.Commit()) {
    LogPrintf("ERROR: unable to write the pose file %s\r\n", path.c_str());
    return false;
  }
  return true;
}

void VIPModel::MatchPhotoToVIPs(BasicImage* photo, PhotoCorrespondences& lists) {
  // Location rows need five values because the orientation is read from index 4.
  if (!photo || photo->count <= 0 || !photo->locations || photo->locations->width < 5) return;
  const ByteMatrix* descriptors = photo->GetDescriptors(-1);
  if (!descriptors || descriptors->Empty() || descriptors->width != 128) return;
  // The smallest count keeps a query index valid in both the descriptor and the location rows.
  const int queries = std::min({photo->count, descriptors->height, photo->locations->height});
  for (Image3D* image : images) {
    if (image->planeGuided == -1 || image->excluded != 0) continue;
    const int candidates = static_cast<int>(std::min(image->vips.size(), image->descriptors.size() / 128));
    DescriptorMatches matches;
    std::vector<float> angles;
    MatchDescriptorSets(descriptors->data, queries, image->descriptors.data(), candidates, matches, angles, true);
    // A match pairs a photo feature (first) with a VIP of this image (second). Each image is
    // matched separately, so one feature can enter the lists once per image.
    for (const std::pair<int, int>& m : matches) lists.Add(&image->vips[m.second], (*photo->locations)[m.first]);
  }
}

bool VIPModel::EstimatePhotoPose(BasicImage* photo, const double* K, double* pose) {
  if (!photo || photo->count <= 0) return false;
  const std::string path = PoseFilePath(*photo);
  const int cached = ReadPoseFile(path, pose);
  // A readable file settles the pose before K is looked at; another calibration has no effect
  // while that file is there.
  if (cached == 1) return true;
  if (cached == 0) LogPrintf("WARNING: %s holds no pose of 12 numbers; the pose is computed again\r\n", path.c_str());
  double Kinv[9];
  if (!InvertMatrix3x3(K, Kinv)) {
    LogPrintf("ERROR: the calibration of %s is singular; no pose\r\n", photo->GetFullPath().c_str());
    return false;
  }
  PhotoCorrespondences lists;
  MatchPhotoToVIPs(photo, lists);
  const int n = lists.size();
  std::vector<double> normalised(2 * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double x = lists.points[2 * i], y = lists.points[2 * i + 1];
    // Only the first two rows of Kinv are applied, with no division, which is right for a K whose
    // bottom row is 0 0 1.
    normalised[2 * i] = Kinv[0] * x + Kinv[1] * y + Kinv[2];
    normalised[2 * i + 1] = Kinv[3] * x + Kinv[4] * y + Kinv[5];
  }
  const double f = photo->focalLength;
  // The pixel limit in normalised units: 8 / 500^2 = 3.2e-5 for a focal length of 500.
  const double threshold = kReprojectionLimit / (f * f);
  int d = EstimatePoseFromSingleMatches(lists.vips, lists.features, K, pose);
  if (d > 0) {
    // The first number counts correspondences with a scale above 0, the second goes over all n.
    LogPrintf("Pose from single SIFT-VIP:  %d/%d\r\n", d,
              CountCameraInliers(normalised.data(), lists.positions.data(), n, pose, threshold, nullptr));
  }
  double p3p[12];
  std::vector<unsigned char> mask(static_cast<size_t>(n));
  const int r = RansacP3P(normalised.data(), lists.positions.data(), n, p3p, 1, threshold, mask.data(), kP3PConfidence);
  // P3P replaces the single-match pose only with a higher count; on a tie the single-match pose
  // stays.
  if (r > d) {
    std::copy(p3p, p3p + kPoseValues, pose);
    d = r;
  }
  if (d == 0) return false;
  // The result is not needed: if writing fails, the pose is still returned and is computed again
  // next time.
  WritePoseFile(path, pose);
  return true;
}

Image3D* VIPModel::MakePhotoImage(BasicImage* photo) {
  if (!photo || photo->count <= 0 || images.empty()) return nullptr;
  const Image3D& first = *images[0];
  double K[9], pose[12];
  first.GetTextureCalibration(*photo, K);
  // The pose comes before the image is opened, so a photo that cannot be posed costs no loading.
  if (!EstimatePhotoPose(photo, K, pose)) return nullptr;
  auto image = std::make_unique<Image3D>(window);
  image->OpenTexture(photo->GetFullPath().c_str());
  if (!image->IsPhotoLoaded()) {
    LogPrintf("ERROR: unable to open %s\r\n", photo->GetFullPath().c_str());
    return nullptr;
  }
  image->camera.initialFocal = photo->focalLength;
  image->camera.SetFromKRt(K, pose);
  std::copy(first.origin, first.origin + 3, image->origin);
  image->ReportGroundTruth();
  for (size_t k = 0; k < first.planes.size() && k < first.planeGroup.size(); ++k) {
    // Planes in no group, marked by a negative number, are left out.
    if (first.planeGroup[k] >= 0) image->planes.push_back(first.planes[k]);
  }
  image->modelLoaded = 1;
  // From here the caller owns the image; on the earlier returns unique_ptr frees it.
  return image.release();
}

void ModelAligner::MatchImageToModel(BasicImage* photo) {
  VIPModel& model = models[current_model == 1 ? 1 : 0];
  VIPModel& other = models[current_model == 1 ? 0 : 1];
  Image3D* image = model.MakePhotoImage(photo);
  // Leaving before anything is reset keeps the other model and its matches as they were when the
  // photo gives no image.
  if (!image) return;
  ResetMatches();
  other.Clear();
  other.Append(image);
  {
    // This lock covers only the two assignments and is released before ComputeVIPs; the box and
    // offset are copied under a second one.
    ScopedGLMutex lock(other.window);
    other.size = model.size;
    other.display_scale = model.display_scale;
  }
  image->ComputeVIPs(0);
  ScopedGLMutex lock(other.window);
  std::copy(model.box, model.box + 6, other.box);
  std::copy(model.reference_offset, model.reference_offset + 3, other.reference_offset);
}

}  // namespace marovane
