#include "marovane/vip/model_aligner.h"

#include "marovane/vip/image_3d.h"
#include "marovane/vip/patch_match_list.h"

namespace marovane {

ModelAligner::ModelAligner(GLContext* window) {
  for (VIPModel& model : models) model.window = window;
}

void ModelAligner::GetStageTitle(std::string* text) const { text->clear(); }

void ModelAligner::BuildPatchMatchList(int) {}

void ModelAligner::MatchModels(int) {}

void ModelAligner::SaveMatches(const char*) {}

void ModelAligner::MatchFeatures3D(bool) {}

void ModelAligner::SortVIPsBySize() {}

int ModelAligner::MatchVIPs() { return 0; }

void ModelAligner::RematchGuided() {}

int ModelAligner::FitSimilarity(bool) { return 0; }

void ModelAligner::ComputeViewNormal() {}

void ModelAligner::EvaluateAlignment(const Similarity3D&) {}

void ModelAligner::ReportPlaneFit() {}

std::vector<std::pair<int, int>> ModelAligner::FindImagePairs() const { return {}; }

std::string ModelAligner::ResolveOutputPath(const char* name) const { return load_folder + name; }

void ModelAligner::ResetMatches() {}

void ModelAligner::WriteMatchInfo() {}

void ModelAligner::ResetGLObjects() {
  for (VIPModel& model : models) {
    for (Image3D* image : model.images) image->ResetGLIds();
  }
}

}  // namespace marovane
