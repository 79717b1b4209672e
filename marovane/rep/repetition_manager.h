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
class REPDatabase;

// Frees the database where its type is complete.
struct REPDatabaseDeleter {
  void operator()(REPDatabase* database) const;
};

class RepetitionManager {
 public:
  // The window is the GL window of the analyzers (may be null).
  explicit RepetitionManager(GLContext* window = nullptr);
  ~RepetitionManager();
  RepetitionManager(const RepetitionManager&) = delete;
  RepetitionManager& operator=(const RepetitionManager&) = delete;

  void AnalyzeCurrent(bool ctrl);
  void MatchRepetitions();
  // Appends the matches of rectangle i of the previous analyzer's groups
  // with rectangle j of the current one's to putative_matches.
  void MatchElementGroups(int i, int j);
  void RunRepetitionExperiment(GLContext* window);
  void LoadDatabase();
  // Both load the database when there is none yet.
  std::vector<std::string> GetDatabaseImages();
  // Nonzero when found.
  int SearchRepetitionPatch();
  // The photographs the last search found, best first.
  std::vector<std::string> GetSearchResults();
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
  std::unique_ptr<REPDatabase, REPDatabaseDeleter> database;  // null until first used
  // Folder of the ZuBuD images and their REP files ("rep zpath").
  std::string database_folder;
  bool middlebury_mode = false;
};

}  // namespace marovane
