// The repetition view: the analyzer's records over the photograph or the
// rectified facade, the facade in 3-D and the replay of the detection.
#include "marovane/viewer/research_drawing.h"

namespace marovane {

void DrawRepetition(RepetitionAnalyzer&, bool) {}
void DrawRepetition3D(RepetitionAnalyzer&, bool) {}
void AnimateRepetitionDetection(RepetitionAnalyzer&, GlPaintWin*, std::atomic<int>*, bool) {}

}  // namespace marovane
