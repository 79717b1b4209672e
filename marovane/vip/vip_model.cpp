#include "marovane/vip/vip_model.h"

namespace marovane {

void VIPModel::ComputeVIPs(int) {}

void VIPModel::ExpandInPath() {}

bool VIPModel::Load(const char*) { return false; }

void VIPModel::RandomizeColors() {}

void VIPModel::GetDisplaySize(int* width, int* height) const {
  *width = 0;
  *height = 0;
}

int PatchMatchList::HitTest(int, int, int, int) const { return -1; }

}  // namespace marovane
