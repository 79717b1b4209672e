// VIP extraction: planes grouped by orientation, each group seen frontally
// (the photo for the planes facing the camera, a rectified image for the
// others), its features lifted onto the planes and checked against the
// depth grid by a vote of plane labels. New lists are built aside and put in
// place under the owner's mutex; rectification and detection run outside it.
#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/features/geometry/vector3.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/plane_detection.h"
#include "marovane/vip/plane_rectification.h"
#include "marovane/vip/row_threads.h"
#include "platform/random.h"

namespace marovane {

namespace {

// Photo pixel of X through P (which holds K); false when not finite.
bool ProjectThroughP(const ModelCamera& camera, const double* X, double* xy) {
  // xy is written even when the result is false. A true result says nothing about lying inside the
  // photo; callers test the bounds themselves.
  camera.Project(X, xy);
  return std::isfinite(xy[0]) && std::isfinite(xy[1]);
}

// Maps (a, b) through the row-major 3 x 3 matrix H. A zero w makes the quotients infinite or NaN,
// which the finite test turns into false, so callers need no check of w.
bool ApplyHomography(const double* H, double a, double b, double* out) {
  const double w = H[6] * a + H[7] * b + H[8];
  out[0] = (H[0] * a + H[1] * b + H[2]) / w;
  out[1] = (H[3] * a + H[4] * b + H[5]) / w;
  return std::isfinite(out[0]) && std::isfinite(out[1]);
}

// x of (minU, 0), x of (maxU, 0), y of (0, minV), y of (0, maxV) of plane
// k in the frame's coordinates; false when they are not all finite.
bool MapAxisPoints(const double* H, const Plane3D& plane, double* box) {
  // Only the extent's ends on the two axes are mapped, not its corners. That gives the true box
  // when the map is a scale and a shift, as between parallel planes with aligned axes: with a
  // scale of 1 / 0.9, maxU 0.45 becomes 0.5.
  double p[2];
  if (!ApplyHomography(H, plane.minU, 0, p)) return false;
  box[0] = p[0];
  if (!ApplyHomography(H, plane.maxU, 0, p)) return false;
  box[1] = p[0];
  if (!ApplyHomography(H, 0, plane.minV, p)) return false;
  box[2] = p[1];
  if (!ApplyHomography(H, 0, plane.maxV, p)) return false;
  box[3] = p[1];
  return true;
}

void Normalise(float* a) {
  const float n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  // A zero vector stays zero instead of becoming NaN.
  if (n > 0) {
    for (int k = 0; k < 3; ++k) a[k] /= n;
  }
}

// A VIP at X on plane k, its axis towards T.
VIPRecord MakeVIP(const float* X, const float* T, const Plane3D& plane, int k, const float* keypoint) {
  // T carries both direction and scale: its distance from X becomes the VIP's size and the unit
  // vector towards it the axis. If T equals X, size, axis and secondAxis are all zero.
  VIPRecord vip;
  float d[3] = {T[0] - X[0], T[1] - X[1], T[2] - X[2]};
  const float size = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  for (int c = 0; c < 3; ++c) {
    vip.position[c] = X[c];
    vip.axis[c] = size > 0 ? d[c] / size : 0;
    vip.normal[c] = static_cast<float>(plane.normal[c]);
  }
  // Normal x axis, in that order, which fixes the handedness of the VIP's frame.
  vip.secondAxis[0] = vip.normal[1] * vip.axis[2] - vip.normal[2] * vip.axis[1];
  vip.secondAxis[1] = vip.normal[2] * vip.axis[0] - vip.normal[0] * vip.axis[2];
  vip.secondAxis[2] = vip.normal[0] * vip.axis[1] - vip.normal[1] * vip.axis[0];
  Normalise(vip.secondAxis);
  vip.size = size;
  // The keypoint stays in the pixels of the image it was found in: the photo for group 0, the
  // rectified group image for the others.
  std::copy(keypoint, keypoint + 5, vip.keypoint);
  vip.plane = k;
  return vip;
}

// Placeholder that keeps groupFrames as long as the number of groups. SplitPlaneGroups overwrites
// it when it reaches a group that has a plane; group 0 keeps it when no plane faces the camera.
Plane3D ZeroFrame() {
  Plane3D frame;
  frame.colour[0] = frame.colour[1] = frame.colour[2] = 0;
  return frame;
}

// Plane detection draws random samples. Each image's detection starts from
// the run's seed (MAROVANE_SEED when set), as a task does, so an image gets
// the same planes and VIPs whatever was drawn before on this thread; the
// caller's sequence then goes on where it stood.
class RunSeededDraws {
 public:
  RunSeededDraws() : saved_(platform::Rand15State()) { platform::SeedRand15(RunSeed); }
  ~RunSeededDraws() { platform::SeedRand15(saved_); }
  // A copy would put the saved state back a second time when destroyed, rewinding the caller's
  // sequence.
  RunSeededDraws(const RunSeededDraws&) = delete;
  RunSeededDraws& operator=(const RunSeededDraws&) = delete;

 private:
  uint32_t saved_;
};

// The descriptor rows of a feature set, or null when they do not cover it.
const ByteMatrix* UsableDescriptors(const ByteMatrix* descriptors, int count) {
  // Callers copy exactly 128 bytes from row f for each f below count, so the width must match
  // exactly, while spare rows do no harm.
  if (!descriptors || descriptors->width != 128 || descriptors->height < count) return nullptr;
  return descriptors;
}

}  // namespace

// Sorts the planes by normal alone: 0 for those facing the camera, 1 and up for sets of parallel
// planes, -1 for planes left out. SplitPlaneGroups later divides the sets by position. Returns the
// number of planes, including those left out.
int Image3D::GroupPlanes() {
  const double* y = camera.R + 3;
  const double* z = camera.R + 6;
  const int n = static_cast<int>(planes.size());
  // While grouping, 0 means undecided, 1 frontal and 2 upwards the other groups; the last loop
  // shifts the positive numbers down by one.
  std::vector<int32_t> group(n, 0);
  int32_t frontal = 0;
  for (int k = 0; k < n; ++k) {
    const Plane3D& p = planes[k];
    // Cosines of the angles between the normal and the camera's viewing and vertical axes. The
    // absolute value makes the sign of the normal irrelevant. 0.99 allows about 8 degrees.
    const double h = std::fabs(Dot3(p.normal, z)), vertical = std::fabs(Dot3(p.normal, y));
    if (p.support < 100) {
      group[k] = -1;
    } else if (h >= 0.99) {
      group[k] = 1;
      frontal = 1;
    } else if (h < 0.5 && vertical > 0.35 && vertical < 0.985) {
      group[k] = -1;  // steeply slanted, neither a wall nor a floor
    }
  }
  // The count starts at 1 because group 0 is reserved for the frontal planes even when there are
  // none; hasFrontalGroup tells the two cases apart.
  int32_t count = 1, next = 2;
  for (int k = 0; k < n; ++k) {
    if (group[k] != 0) continue;
    group[k] = next;
    for (int i = k + 1; i < n; ++i) {
      // Members are compared with the group's first plane only, so a chain of slightly turned
      // planes cannot drift away from it.
      if (group[i] == 0 && std::fabs(Dot3(planes[i].normal, planes[k].normal)) > 0.99) group[i] = next;
    }
    ++next;
    ++count;
  }
  for (int32_t& g : group) {
    if (g > 0) --g;
  }
  ScopedGLMutex lock(glContext);
  planeGroup.swap(group);
  hasFrontalGroup = frontal;
  groupCount = count;
  return n;
}

// Gives each group one frame, a plane whose extent covers its members and from which the group's
// image is rectified. Planes lying apart from the frame move to a new group at the end. As count
// grows, the loop reaches that group too and may split it again; it ends because the first plane
// of a group always stays.
void Image3D::SplitPlaneGroups() {
  std::vector<int32_t> group = planeGroup;
  group.resize(planes.size(), -1);
  int32_t count = groupCount;
  std::vector<Plane3D> frames(count, ZeroFrame());
  for (int32_t g = 0; g < count; ++g) {
    const auto first = std::find(group.begin(), group.end(), g);
    if (first == group.end()) continue;
    const size_t j = static_cast<size_t>(first - group.begin());
    // The first member supplies origin, axes and normal; the others only widen the extent.
    Plane3D frame = planes[j];
    bool moved = false;
    std::vector<size_t> lone;
    for (size_t k = j + 1; k < planes.size(); ++k) {
      if (group[k] != g) continue;
      double H[9], box[4];
      // The mapping runs along rays from the camera centre, so planes at different depths overlap
      // here when they overlap as seen from the camera.
      if (!PlaneToPlaneHomography(planes[k], frame, camera.C, H) || !MapAxisPoints(H, planes[k], box)) {
        lone.push_back(k);
        continue;
      }
      // Tested against the frame as grown so far, so the order of the planes matters. With a frame
      // of [0, 1] in u, a box [3, 4] is moved out; a later [1, 3.5] touches the frame, joins and
      // widens it, but the first plane is not taken back.
      if (box[0] > frame.maxU || box[1] < frame.minU || box[2] > frame.maxV || box[3] < frame.minV) {
        // All planes moved out of g share this one number, which is not counted until the loop
        // over the members ends.
        group[k] = count;
        moved = true;
        continue;
      }
      frame.minU = std::min(frame.minU, box[0]);
      frame.maxU = std::max(frame.maxU, box[1]);
      frame.minV = std::min(frame.minV, box[2]);
      frame.maxV = std::max(frame.maxV, box[3]);
    }
    frames[g] = frame;
    // Must come before the lone planes are numbered, or the first of them would share the moved
    // planes' group.
    if (moved) {
      ++count;
      frames.push_back(ZeroFrame());
    }
    // A plane the frame cannot be mapped to stands alone.
    for (size_t k : lone) {
      group[k] = count++;
      frames.push_back(ZeroFrame());
    }
  }
  // Numbers, frames and count change together, so a reader holding the mutex sees a matching set.
  ScopedGLMutex lock(glContext);
  planeGroup.swap(group);
  groupFrames.swap(frames);
  groupCount = count;
}

// Writes to each cell the index + 1 of the nearest plane that is closer than the threshold and
// whose extent holds the cell's point; 0 means none. A threshold of 0 stands for 1/150 of the
// depth range, so depths from 5 to 8 give 0.02. Labels name planes, not groups, so they stay valid
// when SplitPlaneGroups renumbers the groups afterwards.
void Image3D::LabelPixelsByPlane(float threshold) {
  if (depthGrid.Empty() || pointGrid.height != depthGrid.height || pointGrid.width != 3 * depthGrid.width) return;
  const float x = threshold == 0 ? (maxDepth - minDepth) * 0.0066666668f : threshold;
  const int rows = depthGrid.height, cols = depthGrid.width;
  IntMatrix labels, mask;
  if (!labels.AllocateFilled(cols, rows, 0) || !mask.AllocateFilled(cols, rows, 0)) return;
  const bool hadMask = maskGrid.width == cols && maskGrid.height == rows;
  // Each call writes only its own rows of the two new grids and reads the members, so the rows can
  // be shared out without a lock.
  ForRows(rows, cols, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      for (int j = 0; j < cols; ++j) {
        if (hadMask) mask[i][j] = maskGrid[i][j];
        // Written so that a NaN depth is skipped along with zero and negative ones.
        if (!(depthGrid[i][j] > 0)) continue;
        const float* point = pointGrid[i] + 3 * j;
        double best = 1000.0;
        int label = 0;
        for (size_t k = 0; k < planes.size(); ++k) {
          if (k < planeGroup.size() && planeGroup[k] < 0) continue;
          const Plane3D& plane = planes[k];
          const double p[3] = {point[0] - plane.origin[0], point[1] - plane.origin[1], point[2] - plane.origin[2]};
          const double d = std::fabs(Dot3(p, plane.normal));
          // The strict comparison with best gives a tie to the plane with the lower index.
          if (d < x && std::fabs(Dot3(p, plane.u)) <= plane.maxU && std::fabs(Dot3(p, plane.v)) <= plane.maxV &&
              d < best) {
            best = d;
            label = static_cast<int>(k) + 1;
          }
        }
        labels[i][j] = label;
        // A labelled cell enters the mask, but a nonzero mask value from before is kept.
        if (label && mask[i][j] == 0) mask[i][j] = 1;
      }
    }
  });
  ScopedGLMutex lock(glContext);
  std::swap(labelGrid, labels);
  std::swap(maskGrid, mask);
}

// Samples the labels around cell (c, r) and returns the winning label (plane index + 1), or 0 when
// the vote fails or cannot be held. The histogram is the caller's so that its storage is reused
// from feature to feature.
int Image3D::VotePlaneLabel(int c, int r, double radius, std::vector<int>& histogram) const {
  const int rows = depthGrid.height, cols = depthGrid.width;
  const int s = std::max(static_cast<int>(radius), 1);
  // The margin is two steps on each side: in a grid 20 cells wide, a step of 1 allows columns 2 to
  // 17. It is tested before t may shrink to 1, so the smallest features need it as well.
  int t = 2 * s;
  if (c < t || r < t || c > cols - t - 1 || r > rows - t - 1) return 0;
  if (labelGrid.width != cols || labelGrid.height != rows) return 0;
  const float depth = depthGrid[r][c];
  if (depth == 0 || !(depth < maxDepth)) return 0;  // the deepest cells never vote
  const int planeCount = static_cast<int>(planes.size());
  histogram.assign(planeCount + 1, 0);
  if (radius < 0.5) t = 1;
  // The row loop stops short of r + t while the column loop includes c + t. With t = 2s that is 4
  // x 5 = 20 cells whatever the step; with t = 1 it is 2 x 3 = 6.
  for (int i = r - t; i < r + t; i += s) {
    for (int j = c - t; j <= c + t; j += s) {
      const int label = labelGrid[i][j];
      if (label > 0 && label <= planeCount) ++histogram[label];
    }
  }
  int winner = 0, best = 0;
  for (int label = 1; label <= planeCount; ++label) {
    if (histogram[label] > best) {
      best = histogram[label];
      winner = label;
    }
  }
  if (winner == 0) return 0;
  // A clear majority is required: 16 of the 20 cells, or all 6 for a radius below half a cell. An
  // equal count goes to the lower label.
  return histogram[winner] >= (t == 1 ? 6 : 16) ? winner : 0;
}

// Back-projects the pixel onto each plane of the group and, among those whose extent contains the
// point, returns the index of the one with the smallest depth along the viewing axis, or -1. It
// stands in for the label vote when there is no depth grid.
int Image3D::FindPlaneAtPixel(double x, double y, int group) const {
  const double xy[2] = {x, y};
  const double* z = camera.R + 6;
  float bestDepth = 3.4028235e38f;
  int best = -1;
  for (size_t k = 0; k < planes.size(); ++k) {
    if (k >= planeGroup.size() || planeGroup[k] != group) continue;
    const Plane3D& p = planes[k];
    const double plane[4] = {p.normal[0], p.normal[1], p.normal[2], -Dot3(p.normal, p.origin)};
    float X[3];
    camera.BackProjectToPlane(plane, xy, X);
    if (!p.Contains(X, 0)) continue;
    const double d[3] = {X[0] - camera.C[0], X[1] - camera.C[1], X[2] - camera.C[2]};
    const float depth = static_cast<float>(Dot3(d, z));
    if (depth < bestDepth) {
      bestDepth = depth;
      best = static_cast<int>(k);
    }
  }
  return best;
}

// Lifts the photo's own features onto the planes of group 0. The results are appended, so
// ClearVIPs has to run before a new extraction.
void Image3D::ComputeFrontalVIPs() {
  std::vector<VIPRecord> found;
  std::vector<uint8_t> bytes;
  const ByteMatrix* rows = count > 0 && locations && locations->width >= 5 ? UsableDescriptors(GetDescriptors(0), count)
                                                                            : nullptr;
  std::vector<int> histogram;
  for (int f = 0; rows && f < count; ++f) {
    const float* key = (*locations)[f];
    const double x = key[0], y = key[1], sigma = key[3], theta = key[4];
    int k;
    if (planeGuided) {
      k = FindPlaneAtPixel(x, y, 0);
      if (k < 0) continue;
    } else {
      if (gridStep < 1) continue;
      // The vote works in grid cells, hence the division by gridStep. A failed vote returns 0,
      // which becomes -1 and is rejected below, as is a winner outside group 0.
      k = VotePlaneLabel(static_cast<int>(std::floor(x / gridStep)), static_cast<int>(std::floor(y / gridStep)),
                         sigma / gridStep, histogram) - 1;
      if (k < 0 || k >= static_cast<int>(planeGroup.size()) || planeGroup[k] != 0) continue;
    }
    const Plane3D& p = planes[k];
    const double plane[4] = {p.normal[0], p.normal[1], p.normal[2], p.offsetN};
    // The second point lies sigma pixels away along the keypoint's orientation, so the VIP's size
    // is the feature's scale on the plane: 8 pixels at depth 5 with a focal length of 400 give
    // 0.1.
    const double a[2] = {x, y}, b[2] = {x + sigma * std::cos(theta), y + sigma * std::sin(theta)};
    float X[3], T[3];
    camera.BackProjectToPlane(plane, a, X);
    camera.BackProjectToPlane(plane, b, T);
    found.push_back(MakeVIP(X, T, p, k, key));
    bytes.insert(bytes.end(), (*rows)[f], (*rows)[f] + 128);
  }
  LogPrintf("#vip:\t%d\r\n", static_cast<int>(found.size()));
  ScopedGLMutex lock(glContext);
  vips.insert(vips.end(), found.begin(), found.end());
  descriptors.insert(descriptors.end(), bytes.begin(), bytes.end());
}

namespace {

struct PlaneRecord {
  int plane;
  double box[4];  // minU', maxU', minV', maxV' in frame coordinates
  double H[9];    // frame coordinates to the plane's
  // Distance of the camera centre from the plane along its normal; nearer planes are tried first.
  double distance;
};

}  // namespace

// Lifts the features of group g's rectified image, at s pixels per unit of the frame, onto the
// group's planes and appends the VIPs. The image is handed to the group first, so it is kept even
// when nothing can be extracted from it.
void Image3D::ComputeGroupVIPs(int g, BasicImage* image, double s) {
  SetGroupImage(static_cast<size_t>(g), image);
  if (!image || image->count <= 0 || !image->locations || image->locations->width < 5 || g < 0 ||
      g >= static_cast<int>(groupFrames.size()) || !(s > 0)) {
    return;
  }
  const ByteMatrix* rows = UsableDescriptors(image->descriptors.get(), image->count);
  if (!rows) return;
  const Plane3D& frame = groupFrames[g];
  std::vector<PlaneRecord> records;
  for (size_t k = 0; k < planes.size() && k < planeGroup.size(); ++k) {
    if (planeGroup[k] != g) continue;
    PlaneRecord record;
    double back[9];
    record.plane = static_cast<int>(k);
    // A plane the frame cannot be mapped onto takes no features.
    if (!PlaneToPlaneHomography(frame, planes[k], camera.C, record.H) ||
        !PlaneToPlaneHomography(planes[k], frame, camera.C, back) || !MapAxisPoints(back, planes[k], record.box)) {
      continue;
    }
    const double d[3] = {camera.C[0] - planes[k].origin[0], camera.C[1] - planes[k].origin[1],
                         camera.C[2] - planes[k].origin[2]};
    record.distance = std::fabs(Dot3(d, planes[k].normal));
    records.push_back(record);
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const PlaneRecord& a, const PlaneRecord& b) { return a.distance < b.distance; });
  std::vector<VIPRecord> found;
  std::vector<uint8_t> bytes;
  std::vector<int> histogram;
  const int width = PhotoINFO::width, height = PhotoINFO::height;
  for (int f = 0; f < image->count; ++f) {
    const float* key = (*image->locations)[f];
    // Pixel to frame coordinates. r is twice the feature's scale: 4 pixels at s = 40 give r = 0.2,
    // and the axis point b below lies half of that away.
    const double D = frame.minU + key[0] / s, E = frame.minV + key[1] / s, r = 2 * key[3] / s;
    const double theta = key[4];
    for (const PlaneRecord& record : records) {
      const double* box = record.box;
      // Leaving the box or failing a later test passes the feature on to the next farther plane;
      // being too close to the border of a box drops it altogether. With a nearer box ending at
      // 0.5 and r = 0.1, a feature at 0.45 is lost, while one at 0.25 whose vote fails there can
      // still go to the plane behind.
      if (!(D >= box[0] && D <= box[1] && E >= box[2] && E <= box[3])) continue;
      if (!(box[0] + r <= D && D <= box[1] - r && box[2] + r <= E && E <= box[3] - r)) break;
      double a[2], b[2];
      if (!ApplyHomography(record.H, D, E, a) ||
          !ApplyHomography(record.H, D + r / 2 * std::cos(theta), E + r / 2 * std::sin(theta), b)) {
        continue;
      }
      const Plane3D& p = planes[record.plane];
      float X[3], T[3];
      for (int c = 0; c < 3; ++c) {
        X[c] = static_cast<float>(p.origin[c] + a[0] * p.u[c] + a[1] * p.v[c]);
        T[c] = static_cast<float>(p.origin[c] + b[0] * p.u[c] + b[1] * p.v[c]);
      }
      const double Xd[3] = {X[0], X[1], X[2]}, Td[3] = {T[0], T[1], T[2]};
      double px[2], pt[2];
      if (!ProjectThroughP(camera, Xd, px) || !(px[0] >= 0 && px[0] < width && px[1] >= 0 && px[1] < height)) {
        continue;
      }
      // Plane-guided images have no label grid to vote with, so geometry alone decides.
      if (!planeGuided) {
        if (gridStep < 1 || !ProjectThroughP(camera, Td, pt)) continue;
        const int label = VotePlaneLabel(static_cast<int>(px[0] / gridStep), static_cast<int>(px[1] / gridStep),
                                         PointDistance2D(pt, px) / gridStep, histogram);
        // The cells around the projected point must be labelled with this very plane; another
        // plane of the same group does not count.
        if (label != record.plane + 1) continue;
      }
      found.push_back(MakeVIP(X, T, p, record.plane, key));
      bytes.insert(bytes.end(), (*rows)[f], (*rows)[f] + 128);
      break;
    }
  }
  LogPrintf("#vip:\t%d\r\n", static_cast<int>(found.size()));
  ScopedGLMutex lock(glContext);
  // Fewer than 10 VIPs discard the whole group: its planes get -1 and the VIPs found are not
  // appended. The planes themselves stay in the list, so plane indices held by other VIPs remain
  // valid.
  if (found.size() < 10) {
    LogPrintf("Two few features, plane removed. \r\n");
    for (int32_t& id : planeGroup) {
      if (id == g) id = -1;
    }
    return;
  }
  vips.insert(vips.end(), found.begin(), found.end());
  descriptors.insert(descriptors.end(), bytes.begin(), bytes.end());
}

// Largest first, with equal sizes in their former order: sizes 1, 3, 3, 2 give the order 1, 2, 3,
// 0. Sorting indices lets each 128-byte descriptor follow its VIP.
void Image3D::SortVIPsBySize() {
  std::vector<size_t> order(vips.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return vips[a].size > vips[b].size; });
  std::vector<VIPRecord> sorted(vips.size());
  // Descriptors are moved only when there is a full row for every VIP, since the copy below reads
  // a row for each.
  const bool withBytes = descriptors.size() >= 128 * vips.size();
  std::vector<uint8_t> bytes(withBytes ? descriptors.size() : 0);
  for (size_t i = 0; i < order.size(); ++i) {
    sorted[i] = vips[order[i]];
    if (withBytes) std::copy_n(&descriptors[128 * order[i]], 128, &bytes[128 * i]);
  }
  ScopedGLMutex lock(glContext);
  vips.swap(sorted);
  if (withBytes) descriptors.swap(bytes);
}

void Image3D::ClearVIPs() {
  ScopedGLMutex lock(glContext);
  vips.clear();
  descriptors.clear();
  // The VIPs about to be found carry the detector's keypoints, whatever
  // convention a file read before held.
  keypointsVip2 = 0;
}

void Image3D::ExtractGroupVIPs() {
  if (hasFrontalGroup) {
    LogPrintf("Compute features on the frontal plane group\r\n");
    ComputeFrontalVIPs();
  }
  // Runs before the loop so that every group has a slot for its image; slot 0 exists even without
  // groups.
  ResizeGroupImages(static_cast<size_t>(std::max(groupCount, 1)));
  for (int g = 1; g < groupCount; ++g) {
    LogPrintf("Compute features on plane group %d\r\n", g);
    // Starts at 0 so that, if no resolution is set, ComputeGroupVIPs refuses the image instead of
    // dividing by it.
    double s = 0;
    // The last argument 1 asks for feature detection; RebuildGroupImages passes 0 and gets an
    // image without keypoints.
    BasicImage* image = RectifyPlane(groupFrames[g], &s, 1);
    ComputeGroupVIPs(g, image, s);
    // The rectified image keeps its keypoints for drawing, not its descriptors.
    if (image) {
      ScopedGLMutex lock(glContext);
      image->descriptors.reset();
    }
  }
}

// Used after a VIP file was read: the frames come from the file, and only the images are rendered
// again. Group 0 is skipped because its image is the photo.
void Image3D::RebuildGroupImages() {
  groupCount = static_cast<int32_t>(groupFrames.size());
  ResizeGroupImages(groupFrames.size());
  for (size_t g = 1; g < groupFrames.size(); ++g) {
    double s = 0;
    SetGroupImage(g, RectifyPlane(groupFrames[g], &s, 0));
  }
  // Keypoints already in today's convention pass through unchanged.
  FlipKeypointConvention(1);
  geometryChanged = 1;
}

// Mode 0 reuses the VIP file when it can be read, mode -1 keeps the present planes, and other
// modes detect them afresh; a failed read in mode 0 also leads to detection. An image with planes
// but no depth grid takes the plane-guided path whatever the mode, and that path saves no file.
void Image3D::ComputeVIPs(int mode) {
  if (!depthGrid.Empty() || planes.empty()) {
    if (mode != 0 || !LoadVIPFile()) {
      float t = (maxDepth - minDepth) * 0.0066666668f;
      if (mode != -1) {
        std::vector<Plane3D> found;
        double threshold = t;
        {
          RunSeededDraws seeded;
          // The threshold is passed by address and read back, so the labelling below uses the
          // value detection left in it.
          DetectPlanes({this}, found, &threshold);
        }
        t = static_cast<float>(threshold);
        // Held only to the end of this block; ClearVIPs takes the same mutex next.
        ScopedGLMutex lock(glContext);
        planes.swap(found);
      }
      ClearVIPs();
      if (!planes.empty()) {
        // The order matters: labelling skips the planes GroupPlanes left out, and extraction needs
        // both the labels and the frames made by the split.
        GroupPlanes();
        LabelPixelsByPlane(3 * t);
        SplitPlaneGroups();
        geometryChanged = 1;
        ExtractGroupVIPs();
      } else {
        ResizeGroupImages(1);
      }
      SaveVIPFile(true);
    } else {
      LabelPixelsByPlane(0);
      RebuildGroupImages();
      LogPrintf("vip computation skipped\r\n");
    }
  } else {
    // Set before extraction, which otherwise would ask for a vote on labels that do not exist
    // without depth.
    planeGuided = 1;
    ComputePlaneGuidedVIPs();
  }
  if (fullTexture) FreePixels();
  LogPrintf("#VIPs in piece:\t%d\r\n", static_cast<int>(vips.size()));
}

// Cuts each plane's extent down to the part the photo can see, drops planes with nothing left,
// then groups and extracts without labels.
void Image3D::ComputePlaneGuidedVIPs() {
  LogPrintf("Compute Plane-Guided VIPs\r\n");
  const double W = PhotoINFO::width, H = PhotoINFO::height;
  const double* z = camera.R + 6;
  std::vector<Plane3D> kept = planes;
  int removed = 0;
  // Runs backwards so that erasing plane k leaves the indices still to be visited unchanged.
  for (int k = static_cast<int>(kept.size()) - 1; k >= 0; --k) {
    Plane3D& p = kept[k];
    // Starts as an inverted box: if no point is taken, the clipped extent is empty and the plane
    // is removed.
    double lo[2] = {3.4028235e38, 3.4028235e38}, hi[2] = {-3.4028235e38, -3.4028235e38};
    auto take = [&](double a, double b) {
      lo[0] = std::min(lo[0], a);
      hi[0] = std::max(hi[0], a);
      lo[1] = std::min(lo[1], b);
      hi[1] = std::max(hi[1], b);
    };
    const double plane[4] = {p.normal[0], p.normal[1], p.normal[2], -Dot3(p.normal, p.origin)};
    const double corners[4][2] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
    for (const auto& corner : corners) {
      float X[3];
      camera.BackProjectToPlane(plane, corner, X);
      const double d[3] = {X[0] - camera.C[0], X[1] - camera.C[1], X[2] - camera.C[2]};
      // A corner whose ray meets the plane behind the camera says nothing about the visible part;
      // the negated test drops NaN too.
      if (!(Dot3(d, z) >= 0)) continue;
      double uv[2];
      p.ToPlaneCoords(X, uv);
      take(uv[0], uv[1]);
    }
    // The plane's own corners seen in the photo count as well. On a floor running to the horizon,
    // the upper photo corners miss it, and its far end is bounded by these points.
    const double extent[4][2] = {{p.minU, p.minV}, {p.maxU, p.minV}, {p.maxU, p.maxV}, {p.minU, p.maxV}};
    for (const auto& e : extent) {
      double X[3], xy[2];
      for (int c = 0; c < 3; ++c) X[c] = p.origin[c] + e[0] * p.u[c] + e[1] * p.v[c];
      if (ProjectThroughP(camera, X, xy) && xy[0] >= 0 && xy[0] <= W && xy[1] >= 0 && xy[1] <= H) take(e[0], e[1]);
    }
    p.minU = std::max(p.minU, lo[0]);
    p.maxU = std::min(p.maxU, hi[0]);
    p.minV = std::max(p.minV, lo[1]);
    p.maxV = std::min(p.maxV, hi[1]);
    // Negated so that an extent with a NaN bound is removed like an empty one.
    if (!(p.minU < p.maxU && p.minV < p.maxV)) {
      kept.erase(kept.begin() + k);
      ++removed;
      continue;
    }
    p.CentreExtent();
    p.UpdateOffsets();
  }
  if (removed) LogPrintf("# plane removed:\t%d\r\n", removed);
  {
    ScopedGLMutex lock(glContext);
    planes.swap(kept);
  }
  if (planes.empty()) return;
  GroupPlanes();
  SplitPlaneGroups();
  geometryChanged = 1;
  ClearVIPs();
  ExtractGroupVIPs();
}

}  // namespace marovane
