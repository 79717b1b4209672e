// The VIP models, their alignment and the patch matches in the main view.
#include "marovane/viewer/research_drawing.h"

namespace marovane {

void DrawVIPModel(VIPModel&, bool, bool, int) {}
void DrawVIPModelTexture(VIPModel&, bool) {}
void DrawImage3DModel(Image3D&, int, int) {}
void DrawImage3DVIPs(Image3D&, int) {}
void DrawAlignedModels(ModelAligner&) {}
void DrawPatchMatchGrid(PatchMatchList&, int, int, bool) {}
void DrawPatchMatch(PatchMatchList&, int) {}
void AnimateVIPDetection(VIPModel&, GlPaintWin*, std::atomic<int>*, bool) {}
void AnimateVIPImageDetection(VIPModel&, int, GlPaintWin*, std::atomic<int>*, bool) {}
void AnimateModelMatching(ModelAligner&, GlPaintWin*, std::atomic<int>*, bool) {}

}  // namespace marovane
