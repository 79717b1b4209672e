// Test support: a manager with its analyzer and a private folder for the
// photographs the tests write (PPM plus a feature file). Test code only.
#pragma once

#include <string>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/facade_fixtures.h"

namespace marovane {

struct AnalyzerFixture {
  TempFolder folder{"mv_rep_"};
  RepetitionManager manager;
  RepetitionAnalyzer& analyzer = *manager.current();

  // Writes the photo as <name>.ppm with features and opens it.
  bool Open(const facade::Photo& photo, const std::string& name, int features = 64) {
    const std::string base = folder.path() + name;
    if (!facade::WritePhoto(photo, base, features)) return false;
    analyzer.SetImagePath((base + ".ppm").c_str());
    return analyzer.original_image->PhotoINFO::width == photo.width;
  }
  // Edges, edge points and dominant directions of the open photo.
  void FindDirections() {
    analyzer.DetectEdges();
    analyzer.CollectEdgePoints();
    analyzer.ClusterPhotoFeatures();
    analyzer.FindDominantOrientations();
  }
};

// A flat grey photo of the size.
inline facade::Photo FlatPhoto(int width, int height, uint8_t value = 128) {
  facade::Photo p;
  p.width = width;
  p.height = height;
  p.rgb.assign(static_cast<size_t>(width) * height * 3, value);
  return p;
}

}  // namespace marovane
