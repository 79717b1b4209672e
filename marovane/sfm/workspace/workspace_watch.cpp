// Guided matching of the pair shown in the viewer, and the folder watch that
// keeps loading, matching and reconstructing the images that appear in the
// workspace's current folder. Both run on the task thread.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/features/image/image_list.h"
#include "marovane/sfm/workspace/settled_files.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

// A path is returned once two scans in a row find it in the same state, and then never again. A
// photograph of 500 bytes in the first scan, 1000 in the second and 1000 in the third is returned
// by the third.
std::vector<std::string> SettledFiles::Scan(const std::vector<std::string>& paths) {
  std::map<std::string, FileState> now;
  std::vector<std::string> settled;
  for (const std::string& path : paths) {
    std::error_code error;
    FileState state;
    state.size = std::filesystem::file_size(path, error);
    // A file that can't be read now is left out of the new state, so it needs two more good scans
    // before it can settle.
    if (error) continue;
    state.time = std::filesystem::last_write_time(path, error);
    if (error) continue;
    auto before = previous_.find(path);
    // The insert must stay last: it runs only for an unchanged file, so a file still growing isn't
    // marked as handed out. It also stops a path listed twice from being returned twice.
    if (before != previous_.end() && before->second == state && handed_.insert(path).second) {
      settled.push_back(path);
    }
    now.emplace(path, state);
  }
  // Paths gone from the list are forgotten here but stay in handed_, so a file deleted and written
  // again under its old name isn't returned.
  previous_ = std::move(now);
  return settled;
}

// Prefers the geometry of a model that holds both images; without one the pair's own guided
// matching runs. The recount comes first because the test below reads imageModelCount.
void SfmWorkspace::GuidedMatchCurrentPair() {
  RecountImageModels();
  const int first = currentPair.first, second = currentPair.second;
  ImagePair* pair = GetPair(first, second);
  if (!pair) return;
  auto inModels = [this](int i) {
    return i >= 0 && i < static_cast<int>(imageModelCount.size()) && imageModelCount[i] > 0;
  };
  // Both images may be in models without sharing one, so each model is still asked. The first that
  // yields both F and S is used.
  if (inModels(first) && inModels(second)) {
    for (const auto& model : models) {
      float F[9];
      double S[9];
      if (!model->FundamentalFromCameras(first, second, F) || !model->SimilarityFromCommonPoints(first, second, S)) {
        continue;
      }
      LogPrintf("Using recovered camera locations\r\n");
      pair->geometry.focal1 = static_cast<float>(model->cameras[first].focal);
      pair->geometry.focal2 = static_cast<float>(model->cameras[second].focal);
      pair->GuidedMatchAndVerify(F, S, 0);
      return;
    }
  }
  pair->RunGuidedMatching();
}

void SfmWorkspace::WatchFolderForImages(int intervalMs) {
  auto folderText = [this] { return currentFolder.empty() ? std::string("./") : currentFolder; };
  std::string folder = currentFolder;
  LogPrintf("Current Path = %s\r\n", folderText().c_str());
  LogPrintf(
      "You can keep adding images to the current path, \r\nand they will be loaded automatically\r\n"
      "* use || button to quit the infinite loop\r\n* use command \"cd\" to change the current path\r\n"
      "* waiting for new images to come...\r\n");
  FeatureSettings& settings = GetFeatureSettings();
  const int asynchronous = settings.asynchronousWrite;
  // Off for as long as the loop runs; the caller's value is put back after it.
  settings.asynchronousWrite = 0;
  SettledFiles files;
  // Starting from zero makes the first pass also match and reconstruct images the workspace
  // already had.
  int seen = 0;
  while (!TaskAbortRequested) {
    if (currentFolder != folder) {
      folder = currentFolder;
      LogPrintf("Path changed to %s\r\n", folderText().c_str());
    }
    std::vector<std::string> list;
    ScanFolderImages(folder.empty() ? std::string(".") : folder, DefaultImageExtension, list, StartupDirectory);
    // A file still being copied is left for a later scan; one added is not
    // handed to AddImages again.
    const std::vector<std::string> settled = files.Scan(list);
    if (!settled.empty()) {
      ++LogQuietCount;
      AddImages(settled, 0);
      --LogQuietCount;
    }
    const int count = CountImages();
    if (count > seen) {
      // Reconstruction is skipped when matching returns nothing new.
      if (ComputeMissingMatches(nullptr) > 0) ComputeRemainingPhotos();
      LogPrintf("* use || button to quit the infinite loop\r\n");
      LogPrintf("* use command \"cd\" to change current path\r\n");
      LogPrintf("* waiting for new images to come...\r\n");
      seen = count;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  LogPrintf("\r\n");
  settings.asynchronousWrite = asynchronous;
}

}  // namespace marovane
