// The ".rect" REP feature file beside a photograph, read into the
// analyzer's rep_features.
#include <string>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/rep_feature.h"
#include "marovane/rep/repetition_analyzer.h"

namespace marovane {

void RepetitionAnalyzer::LoadRectFeatures() {
  if (original_image->path.empty()) return;
  std::vector<REPFeature> features;
  if (ReadRectFile(settings().MakeRectFileName(original_image->path), features) <= 0) return;
  for (REPFeature& f : features) f.other_analyzer = f.other_analyzer == 1 ? 1 : 0;
  ScopedGLMutex lock(gl_window);
  rep_features = std::move(features);
  MarkChanged();
  LogPrintf("%d features loaded\r\n", static_cast<int>(rep_features.size()));
}

}  // namespace marovane
