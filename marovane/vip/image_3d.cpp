#include "marovane/vip/image_3d.h"

namespace marovane {

namespace {

void DeleteGroupImages(std::vector<BasicImage*>& images) {
  for (size_t i = 1; i < images.size(); ++i) delete images[i];
  images.clear();
}

}  // namespace

Image3D::~Image3D() { DeleteGroupImages(groupImages); }

void Image3D::Reset() {
  BasicImage::Reset();
  DeleteGroupImages(groupImages);
  groupImages.push_back(this);
  has_depth = false;
}

bool Image3D::LoadDepthModel(const char*, bool, bool) { return false; }

void Image3D::ResetGLIds() {}

void Image3D::ExportVIPsAsSift(BasicImage*) {}

}  // namespace marovane
