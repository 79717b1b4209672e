#include "marovane/rep/repetition_analyzer.h"

#include <utility>

namespace marovane {

void RepetitionAnalyzer::PrintDenseExcludedNotice() {}

void RepetitionAnalyzer::AnalyzeCameraParam(int) {}

void RepetitionAnalyzer::AnalyzeOrthoRepetition(bool) {}

void RepetitionAnalyzer::AnalyzeReflectiveSymmetry() {}

void RepetitionAnalyzer::ComputeREPDescriptors() {}

void RepetitionAnalyzer::AnalyzeRectangleEntropy(const int*) {}

void RepetitionAnalyzer::GetDisplaySize(int* width, int* height) const {
  *width = 0;
  *height = 0;
}

bool RepetitionAnalyzer::GetViewRotation(double*) const { return false; }

RepetitionManager::RepetitionManager(GLContext* owner) : window(owner), current_(new RepetitionAnalyzer) {
  current_->SetGLContext(window);
}

void RepetitionManager::AnalyzeCurrent(bool) {}

void RepetitionManager::MatchRepetitions() {}

void RepetitionManager::RunRepetitionExperiment(GLContext*) {}

void RepetitionManager::LoadDatabase() {}

std::vector<std::string> RepetitionManager::GetDatabaseImages() const { return {}; }

int RepetitionManager::SearchRepetitionPatch() { return 0; }

std::vector<int> RepetitionManager::GetSearchResults() const { return {}; }

void RepetitionManager::SetImage(BasicImage*) {}

void RepetitionManager::LoadCurrentRepetition() {}

void RepetitionManager::LoadDatabaseEntry(int) {}

void RepetitionManager::ExportMatchesToPair(ImagePair*, bool, bool) {}

void RepetitionManager::SwapAnalyzers() {
  if (previous_) std::swap(current_, previous_);
}

void RepetitionManager::NextAnalyzerInChain() {}

void RepetitionManager::SetDisplayType(int type) {
  if (current_) current_->display_type = type;
}

void RepetitionManager::PrintDescriptorDistance() {}

void RepetitionManager::ExecuteCommand(const char*) {}

}  // namespace marovane
