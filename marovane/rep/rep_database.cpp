/*
 * Gathers the stored features of the building photographs and ranks the photographs by their
 * closest feature to a query. Load gives each view of a good building an entry in image_names; the
 * three feature_ arrays run in step with features, and feature_images indexes image_names. Search
 * reads these arrays and replaces the previous results.
 */
#include "marovane/rep/rep_database.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_settings.h"

namespace marovane {
namespace {

constexpr int kBuildings = 201;
constexpr int kViews = 5;
// Buildings the database leaves out.
constexpr int kLeftOut[] = {6,   9,   11,  14,  15,  20,  21,  26,  30,  35,  37,  40,  44,  45,  51,  54,
                            56,  57,  58,  59,  60,  61,  62,  64,  67,  71,  72,  75,  90,  91,  94,  95,
                            98,  99,  102, 105, 108, 109, 112, 113, 114, 118, 121, 124, 128, 136, 138, 139,
                            140, 145, 156, 161, 166, 180, 185, 188, 191, 195, 196, 198, 200};

}  // namespace

bool IsGoodScene(int building) {
  // The binary search needs kLeftOut in ascending order.
  return building >= 1 && building <= kBuildings && !std::binary_search(std::begin(kLeftOut), std::end(kLeftOut), building);
}

void REPDatabase::Load(const std::string& folder, const RepetitionSettings* s) {
  settings = s;
  features.reserve(10100);
  int good = 0;
  for (int o = 1; o <= kBuildings; ++o) {
    if (!IsGoodScene(o)) continue;
    for (int v = 1; v <= kViews; ++v) {
      char name[64];
      std::snprintf(name, sizeof name, "object%04d.view%02d", o, v);
      const std::string base = folder + name;
      const int image = static_cast<int>(image_names.size());
      image_names.push_back(base + ".jpg");
      const size_t before = features.size();
      // A missing or unusable file appends no features, so skipping it keeps the arrays in step;
      // its photograph stays listed but can't be a result.
      if (!s || ReadRectFile(s->MakeRectFileName(base), features) <= 0) continue;
      for (size_t t = before; t < features.size(); ++t) {
        // Numbers restart at 0 for each photograph, while objects are stored zero-based: building
        // 12 becomes 11.
        feature_numbers.push_back(static_cast<int>(t - before));
        feature_objects.push_back(o - 1);
        feature_images.push_back(image);
      }
    }
    ++good;
  }
  LogPrintf("%d good scenes loaded, %d features\r\n", good, static_cast<int>(features.size()));
}

void REPDatabase::Search(const std::string& query_name, const REPFeature& query, int k) {
  std::vector<double> best(image_names.size(), kRejectedDistance);
  std::vector<int> best_feature(image_names.size(), 0);
  for (size_t t = 0; t < features.size(); ++t) {
    const int image = feature_images[t];
    // The match is exact, so query_name must carry the same folder prefix and ".jpg" ending that
    // Load gave the name.
    if (image_names[image] == query_name) continue;
    const double d = settings ? REPDistance(query, features[t], *settings) : REPDistance(query, features[t], false, false, false);
    // Rejected features return the starting value of best, so the strict comparison passes them
    // over; on a tie the earlier feature stays.
    if (d < best[image]) {
      best[image] = d;
      best_feature[image] = feature_numbers[t];
    }
  }
  result_names.clear();
  result_features.clear();
  result_distances.clear();
  for (int n = 0; n < k && !best.empty(); ++n) {
    const size_t i = static_cast<size_t>(std::min_element(best.begin(), best.end()) - best.begin());
    if (best[i] == kRejectedDistance) break;
    result_names.push_back(image_names[i]);
    result_features.push_back(best_feature[i]);
    result_distances.push_back(best[i]);
    // Overwriting the winner lets the next round find the runner-up; once just rejected entries
    // remain the loop ends, possibly with fewer than k results.
    best[i] = kRejectedDistance;
  }
}

}  // namespace marovane
