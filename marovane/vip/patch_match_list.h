// Matched VIP pairs prepared for drawing: per side, the plane-group image that
// holds the VIP, the image itself, the VIP and the image's camera. Rebuilt by
// the aligner under the window mutex; read by the renderer. Holds pointers
// into the images, never owns them.
#pragma once

#include <vector>

namespace marovane {

class BasicImage;
class Image3D;
struct ModelCamera;
struct VIPRecord;

class PatchMatchList {
 public:
  struct Side {
    std::vector<BasicImage*> group_images;
    std::vector<Image3D*> images;
    std::vector<const VIPRecord*> vips;
    std::vector<const ModelCamera*> cameras;
    // Five floats per GL texture id, filled once by the renderer.
    std::vector<float> texture_table;
  };

  void Clear();
  void Add(int side, BasicImage* groupImage, Image3D* image, const VIPRecord* vip,
           const ModelCamera* camera);
  int count() const { return static_cast<int>(sides[0].vips.size()); }

  // The patch pair under a point of the grid laid out in width x height;
  // -1 for none.
  int HitTest(int width, int height, int x, int y) const;
  // After the GL context was replaced: a new context reuses texture ids, so
  // the tables are built again before the next drawing.
  void ResetTextureTables();

  int prepare = 0;  // set when rebuilt; cleared once the texture tables are
  Side sides[2];    // A, B
};

}  // namespace marovane
