// The keypoint text tarnwick writes (count and 128, then per keypoint a
// position line and its 128 values) and the "-display" drawing of keypoints
// into an image. Single-threaded; the caller owns streams and image.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tarnwick/image.h"
#include "tarnwick/keypoint.h"

namespace tarnwick {

// The text of the keys, exactly as printf with the format of the program.
std::string FormatKeypointText(const std::vector<Keypoint>& keys);
// Writes the text to out and "%d keypoints found.\n" to err.
bool PrintKeypointText(FILE* out, const std::vector<Keypoint>& keys, FILE* err);

// Draws an arrow of length 6 * scale along each keypoint's direction, then
// reports the count on err.
void MarkKeypoints(Image* image, const std::vector<Keypoint>& keys, FILE* err);
// One stroke between two points of the keypoint's frame, drawn only when
// both ends fall inside the image.
void DrawKeypointStroke(Image* image, const Keypoint& key, float x1, float y1, float x2, float y2);
void PaintLine(Image* image, int r1, int c1, int r2, int c2);

}  // namespace tarnwick
