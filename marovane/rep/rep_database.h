// The REP database: the REP features of the ZuBuD facade photographs, read
// from the ".rect" files beside them, and the search of one query feature
// against them. Owned by the RepetitionManager; used on the task thread.
#pragma once

#include <string>
#include <vector>

#include "marovane/rep/rep_feature.h"

namespace marovane {

struct RepetitionSettings;

class REPDatabase {
 public:
  // folder ends with its separator (or is empty: names relative to it).
  void Load(const std::string& folder, const RepetitionSettings* settings);
  // At most k photographs ranked by their single most similar feature,
  // never the photograph named query_name itself.
  void Search(const std::string& query_name, const REPFeature& query, int k);

  const RepetitionSettings* settings = nullptr;
  std::vector<std::string> image_names;
  std::vector<REPFeature> features;
  std::vector<int> feature_objects;
  std::vector<int> feature_images;
  std::vector<int> feature_numbers;
  std::vector<std::string> result_names;
  std::vector<int> result_features;
  std::vector<double> result_distances;
};

// True for the 140 buildings of 1 to 201 the database uses.
bool IsGoodScene(int building);

}  // namespace marovane
