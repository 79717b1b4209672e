// The OpenGL side of a workspace image: its full-size texture (a power of
// two, at most 2048 on a side, the image in its bottom-left part), its
// 256 x 256 thumbnail, its keypoint list, and the drawings of the image in
// pixel units, in cells, and inside its camera frustum in 3-D. All names
// live in the image's window context; operations that make textures from
// other threads take that context first and the image's named mutex second.
#pragma once

#include <cstdint>

#include "marovane/features/detection/basic_image.h"

namespace marovane {

// The smallest power of two >= n (1 for n <= 1).
int NextPowerOfTwo(int n);

// Area average (the box filter of a scaler) of a grey or RGB block into an
// RGB block (grey as luminance) or a block of the source's channels; rows
// top to bottom, no padding. Large blocks are split over the cores.
void ScaleImageArea(const uint8_t* source, int width, int height, int channels, uint8_t* out, int outWidth,
                    int outHeight, int outChannels);

// The rectangle (x0, y0, x1, y1) a width x height image is letterboxed into
// inside a cell.
void ThumbnailRect(int width, int height, int cellWidth, int cellHeight, int out[4]);

// Textures; the caller has the context current where noted.
void UploadTexture(BasicImage& image);  // context current, pixels present
void MakeThumbnailTexture(BasicImage& image);
unsigned GetFullTexture(BasicImage& image);
int RefreshFullTexture(BasicImage& image);  // context current
int EnsureThumbnail(BasicImage& image, int force);
void FreeFullTexture(BasicImage& image);  // context current; thumbnail kept
// Deletes all three names (the image is going); context current.
void ReleaseImageTextures(BasicImage& image);
// Forgets the names without deleting them (the context was replaced).
void ResetGLIds(BasicImage& image);

// Drawings in the current frame.
void DrawImage(BasicImage& image);
int DrawThumbnail(BasicImage& image);
void DrawThumbnailInRect(BasicImage& image, int cellWidth, int cellHeight, int frameMode);
void DrawThumbnailCropped(BasicImage& image);
void DrawTexturedQuad(BasicImage& image, const float* corners, const float* textureCorners, bool textured);
void DrawFeatures(BasicImage& image);
void DrawImageAtFocal(BasicImage& image, bool drawThumbnail, bool pick);
void DrawInCamera(BasicImage& image, bool drawThumbnail, int highlight, bool pick);
// The image undistorted by the radial terms k (pixel units), or with
// invertModel through the inverse of the one-term model at the focal length.
void DrawUndistorted(BasicImage& image, const double k[2], bool invertModel);
// The displacement factor m of a node at centred radius r (pixels).
double UndistortionFactor(double r, const double k[2], bool invertModel, double focal);
// The viewing pyramid, camera at the origin looking along +z.
void DrawFrustum(const PhotoINFO& photo, int highlight, int filled);

// The engine's texture hooks; nothing is installed in the batch modes.
void InstallImageTextureHooks();

}  // namespace marovane
