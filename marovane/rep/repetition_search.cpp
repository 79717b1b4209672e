// The manager's matching, export and REP database side.
#include <string>
#include <vector>

#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/repetition_manager.h"

namespace marovane {

void RepetitionManager::MatchRepetitions() {}

void RepetitionManager::LoadDatabase() {}

std::vector<std::string> RepetitionManager::GetDatabaseImages() const { return {}; }

int RepetitionManager::SearchRepetitionPatch() { return 0; }

std::vector<int> RepetitionManager::GetSearchResults() const { return {}; }

void RepetitionManager::LoadDatabaseEntry(int) {}

void RepetitionManager::ExportMatchesToPair(ImagePair*, bool, bool) {}

void RepetitionManager::PrintDescriptorDistance() {}


void RepetitionAnalyzer::ComputeREPDescriptors() {}

}  // namespace marovane
