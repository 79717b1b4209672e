// The drawing and the step-by-step animations of the research components
// (viewpoint-invariant patches, repetition analysis), as the view modes and
// animation modes call them; the VIP ones are built from vip_drawing.h.
// Drawing functions run inside a frame on the render thread; an animation
// draws its own frames into the window, releasing the window mutex between
// them, and returns when done or stopped.
#pragma once

#include <atomic>

namespace marovane {

class GlPaintWin;
class Image3D;
class ModelAligner;
class PatchMatchList;
class RepetitionAnalyzer;
class VIPModel;

// View mode 7: the model's images with their patches.
void DrawVIPModel(VIPModel& model, bool show_features, bool planes, int patch_index);
// View mode 8: the current image and, beside it, its depth map.
void DrawVIPModelTexture(VIPModel& model, bool show_features);
void DrawImage3DModel(Image3D& image, int a, int b);
void DrawImage3DVIPs(Image3D& image, int index);
// View mode 10: both models under the current similarity, or the selected
// patch match.
void DrawAlignedModels(ModelAligner& aligner);
// View mode 11: the grid of matched patch pairs, or one pair.
void DrawPatchMatchGrid(PatchMatchList& list, int width, int height, bool flag);
void DrawPatchMatch(PatchMatchList& list, int index);
// View modes 15 and 16.
void DrawRepetition(RepetitionAnalyzer& analyzer, bool show_features);
void DrawRepetition3D(RepetitionAnalyzer& analyzer, bool show_features);

// Animation modes 7, 10 and 15.
void AnimateVIPDetection(VIPModel& model, GlPaintWin* window, std::atomic<int>* paused, bool caption);
void AnimateVIPImageDetection(VIPModel& model, int image, GlPaintWin* window, std::atomic<int>* paused, bool caption);
void AnimateModelMatching(ModelAligner& aligner, GlPaintWin* window, std::atomic<int>* paused, bool caption);
// Ends early once *animation_mode is no longer 15 or the window stops.
void AnimateRepetitionDetection(RepetitionAnalyzer& analyzer, GlPaintWin* window, std::atomic<int>* paused,
                                std::atomic<int>* animation_mode);

}  // namespace marovane
