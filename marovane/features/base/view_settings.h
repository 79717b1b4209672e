// What the engine uses of the viewer without any window: the two keypoint
// drawing settings (written by the viewer's keys on the GUI thread, read by
// drawing code on the render thread) and the scale of the current view.
#pragma once

#include <atomic>

namespace marovane {

// Keypoint drawing multiplies every keypoint scale by it; initially 6.
extern std::atomic<float> FeatureScaleFactor;
// Keypoints drawn as arrows (0), points (1) or boxes (2); cycled by the viewer.
extern std::atomic<int> FeatureDisplayStyle;

// Pixels per model unit of the current OpenGL model-view matrix (the length
// of its first row), on the thread whose context is current. Answered by the
// window layer through GetModelViewScaleHook; 1 without one.
float GetModelViewScale();
extern float (*GetModelViewScaleHook)();

}  // namespace marovane
