// A photograph with depth data and its viewpoint-invariant patches (VIPs).
// Inert in this build: the depth model, the planes and the VIPs come with
// the patch extraction; the viewer and the commands already hold and call
// it. Its drawing lives in the viewer (marovane/viewer/research_drawing.h).
#pragma once

#include <vector>

#include "marovane/features/detection/basic_image.h"

namespace marovane {

class Image3D : public BasicImage {
 public:
  using BasicImage::BasicImage;
  ~Image3D() override;
  Image3D(const Image3D&) = delete;
  Image3D& operator=(const Image3D&) = delete;

  // Clears the photograph and its depth, plane and VIP data; the group
  // images become the photograph alone.
  void Reset();
  // Loads the photograph with its depth model; false when it could not.
  bool LoadDepthModel(const char* path, bool vip_only, bool recentre);
  // Forgets the GL ids of the image and its sub-images (the context went).
  void ResetGLIds();
  void ExportVIPsAsSift(BasicImage* target);

  bool has_depth = false;
  // One image per plane group: entry 0 is this photograph, the rectified
  // ones after it are owned.
  std::vector<BasicImage*> groupImages;
  // Places text and drawing in the depth model's own frame.
  double model_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  double model_scale[3] = {1, 1, 1};
};

}  // namespace marovane
