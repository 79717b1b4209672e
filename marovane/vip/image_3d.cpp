#include "marovane/vip/image_3d.h"

namespace marovane {

void Image3D::Reset() { has_depth = false; }

bool Image3D::LoadDepthModel(const char*, bool, bool) { return false; }

void Image3D::ResetGLIds() {}

void Image3D::ExportVIPsAsSift(BasicImage*) {}

}  // namespace marovane
