#include "marovane/vip/model_aligner.h"

#include "marovane/vip/image_3d.h"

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

void ModelAligner::MatchImageToModel(BasicImage*) {}

void ModelAligner::ResetMatches() {}

void ModelAligner::WriteMatchInfo() {}

void ModelAligner::ResetGLObjects() {
  for (VIPModel& model : models) {
    for (Image3D* image : model.images) image->ResetGLIds();
  }
}

}  // namespace marovane
