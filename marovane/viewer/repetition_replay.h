// The replay of the repetition detection (render task 15): one frame of a
// step of its schedule, and the seams its tests and benchmark use.
#pragma once

#include "marovane/rep/repetition_view_rules.h"

namespace marovane {

class GlPaintWin;

// One frame without its pause or buffer swap, context current.
void DrawReplayFrame(RepetitionAnalyzer& analyzer, GlPaintWin* window, const ReplayStep& step, int counter);
// Called before every frame the replay draws; null by default.
extern void (*ReplayFrameHook)(const ReplayStep& step, int counter);
// The pause after each frame, 100 ms.
extern int ReplayPauseMs;

}  // namespace marovane
