// Keypoint drawing in the current GL frame: the whole location table by its
// width (ellipses, scale-and-orientation keypoints, rectangles, points), one
// keypoint at a time, keypoint patches as textured quads, and the colour of
// a keypoint scale from a shared palette. Render thread only.
#pragma once

#include "marovane/features/detection/feature_data.h"

namespace marovane {

// Mode 0 draws nothing, 2 forces boxes, any other value follows
// FeatureDisplayStyle. Keypoints of one primitive go in one batch with the
// vertices transformed here.
void DrawLocations(const LocationMatrix& locations, int mode);

// One keypoint (a row of the location table) under its own matrix.
void DrawFeatureArrow(const float* row);
void DrawFeatureBox(const float* row);
// The square -1..1 with its orientation line along x, in the current matrix.
void DrawUnitBox();
void DrawFeatureEllipse(const float* row);
void DrawFeatureRectangle(const float* row);
// texScale turns image x and y into texture coordinates.
void DrawFeaturePatch(const float* row, const float texScale[2]);
void DrawFeaturePatchRotated(const float* row, const float texScale[2]);

// Palette index of a scale: the smallest k with 2^k >= scale^2 * 64.
int FeatureScaleIndex(float scale);
// The colour of a scale (the palette as SetFeatureColourByScale moves it).
void FeatureColourOfScale(float scale, float rgb[3]);
// Sets the GL colour of a scale; scale 0 refills the palette and switches
// between palette and plain red.
void SetFeatureColourByScale(float scale);
// The palette's generation (odd: palette colours in use) and entry i.
int FeaturePaletteGeneration();
const float* FeaturePaletteEntry(int i);

}  // namespace marovane
