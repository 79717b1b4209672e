// Test support: a manager with its analyzer and a private folder for the
// photographs the tests write (PPM plus a feature file). Test code only.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "marovane/features/testing/temp_folder.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/testing/facade_fixtures.h"
#include "platform/random.h"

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
  // Opens the photo and estimates its vanishing points (seeded).
  bool EstimateVanishingPoints(const facade::Photo& photo, const std::string& name, uint32_t seed = 1,
                               int features = 64) {
    if (!Open(photo, name, features)) return false;
    FindDirections();
    platform::SeedRand15(seed);
    return analyzer.EstimateVanishingPoints();
  }
};

// A copy of a photograph in the folder with a feature file of made-up
// keypoints beside it (the analysis needs features, the vanishing points do
// not); the copy's path, or "" when it could not be made.
inline std::string CopyPhotoWithFeatures(const std::string& source, const std::string& folder) {
  const std::string name = std::filesystem::path(source).stem().string();
  const std::string copy = folder + std::filesystem::path(source).filename().string();
  std::error_code error;
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, error);
  BitmapRGBI probe;
  if (error || !probe.LoadJpeg(copy.c_str(), 24, nullptr)) return "";
  facade::Photo blank;
  blank.width = probe.width;
  blank.height = probe.height;
  blank.rgb.assign(static_cast<size_t>(probe.width) * probe.height * 3, 0);
  if (!facade::WritePhoto(blank, folder + name + "_features")) return "";
  std::filesystem::rename(folder + name + "_features.sift", folder + name + ".sift", error);
  return error ? "" : copy;
}

// A copy of a photograph in the folder, without features (opening it
// detects them); "" when it could not be made.
inline std::string CopyPhoto(const std::string& source, const std::string& folder) {
  const std::string copy = folder + std::filesystem::path(source).filename().string();
  std::error_code error;
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing, error);
  return error ? "" : copy;
}

// A flat grey photo of the size.
inline facade::Photo FlatPhoto(int width, int height, uint8_t value = 128) {
  facade::Photo p;
  p.width = width;
  p.height = height;
  p.rgb.assign(static_cast<size_t>(width) * height * 3, value);
  return p;
}

// A grey photo of seeded uniform noise: no two patches alike.
inline facade::Photo NoisePhoto(int width, int height, uint32_t seed) {
  facade::Photo p = FlatPhoto(width, height);
  platform::SeedRand15(seed);
  for (size_t i = 0; i < p.rgb.size(); i += 3) {
    const uint8_t v = static_cast<uint8_t>(platform::Rand15() % 256);
    p.rgb[i] = p.rgb[i + 1] = p.rgb[i + 2] = v;
  }
  return p;
}

}  // namespace marovane
