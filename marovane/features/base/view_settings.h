// What the engine uses of the viewer without any window: the two keypoint
// drawing settings and the facade switch (written by the viewer's keys and
// commands on the GUI thread, read by drawing code on the render thread and
// by tasks) and the scale of the current view.
#pragma once

#include <atomic>

namespace marovane {

// Keypoint drawing multiplies every keypoint scale by it; initially 6.
extern std::atomic<float> FeatureScaleFactor;
// Keypoints drawn as arrows (0), points (1) or boxes (2); cycled by the viewer.
extern std::atomic<int> FeatureDisplayStyle;
// Rectified facades of depth-carrying images get their intensity
// normalised while it is 1 (command 33256); 0 at start.
extern std::atomic<int> FacadeDisplaySwitch;

// Pixels per model unit of the current OpenGL model-view matrix (the length
// of its first row), on the thread whose context is current. Answered by the
// window layer through GetModelViewScaleHook; 1 without one.
float GetModelViewScale();
extern float (*GetModelViewScaleHook)();

}  // namespace marovane
