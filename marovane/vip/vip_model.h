// One model of the aligner: an ordered list of depth-carrying images (owned)
// filled from a VRML scene, a depth-sequence configuration (.3dm), one depth
// image or all depth images of its folder, then re-centred; and the pose of
// an ordinary photograph against it. Loaders run on the task thread; the
// image list changes under the owner window's mutex. Relative names met while
// loading resolve against the folder of the file the user opened.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

namespace marovane {

class BasicImage;
class GLContext;
class Image3D;
struct PhotoCorrespondences;

class VIPModel {
 public:
  VIPModel() = default;
  ~VIPModel();
  VIPModel(const VIPModel&) = delete;
  VIPModel& operator=(const VIPModel&) = delete;

  // By the extension after the last '.': wrl, 3dm, ppm or jpg; anything
  // else loads nothing. False, with the model loaded before kept, when
  // nothing loaded. Logs the VIP total in every case.
  bool Load(const char* path);
  void LoadSequence(const char* path);
  void LoadVRMLScene(const char* path, bool topLevel);
  void LoadDepthImage(const char* path);
  void AddDepthImage(const char* path);
  void ExpandInPath();
  void Clear();
  void Recentre(bool moveCameras);
  // mode 0 reuses .vip files, 1 computes the VIPs, -1 re-detects them on the planes.
  void ComputeVIPs(int mode);
  void ComputeCameras();
  void BuildGrids();
  int CountVIPs() const;
  // 0 x 0 while the model holds nothing or is hidden.
  void GetDisplaySize(int* width, int* height) const;
  void RandomizeColors();
  // near, far of the model along direction; untouched for an empty model.
  void DepthRange(const double* direction, float* range) const;
  float DistanceUnit() const;
  void ResetGLIds();
  // Appends image under the owner's lock.
  void Append(Image3D* image);

  // Photo pose (photo_pose.cpp). A new image of photo (the caller's) posed
  // against this model, with the first image's grouped planes; null when no
  // pose is found. K: row-major; pose: [R | t], model to camera, cached in
  // the photo's ".posx" file.
  Image3D* MakePhotoImage(BasicImage* photo);
  bool EstimatePhotoPose(BasicImage* photo, const double* K, double* pose);
  // Appends the photo's strict SIFT-to-VIP matches with every image that
  // takes part in matching.
  void MatchPhotoToVIPs(BasicImage* photo, PhotoCorrespondences& lists);

  float box[6] = {0, 0, 0, 0, 0, 0};  // x min, x max, y min, y max, z min, z max
  float reference_offset[3] = {0, 0, 0};
  float size = 0;
  float display_scale = 1.0f;
  std::atomic<int> hidden{0};
  bool show_depth = false;  // side by side with the depth map
  int current_image = 0;
  GLContext* window = nullptr;
  std::vector<Image3D*> images;  // owned

 private:
  // One VRML scene being read: the files open along the inline chain, the
  // files inlined so far, and whether a bound stopped the reading.
  struct VrmlSceneLoad {
    std::set<std::string> open;
    int files = 0;
    bool stopped = false;
  };
  std::string Resolve(const std::string& name) const;
  void LoadVRMLFile(const std::string& path, bool topLevel, VrmlSceneLoad& load);

  std::string base_folder_;  // of the file being loaded, with its separator
};

}  // namespace marovane
