// The manager's REP database side: loading, the patch search and showing a
// result, and the distance printout of two selected REP features.
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/rep/rep_database.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/repetition_manager.h"

namespace marovane {
namespace {

constexpr const char* kDatabaseFolderKey = "param_rep_database_folder";
// The upper limit handed to the database search as its result count.
constexpr int kSearchResults = 4;
// The search and the distance printout do nothing unless the current analyzer has this display
// type; LoadDatabaseEntry switches to it.
constexpr int kREPDisplay = 9;

// The folder with its final separator; empty when unset.
std::string DatabaseFolder(const std::string& folder) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
  return folder + "/";
}

// Falls back to feature 0 when display_item is out of range, so the caller must make sure that
// rep_features is not empty.
const REPFeature& SelectedFeature(const RepetitionAnalyzer& a) {
  const int i = a.display_item;
  return a.rep_features[i >= 0 && i < static_cast<int>(a.rep_features.size()) ? i : 0];
}

}  // namespace

// Defined here, where rep_database.h is included, because deleting an incomplete type would not
// run its destructor.
void REPDatabaseDeleter::operator()(REPDatabase* database) const { delete database; }

void RepetitionManager::LoadDatabase() {
  // The old database goes first, so an unset folder leaves none and callers have to test the
  // pointer afterwards.
  database.reset();
  if (database_folder.empty()) {
    LogPrintf("WARNING: %s is not set in vi.var\r\n", kDatabaseFolderKey);
    return;
  }
  database.reset(new REPDatabase);
  database->Load(DatabaseFolder(database_folder), &settings);
}

std::vector<std::string> RepetitionManager::GetDatabaseImages() {
  // Loaded on first use. While the folder is unset, each call tries again and repeats the warning.
  if (!database) LoadDatabase();
  return database ? database->image_names : std::vector<std::string>();
}

std::vector<std::string> RepetitionManager::GetSearchResults() {
  if (!database) LoadDatabase();
  return database ? database->result_names : std::vector<std::string>();
}

int RepetitionManager::SearchRepetitionPatch() {
  if (!database) LoadDatabase();
  RepetitionAnalyzer& a = *current_analyzer;
  // Returns 0 without a message here; a search that finds nothing also returns 0 but logs it.
  if (a.display_type != kREPDisplay || a.rep_features.empty()) return 0;
  const int item = a.display_item;
  const int index = item >= 0 && item < static_cast<int>(a.rep_features.size()) ? item : 0;
  const std::string name = a.original_image->GetFullPath();
  LogPrintf("Search %s [%d]\r\n", name.c_str(), index);
  if (database) database->Search(name, a.rep_features[index], kSearchResults);
  if (database && !database->result_names.empty()) {
    // Calling the first entry the smallest relies on Search putting the nearest result first.
    LogPrintf("Smallest distance = %f\r\n", database->result_distances[0]);
    return 1;
  }
  LogPrintf("Nothing similar found in Database....\r\n");
  return 0;
}

void RepetitionManager::LoadDatabaseEntry(int index) {
  // Does not load the database on demand, since an index has a meaning only for the results of an
  // earlier search.
  if (!database || index < 0 || index >= static_cast<int>(database->result_names.size())) return;
  // Name and feature are copied out before the image changes, so the steps below do not depend on
  // the result lists.
  const std::string name = database->result_names[index];
  const int feature = database->result_features[index];
  // The result's photograph in its analyzer, with its cache and REP file.
  BasicImage photo(nullptr, false, true);
  photo.SetPath(name);
  SetImage(&photo);
  LoadCurrentRepetition();
  SetDisplayType(kREPDisplay);
  // Set last, on the analyzer that is current after SetImage.
  current_analyzer->display_item = feature;
}

void RepetitionManager::PrintDescriptorDistance() {
  if (!previous_analyzer) return;
  RepetitionAnalyzer& c = *current_analyzer;
  RepetitionAnalyzer& p = *previous_analyzer;
  // Both lists must hold a feature because SelectedFeature may read element 0; the display type
  // matters only for the current analyzer.
  if (c.display_type != kREPDisplay || c.rep_features.empty() || p.rep_features.empty()) return;
  const REPFeature& a = SelectedFeature(c);
  const REPFeature& b = SelectedFeature(p);
  a.PrintLevel(0);
  b.PrintLevel(0);
  const float d = static_cast<float>(REPDistance(a, b, settings));
  // The distance was narrowed to float, so this equality needs kRejectedDistance to be a value
  // that a float holds exactly.
  if (static_cast<double>(d) == kRejectedDistance) {
    LogPrintf("Features do not matches\r\n");
  } else {
    LogPrintf("Distance = %f\r\n", d);
  }
}

}  // namespace marovane
