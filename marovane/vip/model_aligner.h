// The alignment of two 3-D models through VIP matches: a member of the main
// window. Inert in this build: it holds its two models and the selection
// state that the viewer and the commands read; matching and alignment come
// with the VIP work. GUI and task threads, under the window mutex.
#pragma once

#include <string>

#include "marovane/vip/vip_model.h"

namespace marovane {

class BasicImage;

class ModelAligner {
 public:
  // Both models' window pointers are the window.
  explicit ModelAligner(GLContext* window = nullptr);

  void GetStageTitle(std::string* text) const;
  void BuildPatchMatchList(int stage);
  // 0 match, 1 align, 2 similarity only, -1 guided.
  void MatchModels(int mode);
  void SaveMatches(const char* path);
  void MatchFeatures3D(bool sift);
  void SortVIPsBySize();
  void MatchImageToModel(BasicImage* image);
  void ResetMatches();
  void WriteMatchInfo();
  // Forgets the GL ids of both models' images (before a new context).
  void ResetGLObjects();

  bool faster_transform = false;
  int match_selection = -1;
  int vip_selection = -1;
  int current_model = 0;  // 0 or 1
  int display_stage = 0;  // 0-3
  VIPModel models[2];
  PatchMatchList patch_matches;
};

}  // namespace marovane
