#include "marovane/rep/repetition_manager.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {
namespace {

constexpr size_t kMaxWordLength = 127;

bool Integer(double number, int* out) {
  if (!(number > -2147483649.0 && number < 2147483648.0)) return false;
  *out = static_cast<int>(number);
  return true;
}

struct ActionContext {
  RepetitionManager& manager;
  RepetitionAnalyzer& analyzer;
  const char* word;
  double number;
  const char* text;
};

void NotInThisBuild(ActionContext& c) { LogPrintf("WARNING: rep %s is not available in this build\r\n", c.word); }

void DenseMaximum(ActionContext& c) {
  if (!Integer(c.number, &c.analyzer.dense_maximum)) return;
  c.analyzer.dense_range_mask |= 1;
}

void DenseMinimum(ActionContext& c) {
  if (!Integer(c.number, &c.analyzer.dense_minimum)) return;
  c.analyzer.dense_range_mask |= 2;
}

void DenseFull(ActionContext& c) { c.analyzer.dense_range_mask |= 4; }

void SaveCacheFile(ActionContext& c) {
  int variant = 0;
  if (Integer(c.number, &variant)) c.analyzer.SaveRepetitionFile(variant);
}

void LoadCacheFile(ActionContext& c) {
  int variant = 0;
  if (Integer(c.number, &variant)) c.analyzer.LoadRepetitionFile(variant);
}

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
    {"save", &SaveCacheFile},  {"load", &LoadCacheFile}, {"saved", &NotInThisBuild},
    {"saveod", &NotInThisBuild}, {"saveply", &NotInThisBuild}, {"savep", &SavePreset},
    {"loadp", &LoadPreset},    {"info", &Info},           {"zpath", &DatabaseFolder},
    {"mo", &NotInThisBuild},   {"setri", &NotInThisBuild}, {"del0", &DeleteFirstRegion},
    {"fixe", &FixFirstRegion},
};

}  // namespace

RepetitionManager::RepetitionManager(GLContext* window)
    : gl_window(window), current_analyzer(new RepetitionAnalyzer(this, nullptr)) {
  middlebury_preset.SetDefaults(true);
  current_analyzer->SetGLContext(gl_window);
}

RepetitionManager::~RepetitionManager() {
  ScopedGLMutex lock(gl_window);
  previous_analyzer.reset();
  current_analyzer.reset();
}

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
  if (length == 0 || length > kMaxWordLength) return;
  char word[kMaxWordLength + 1];
  std::memcpy(word, p, length);
  word[length] = '\0';
  float value = 1.0f;
  if (std::sscanf(end, " %f", &value) != 1) value = 1.0f;
  const double number = value;

  if (settings.ApplyWord(word, number)) return;
  for (const Action& action : kActions) {
    if (std::strcmp(action.word, word) != 0) continue;
    ActionContext context{*this, *current_analyzer, word, number, text};
    action.run(context);
    return;
  }
}

void RepetitionManager::AnalyzeCurrent(bool) {}

void RepetitionManager::RunRepetitionExperiment(GLContext*) {}

void RepetitionManager::SetImage(BasicImage*) {}

void RepetitionManager::LoadCurrentRepetition() {}

void RepetitionManager::SwapAnalyzers() {
  if (previous_analyzer) std::swap(current_analyzer, previous_analyzer);
}

void RepetitionManager::NextAnalyzerInChain() {}

void RepetitionManager::SetDisplayType(int type) {
  if (current_analyzer) current_analyzer->display_type = type;
}

}  // namespace marovane
