// The one object through which the main window reaches the repetition
// analysis: the live settings with their two presets, the current and the
// previous analyzer, and the "rep" console words. Lives inside the main
// window; the GUI and console threads change the settings while the task
// thread and the renderer read them (atomics). Analyzers are created and
// deleted under the GL window's mutex; while a task or the replay uses them
// (AnalyzerUse), an analyzer given up is kept until that use ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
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

  // The analysis task: force asks for the detection again. Returns what the
  // second horizontal direction's step returns.
  int AnalyzeCurrent(bool force);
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
  // Always a new analyzer for the path.
  void SetImagePath(const char* path);
  // 1 when the current or (swapped in) the previous analyzer suits the photo.
  int ReuseOrNewAnalyzer(BasicImage* image);
  // image or path, when given, is loaded before the analyzer becomes current.
  void NewAnalyzer(BasicImage* image = nullptr, const char* path = nullptr);
  // Every photograph of the experiment folder with its cache file; stops
  // when the task is asked to quit.
  void RunZuBuDExperiment();

  // The developer folders of vi.var: leading blanks trimmed, "/" added.
  void SetFolders(const std::string& database, const std::string& experiment, const std::string& middlebury);
  static std::string NormalizeFolder(const std::string& folder);
  // False, with "WARNING: <key> is not set in vi.var", for an empty folder.
  static bool FolderIsSet(const std::string& folder, const char* key);

  // The display-type rule: an analyzer given type t keeps its sub-index
  // among 6, 7 and 22, starts it at -1 for 5 and at 0 otherwise.
  static void ApplyDisplayType(RepetitionAnalyzer& analyzer, int type);

  // Holds the analyzers while a task (task true) or the replay works on
  // them: one given up meanwhile is deleted when the last use ends. A task
  // use also stops the chain moves.
  class AnalyzerUse {
   public:
    AnalyzerUse(RepetitionManager& manager, bool task);
    ~AnalyzerUse();
    AnalyzerUse(const AnalyzerUse&) = delete;
    AnalyzerUse& operator=(const AnalyzerUse&) = delete;

   private:
    RepetitionManager& manager_;
    bool task_;
  };
  bool TaskRunning() const { return task_uses_.load() > 0; }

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
  // The experiment's photographs; the prefix of the Middlebury disparity.
  std::string experiment_folder;
  std::string middlebury_folder;

 private:
  // Deletes the analyzer now, or keeps it while a use lasts (the GL window's
  // mutex held by the caller).
  void Discard(std::unique_ptr<RepetitionAnalyzer> analyzer);
  void EndUse(bool task);
  // The current analyzer read under the window's lock (from a task).
  RepetitionAnalyzer* LockedCurrent();
  bool Suits(const RepetitionAnalyzer& analyzer, const BasicImage& image) const;

  std::atomic<int> task_uses_{0};
  std::mutex use_mutex_;
  int uses_ = 0;                                          // under use_mutex_
  std::vector<std::unique_ptr<RepetitionAnalyzer>> kept_;  // under use_mutex_
};

}  // namespace marovane
