// The one object through which the main window reaches the repetition
// analysis: the live settings with their two presets, the current and the
// previous analyzer, and the "rep" console words. Lives inside the main
// window; the GUI and console threads change the settings while the task
// thread and the renderer read them (atomics). Analyzers are created and
// deleted under the GL window's mutex.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marovane/rep/repetition_settings.h"

namespace marovane {

class BasicImage;
class GLContext;
class ImagePair;
class RepetitionAnalyzer;

class RepetitionManager {
 public:
  // The window is the GL window of the analyzers (may be null).
  explicit RepetitionManager(GLContext* window = nullptr);
  ~RepetitionManager();
  RepetitionManager(const RepetitionManager&) = delete;
  RepetitionManager& operator=(const RepetitionManager&) = delete;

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
  // Keeps the live settings in line with the kind of the current photograph.
  void UpdatePresetMode();
  // The text after "rep " of the console command.
  void ExecuteCommand(const char* text);

  RepetitionAnalyzer* current() { return current_analyzer.get(); }
  RepetitionAnalyzer* previous() { return previous_analyzer.get(); }

  RepetitionSettings settings;
  GLContext* gl_window = nullptr;
  std::unique_ptr<RepetitionAnalyzer> previous_analyzer;
  std::unique_ptr<RepetitionAnalyzer> current_analyzer;
  std::vector<std::pair<int, int>> putative_matches;
  std::vector<std::pair<int, int>> final_matches;
  std::vector<float> match_offsets;
  RepetitionSettings normal_preset;
  RepetitionSettings middlebury_preset;
  // Folder of the ZuBuD images and their REP files ("rep zpath").
  std::string database_folder;
  bool middlebury_mode = false;
};

}  // namespace marovane
