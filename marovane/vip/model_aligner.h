// The alignment of two 3-D models through VIP matches: a member of the main
// window. Task thread for the operations; the renderer reads the match lists,
// the similarity and the patch list, so anything that moves or frees them
// changes them under the window mutex.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "marovane/vip/patch_match_list.h"
#include "marovane/vip/similarity_fit.h"
#include "marovane/vip/vip_model.h"

namespace marovane {

class BasicImage;

class ModelAligner {
 public:
  // Both models' window pointers are the window.
  explicit ModelAligner(GLContext* window = nullptr);

  void GetStageTitle(std::string* text) const;
  // The matches of at least stage, in match order.
  void BuildPatchMatchList(int stage);
  // 0 match, 1 align, 2 similarity only, -1 guided.
  void MatchModels(int mode);
  int MatchVIPs();
  void RematchGuided();
  // The fit over the current matches into similarity, inliers, flags, stages.
  int FitSimilarity(bool keepScaleAndRotation);
  void ComputeViewNormal();
  void MatchFeatures3D(bool sift);
  void SortVIPsBySize();
  // Empties every match list; call before anything frees or moves VIPs.
  void ResetMatches();
  // Photo pose against the current model; the photo becomes the other model.
  void MatchImageToModel(BasicImage* image);

  // Reports and match files.
  void SaveMatches(const char* path);
  void WriteMatchInfo();
  void EvaluateAlignment(const Similarity3D& similarity);
  void ReportPlaneFit();
  std::vector<std::pair<int, int>> FindImagePairs() const;
  // "match.txt" and the like resolve against the folder of the last model load.
  std::string ResolveOutputPath(const char* name) const;

  // Forgets the GL ids of both models' images (before a new context).
  void ResetGLObjects();

  bool faster_transform = false;
  int match_selection = -1;
  int vip_selection = -1;  // the VIP the single-model view shows; -1 all
  int current_model = 0;   // 0 or 1: the model a load filled last, which the VIP commands act on
  int display_stage = 0;   // 0-3
  VIPModel models[2];
  Similarity3D similarity;
  double ground_truth_translation[3] = {0, 0, 0};
  std::vector<VIPPair> matches;
  std::vector<VIPPair> inliers;
  std::vector<int> flags;   // 1: final inlier of the last fit
  std::vector<int> stages;  // per match
  std::vector<std::pair<int, int>> image_pairs;  // per match: A image, B image
  double view_normal[3] = {0, 0, 1};
  PatchMatchList patch_matches;
  // Folder of the file the last model load read, with its separator.
  std::string load_folder;

 private:
  void ClearMatchLists();
  // Every pair of non-excluded images (A outer), appended in pair order;
  // returns the number appended.
  int MatchImagePairs(bool guided);
  // Appends one matching run's pairs (flags and stages 0) under the lock.
  void AppendMatches(const std::vector<VIPPair>& pairs, const std::vector<std::pair<int, int>>& images);
};

}  // namespace marovane
