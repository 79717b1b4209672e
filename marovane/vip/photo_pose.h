// Posing an ordinary photograph against a VIP model: SIFT-to-VIP
// correspondences, a pose from single correspondences (each VIP's size, frame
// and position with its feature's scale and orientation fix a whole camera),
// and the "<photo>.posx" cache of the pose. Stateless free functions; the
// members that use them are VIPModel's (photo_pose.cpp). Task thread.
#pragma once

#include <string>
#include <vector>

#include "marovane/vip/image_3d.h"

namespace marovane {

// One entry per SIFT-to-VIP match, the lists in step.
struct PhotoCorrespondences {
  std::vector<const VIPRecord*> vips;
  std::vector<const float*> features;  // the photo's location rows: x, y, colour, scale, orientation
  std::vector<double> points;          // photo x, y per match
  std::vector<double> positions;       // VIP x, y, z per match

  int size() const { return static_cast<int>(vips.size()); }
  void Add(const VIPRecord* vip, const float* feature);
};

// [R | t] (row-major 3x4, model to camera) of the single-correspondence
// hypothesis that reprojects the most correspondences within sqrt(8) pixels
// under K; returns that count (0 with no usable correspondence). Features of
// scale not above 0 give no depth and are left out.
int EstimatePoseFromSingleMatches(const std::vector<const VIPRecord*>& vips,
                                  const std::vector<const float*>& features, const double* K, double* pose);

// The pose file: 12 numbers separated by blanks, '.' decimals whatever the
// locale. ReadPoseFile: 1 read, 0 present but not 12 finite numbers, -1 absent.
std::string PoseFilePath(const BasicImage& photo);
int ReadPoseFile(const std::string& path, double* pose);
bool WritePoseFile(const std::string& path, const double* pose);

}  // namespace marovane
