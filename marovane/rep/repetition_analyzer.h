// Repetition and symmetry analysis of one facade image, and the manager
// that the main window holds with its settings and its chain of analyzers.
// Inert in this build: no vanishing points, rectification or repeated
// elements yet; the viewer and the commands already hold and call them.
// The analyzer's drawing and animation live in the viewer.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace marovane {

class BasicImage;
class GLContext;
class ImagePair;

class RepetitionAnalyzer {
 public:
  void SetGLContext(GLContext* window) { window_ = window; }
  GLContext* gl_context() const { return window_; }
  void PrintDenseExcludedNotice();
  void AnalyzeCameraParam(int mode);
  // No operation, as the command it serves.
  void AnalyzeOrthoRepetition(bool ctrl);
  void AnalyzeReflectiveSymmetry();
  void ComputeREPDescriptors();
  void AnalyzeRectangleEntropy(const int rect[4]);
  // 0 x 0 while nothing is analysed.
  void GetDisplaySize(int* width, int* height) const;
  // True when a camera was found.
  bool GetViewRotation(double R[9]) const;

  int display_type = 0;
  int sub_index = 0;

 private:
  GLContext* window_ = nullptr;
};

struct RepetitionSettings {
  int high_frequency_comparison = 0;
  int reflective_symmetry = 0;
  int view_transformation = 0;
  int dump_distances = 0;
};

class RepetitionManager {
 public:
  // The window is the GL context of the current and previous analyzer.
  explicit RepetitionManager(GLContext* window = nullptr);

  void AnalyzeCurrent(bool ctrl);
  void MatchRepetitions();
  void RunRepetitionExperiment(GLContext* window);
  void LoadDatabase();
  std::vector<std::string> GetDatabaseImages() const;
  // Nonzero when found.
  int SearchRepetitionPatch();
  std::vector<int> GetSearchResults() const;
  void SetImage(BasicImage* image);
  void LoadCurrentRepetition();
  // Shows database image i with its repetition.
  void LoadDatabaseEntry(int index);
  void ExportMatchesToPair(ImagePair* pair, bool matches, bool rectified);
  void SwapAnalyzers();
  void NextAnalyzerInChain();
  void SetDisplayType(int type);
  void PrintDescriptorDistance();
  // The text after "rep " of the console command.
  void ExecuteCommand(const char* text);

  RepetitionAnalyzer* current() { return current_.get(); }
  RepetitionAnalyzer* previous() { return previous_.get(); }

  RepetitionSettings settings;
  GLContext* window = nullptr;

 private:
  std::unique_ptr<RepetitionAnalyzer> current_;
  std::unique_ptr<RepetitionAnalyzer> previous_;
};

}  // namespace marovane
