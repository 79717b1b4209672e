// The pieces of the VIP drawings that the view modes of research_drawing.h
// build on: an Image3D's camera, mesh, planes, patches and depth map, a
// VIP model's views, the aligner's match lines and patch grids, and the
// animations' frame pacing. Render thread (or a thread holding the window
// mutex) with the image's window context current.
#pragma once

#include <vector>

#include "marovane/vip/alignment_animation.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/patch_match_list.h"

namespace marovane {

class GLContext;
class VIPModel;

// The pause between animation frames; tests put a quick one in its place.
extern void (*AnimationSleepMs)(int ms);

// Installs the release of an image's depth texture and display list.
void InstallVIPDrawingHooks();

// The column-major frame of a VIP (axis, second axis, normal, position).
void GetVIPFrameMatrix(const VIPRecord& vip, double* m);
// The plane's frame (u, v, normal) at origin.
void GetPlaneFrameMatrix(const Plane3D& plane, const float* origin, double* m);

// Binds a texture in decal mode, or unbinds and disables texturing for 0.
void BindDecalTexture(unsigned texture);

// Depth function GL_LEQUAL for a scope, the previous one restored after.
class LequalDepth {
 public:
  LequalDepth();
  ~LequalDepth();
  LequalDepth(const LequalDepth&) = delete;
  LequalDepth& operator=(const LequalDepth&) = delete;

 private:
  int saved_;
};

// Camera glyph size of the window drawing the image (0.04 without one).
double ViewCameraSize(const GLContext* context);

void DrawImage3DCamera(Image3D& image, int highlight);
void DrawImage3DMesh(Image3D& image);
void BuildImage3DDisplayList(Image3D& image);
void DrawImage3DPlanes(Image3D& image);
void DrawPlaneOutline(const Plane3D& plane);
void DrawVirtualCamera(const Plane3D& plane, double size);
// The first count VIPs of a plane in the current colour.
void DrawPlaneVIPs(Image3D& image, int plane, int count);
void DrawVIPPatch(Image3D& image, const VIPRecord& vip);
void UploadDepthTexture(Image3D& image);
void DrawDepthMap(Image3D& image);
// VIP::Draw with the plane mode as a number (1 planes, 0 only plane-guided ones).
void DrawVIPModelImages(VIPModel& model, bool showVIPs, int planeMode, int vipIndex);

// The full-size texture of an image, uploaded from its pixels when it has
// none; 0 for a null image or one with neither pixels nor texture.
unsigned PatchTextureOf(BasicImage* image);

// One side's VIPs of the pairs as squares (side 0 the a's, 1 the b's).
void DrawVIPSquares(const VIPPair* pairs, int count, int side);
// Lines from each a to its b placed by M (column-major) and the animation's
// scale, then both ends' squares.
void DrawVIPMatchLines(const AlignmentAnimation& animation, const VIPPair* pairs, const double* M, int count);
// x -> t + R s x on the current matrix.
void ApplySimilarityGL(const Similarity3D& similarity);

// Patch lists.
void PreparePatchTextures(PatchMatchList& list);
void BuildTextureTable(PatchMatchList::Side& side);
// Texture factors of an image's texture in a side's table (filled when
// missing or stale); null for no texture.
const float* TextureFactors(PatchMatchList::Side& side, BasicImage* image);
void DrawPatchOfSide(PatchMatchList& list, int side, int index);
void DrawSideGrid(PatchMatchList& list, int width, int height, float fraction);
void DrawPairGrid(PatchMatchList& list, int width, int height, float fraction);

}  // namespace marovane
