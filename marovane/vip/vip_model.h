// One model of depth-carrying images with their VIPs, and the list of
// patch matches between two such models. Inert in this build (no images,
// no patches); their drawing and animations live in the viewer.
#pragma once

#include <vector>

namespace marovane {

class GLContext;

class Image3D;

class VIPModel {
 public:
  // mode 1 computes the VIPs, -1 re-detects them on the planes.
  void ComputeVIPs(int mode);
  void ExpandInPath();
  bool Load(const char* path);
  void RandomizeColors();
  // 0 x 0 while the model holds nothing.
  void GetDisplaySize(int* width, int* height) const;

  std::vector<Image3D*> images;  // not owned
  int current_image = 0;
  // The image the detection animation replays; -1 for all.
  int selected_image = -1;
  int patch_index = -1;
  bool show_depth = false;
  GLContext* window = nullptr;
};

class PatchMatchList {
 public:
  // The patch pair under a point of the grid laid out in width x height;
  // -1 for none.
  int HitTest(int width, int height, int x, int y) const;
  int count() const { return 0; }
};

}  // namespace marovane
