/*
 * Passes the window's requests on to the repetition analyzers and keeps those analyzers alive
 * while another thread works with them. A new photo stays with the current analyzer, swaps in the
 * previous one, or gets a fresh one, in which case the oldest goes to Discard. Discard deletes it
 * at once, or parks it in kept_ until the last AnalyzerUse ends. A worker must therefore open its
 * AnalyzerUse before it reads the current pointer. Console text is offered to the settings first
 * and then to the table of action words.
 */
#include "marovane/rep/repetition_manager.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <iterator>
#include <utility>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/task.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

constexpr size_t kMaxWordLength = 127;

bool Integer(double number, int* out) {
  // The bounds are exclusive because the cast truncates: 2147483647.9 still becomes 2147483647.
  // NaN fails the test, and on failure *out keeps its value.
  if (!(number > -2147483649.0 && number < 2147483648.0)) return false;
  *out = static_cast<int>(number);
  return true;
}

// Arguments of one console action. word points into a local buffer of ExecuteCommand, so an action
// must not keep it; text is the whole command, not the part after the word.
struct ActionContext {
  RepetitionManager& manager;
  RepetitionAnalyzer& analyzer;
  const char* word;
  double number;
  const char* text;
};

void SaveReconstruction(ActionContext& c) { c.analyzer.SaveReconstructionText(); }

void SaveOrtho(ActionContext& c) { c.analyzer.SaveOrthoReconstruction(true); }

void SavePly(ActionContext& c) { c.analyzer.SaveDensePly(nullptr); }

void SaveDisparity(ActionContext& c) {
  if (!RepetitionManager::FolderIsSet(c.manager.middlebury_folder, "param_rep_middlebury_folder")) return;
  c.analyzer.SaveMiddleburyDisparity(c.manager.middlebury_folder.c_str());
}

void UserRectification(ActionContext& c) { c.analyzer.LoadUserRectification(static_cast<float>(c.number)); }

// Sets bit 1 of the range mask, as dmin sets bit 2 and dfull bit 4, so dmax followed by dmin adds
// 3. A number outside the int range changes neither the limit nor the mask.
void DenseMaximum(ActionContext& c) {
  if (!Integer(c.number, &c.analyzer.dense_maximum)) return;
  c.analyzer.dense_range_mask |= 1;
}

void DenseMinimum(ActionContext& c) {
  if (!Integer(c.number, &c.analyzer.dense_minimum)) return;
  c.analyzer.dense_range_mask |= 2;
}

void DenseFull(ActionContext& c) { c.analyzer.dense_range_mask |= 4; }

// A missing number arrives as 1, so a bare "save" writes variant 1, whereas LoadCurrentRepetition
// and the experiment read variant 0.
void SaveCacheFile(ActionContext& c) {
  int variant = 0;
  if (Integer(c.number, &variant)) c.analyzer.SaveRepetitionFile(variant);
}

void LoadCacheFile(ActionContext& c) {
  int variant = 0;
  if (Integer(c.number, &variant)) c.analyzer.LoadRepetitionFile(variant);
}

// The same preset is overwritten when UpdatePresetMode leaves normal mode, so values saved here
// last until then.
void SavePreset(ActionContext& c) { c.manager.normal_preset.CopyFrom(c.manager.settings); }

void LoadPreset(ActionContext& c) { c.manager.settings.CopyFrom(c.manager.normal_preset); }

void Info(ActionContext& c) { c.analyzer.PrintRepetitions(false); }

void DatabaseFolder(ActionContext& c) {
  // Everything after "zpath ", blanks included; nothing there keeps the folder.
  if (std::strlen(c.text) > 6) c.manager.database_folder = c.text + 6;
}

void DeleteFirstRegion(ActionContext& c) {
  if (c.analyzer.dense_regions.empty()) return;
  ScopedGLMutex lock(c.analyzer.gl_window);
  c.analyzer.dense_regions.erase(c.analyzer.dense_regions.begin());
  c.analyzer.MarkChanged();
}

void FixFirstRegion(ActionContext& c) {
  if (c.analyzer.dense_regions.empty()) return;
  int value = 0;
  if (Integer(c.number, &value)) c.analyzer.dense_regions.front().aux_b = value;
}

struct Action {
  const char* word;
  void (*run)(ActionContext&);
};

const Action kActions[] = {
    {"dmax", &DenseMaximum},   {"dmin", &DenseMinimum},   {"dfull", &DenseFull},
    {"save", &SaveCacheFile},  {"load", &LoadCacheFile}, {"saved", &SaveReconstruction},
    {"saveod", &SaveOrtho},    {"saveply", &SavePly},     {"savep", &SavePreset},
    {"loadp", &LoadPreset},    {"info", &Info},           {"zpath", &DatabaseFolder},
    {"mo", &SaveDisparity},    {"setri", &UserRectification}, {"del0", &DeleteFirstRegion},
    {"fixe", &FixFirstRegion},
};

}  // namespace

// The analyzer receives this before the members declared after current_analyzer, such as the two
// presets, are constructed. Its constructor must not touch them.
RepetitionManager::RepetitionManager(GLContext* window)
    : gl_window(window), current_analyzer(new RepetitionAnalyzer(this, nullptr)) {
  middlebury_preset.SetDefaults(true);
  current_analyzer->SetGLContext(gl_window);
}

// The analyzers are released by hand because the members' own destruction would come after the
// lock has been given up.
RepetitionManager::~RepetitionManager() {
  ScopedGLMutex lock(gl_window);
  previous_analyzer.reset();
  current_analyzer.reset();
  kept_.clear();
}

// Stores the live settings in the preset of the mode being left before loading the other one; the
// reverse order would lose the user's changes. Once mode and photo agree it does nothing, so the
// repeated calls after a photo change are harmless.
void RepetitionManager::UpdatePresetMode() {
  RepetitionAnalyzer* analyzer = current();
  if (!analyzer) return;
  if (middlebury_mode && analyzer->middlebury_category == 0) {
    middlebury_preset.CopyFrom(settings);
    middlebury_mode = false;
    settings.CopyFrom(normal_preset);
    LogPrintf("Switched to normal mode\r\n");
  } else if (!middlebury_mode && analyzer->middlebury_category != 0) {
    normal_preset.CopyFrom(settings);
    middlebury_mode = true;
    settings.CopyFrom(middlebury_preset);
    LogPrintf("Switched to Middleburry mode\r\n");
  }
}

void RepetitionManager::ExecuteCommand(const char* text) {
  if (!text) return;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  const char* end = p;
  while (*end && !(*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v')) ++end;
  const size_t length = static_cast<size_t>(end - p);
  // Blank commands and words over 127 characters are ignored; the buffer's extra byte holds the
  // terminator.
  if (length == 0 || length > kMaxWordLength) return;
  char word[kMaxWordLength + 1];
  std::memcpy(word, p, length);
  word[length] = '\0';
  float value = 1.0f;
  // Reads on from the end of the word, so the digit of "del0" is not taken for its number. "dmax
  // 12" gives 12, and a word without a number gives 1.
  if (std::sscanf(end, " %f", &value) != 1) value = 1.0f;
  const double number = value;

  if (settings.ApplyWord(word, number)) return;
  for (const Action& action : kActions) {
    // The whole word has to match, otherwise "save" would also catch "saved" and "saveod".
    if (std::strcmp(action.word, word) != 0) continue;
    ActionContext context{*this, *current_analyzer, word, number, text};
    action.run(context);
    return;
  }
}

// ---- Folders ----

std::string RepetitionManager::NormalizeFolder(const std::string& folder) {
  const size_t first = folder.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::string out = folder.substr(first);
  if (out.back() != '/' && out.back() != '\\') out += '/';
  return out;
}

void RepetitionManager::SetFolders(const std::string& database, const std::string& experiment,
                                   const std::string& middlebury) {
  database_folder = NormalizeFolder(database);
  experiment_folder = NormalizeFolder(experiment);
  middlebury_folder = NormalizeFolder(middlebury);
}

bool RepetitionManager::FolderIsSet(const std::string& folder, const char* key) {
  if (!folder.empty()) return true;
  LogPrintf("WARNING: %s is not set in vi.var\r\n", key);
  return false;
}

// ---- Analyzers ----

void RepetitionManager::ApplyDisplayType(RepetitionAnalyzer& analyzer, int type) {
  const int old = analyzer.display_type;
  // Setting the same type again leaves the sub-index alone, even for type 5.
  if (type == old) return;
  // These three types share one sub-index: going from 6 to 22 keeps item 3, going from 6 to 9
  // resets it to 0.
  auto symmetric = [](int t) { return t == 6 || t == 7 || t == 22; };
  if (type == 5) {
    analyzer.display_item = -1;
  } else if (!(symmetric(type) && symmetric(old))) {
    analyzer.display_item = 0;
  }
  analyzer.display_type = type;
}

// uses_ counts tasks and replays alike and decides when analyzers may be deleted; task_uses_
// counts tasks alone and is what TaskRunning reads.
RepetitionManager::AnalyzerUse::AnalyzerUse(RepetitionManager& manager, bool task) : manager_(manager), task_(task) {
  std::lock_guard<std::mutex> lock(manager_.use_mutex_);
  ++manager_.uses_;
  if (task_) manager_.task_uses_.fetch_add(1);
}

RepetitionManager::AnalyzerUse::~AnalyzerUse() { manager_.EndUse(task_); }

// The kept analyzers are moved out under use_mutex_ and deleted after it is released. Discard
// takes use_mutex_ while its caller holds the window's mutex, so taking the window's mutex inside
// use_mutex_ here could deadlock.
void RepetitionManager::EndUse(bool task) {
  std::vector<std::unique_ptr<RepetitionAnalyzer>> free;
  {
    std::lock_guard<std::mutex> lock(use_mutex_);
    if (task) task_uses_.fetch_sub(1);
    if (--uses_ == 0) free.swap(kept_);
  }
  // No longer current or previous, so nothing else reaches them.
  if (free.empty()) return;
  ScopedGLMutex window_lock(gl_window);
  free.clear();
}

void RepetitionManager::Discard(std::unique_ptr<RepetitionAnalyzer> analyzer) {
  if (!analyzer) return;
  {
    std::lock_guard<std::mutex> lock(use_mutex_);
    if (uses_ > 0) {
      kept_.push_back(std::move(analyzer));
      return;
    }
  }
  analyzer.reset();
}

// The lock covers just the read. The pointer stays valid afterwards because the calling task
// already holds an AnalyzerUse.
RepetitionAnalyzer* RepetitionManager::LockedCurrent() {
  ScopedGLMutex lock(gl_window);
  return current_analyzer.get();
}

void RepetitionManager::NewAnalyzer(BasicImage* image, const char* path) {
  std::unique_ptr<RepetitionAnalyzer> fresh(new RepetitionAnalyzer(this, nullptr));
  fresh->SetGLContext(gl_window);
  // Loaded before it becomes current: a task starting now takes the current
  // analyzer and reads it without the lock.
  if (image) {
    fresh->SetImage(image);
  } else if (path) {
    fresh->SetImagePath(path);
  }
  ScopedGLMutex lock(gl_window);
  // With a as previous, b as current and c as fresh, a is given up, b becomes previous and c
  // current. The oldest has to go first, since the next move overwrites its slot.
  Discard(std::move(previous_analyzer));
  previous_analyzer = std::move(current_analyzer);
  current_analyzer = std::move(fresh);
  if (previous_analyzer) ApplyDisplayType(*current_analyzer, previous_analyzer->display_type);
  UpdatePresetMode();
}

bool RepetitionManager::Suits(const RepetitionAnalyzer& analyzer, const BasicImage& image) const {
  if (!analyzer.MatchesImage(image)) return false;
  // While a task may run on it, an empty analyzer is not loaded anew.
  const char* held = analyzer.original_image->name();
  const char* shown = image.name();
  // A name that is empty or begins with '?' counts as no name. So during a task an unnamed
  // analyzer is refused for a named photo, and the photo gets an analyzer of its own.
  return !TaskRunning() || (held[0] && held[0] != '?') || !shown[0] || shown[0] == '?';
}

// 1 tells SetImage that the photo must still be handed to the current analyzer; 0 means
// NewAnalyzer has already loaded it. A null image also gives 1.
int RepetitionManager::ReuseOrNewAnalyzer(BasicImage* image) {
  if (!image || Suits(*current_analyzer, *image)) return 1;
  if (previous_analyzer && Suits(*previous_analyzer, *image)) {
    SwapAnalyzers();
    return 1;
  }
  NewAnalyzer(image);
  return 0;
}

void RepetitionManager::SetImage(BasicImage* image) {
  if (ReuseOrNewAnalyzer(image)) current_analyzer->SetImage(image);
  UpdatePresetMode();
}

void RepetitionManager::SetImagePath(const char* path) {
  NewAnalyzer(nullptr, path);
  UpdatePresetMode();
}

void RepetitionManager::SwapAnalyzers() {
  ScopedGLMutex lock(gl_window);
  if (!previous_analyzer) return;
  std::swap(current_analyzer, previous_analyzer);
  // After the exchange previous_analyzer is the one that was on display, so its type is carried
  // over.
  ApplyDisplayType(*current_analyzer, previous_analyzer->display_type);
  current_analyzer->MarkChanged();
}

// Exchanges parent and child: the child becomes current and owns the former parent as its next
// analyzer, so a second call restores the first state. C remains a valid reference throughout, as
// just the owning pointer moves.
void RepetitionManager::NextAnalyzerInChain() {
  // The analysis may be moving the child right now.
  if (TaskRunning()) return;
  ScopedGLMutex lock(gl_window);
  RepetitionAnalyzer& C = *current_analyzer;
  if (!C.next_analyzer) return;
  std::unique_ptr<RepetitionAnalyzer> N = std::move(C.next_analyzer);
  ApplyDisplayType(*N, C.display_type);
  // The features keep naming the analyzer they were computed on.
  N->rep_features = C.rep_features;
  C.rep_features.clear();
  // The flag is relative to the analyzer holding the features, so it flips each time they change
  // hands.
  for (REPFeature& f : N->rep_features) f.other_analyzer = f.other_analyzer ? 0 : 1;
  N->next_analyzer = std::move(current_analyzer);
  current_analyzer = std::move(N);
  current_analyzer->MarkChanged();
}

void RepetitionManager::SetDisplayType(int type) {
  ScopedGLMutex lock(gl_window);
  if (current_analyzer) ApplyDisplayType(*current_analyzer, type);
}

// ---- Tasks ----

int RepetitionManager::AnalyzeCurrent(bool force) {
  // Opened before the pointer is read; a photo switch in between could otherwise delete the
  // analyzer.
  AnalyzerUse use(*this, true);
  RepetitionAnalyzer* analyzer = LockedCurrent();
  if (force) analyzer->force_detection = 1;
  analyzer->RunAnalysis();
  return analyzer->AnalyzeSecondHorizontalVP();
}

void RepetitionManager::RunRepetitionExperiment(GLContext*) { RunZuBuDExperiment(); }

void RepetitionManager::RunZuBuDExperiment() {
  if (!FolderIsSet(experiment_folder, "param_rep_experiment_folder")) return;
  AnalyzerUse use(*this, true);
  settings.display_switch = 1;
  // The analyzer the experiment began on, whatever the window shows meanwhile.
  RepetitionAnalyzer* analyzer = LockedCurrent();
  for (int o = 1; o <= 201; ++o) {
    for (int v = 1; v <= 5; ++v) {
      // Polled before each of the 201 * 5 = 1005 names, so an abort takes effect after the photo
      // in progress.
      if (TaskAbortRequested.load() != 0) return;
      char name[64];
      std::snprintf(name, sizeof name, "object%04d.view%02d.jpg", o, v);
      LogPrintf("%s\r\n", name);
      const std::string path = experiment_folder + name;
      std::error_code error;
      if (!std::filesystem::is_regular_file(path, error)) {
        // Without this the results of the last photo found would stay on display under a missing
        // one.
        analyzer->ClearResults();
        continue;
      }
      analyzer->SetImagePath(path.c_str());
      analyzer->LoadRepetitionFile(0);
    }
  }
}

void RepetitionManager::LoadCurrentRepetition() {
  // Not a task use: analyzers are kept alive, but NextAnalyzerInChain is not held back.
  AnalyzerUse use(*this, false);
  RepetitionAnalyzer& analyzer = *LockedCurrent();
  analyzer.ClearResults();
  // The rect features are read only after the cache file has loaded.
  if (!analyzer.LoadRepetitionFile(0)) return;
  analyzer.LoadRectFeatures();
}

}  // namespace marovane
