// Conversions between BitmapRGBI and the device-independent bitmap block
// (a 40-byte information header, then bottom-up rows of blue, green, red,
// each padded to 4 bytes) used for the clipboard, file-dialog previews and
// view capture, and the white-border trimming of captured views. Pure byte
// code on caller-owned buffers; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace marovane {

class BitmapRGBI;

constexpr int kDibHeaderBytes = 40;

// Bytes of one DIB row of width pixels (3 per pixel, padded to 4).
inline int64_t DibRowStride(int width) { return (3 * static_cast<int64_t>(width) + 3) & ~int64_t{3}; }

// Header and rows of a 24-bit bitmap with pixels; empty for anything else.
std::vector<uint8_t> MakeDibFromBitmap(const BitmapRGBI& bitmap);
// dibRows hold height rows of DibRowStride(width) bytes, bottom row first;
// bitmap becomes their top-down RGB copy (nothing when width x height is 0).
void BitmapFromDib(BitmapRGBI& bitmap, const uint8_t* dibRows, int width, int height);
// Any image file as 24 bits, returned as a DIB block; a feature file name
// (".sift", ".mser") stands for its photograph. Empty on failure.
std::vector<uint8_t> LoadImageFileAsDib(const char* path);

// Bounding rectangle, with a one-pixel margin, of the non-white pixels of an
// RGB buffer (rows padded to 4 bytes when rowAlign is 4); the outermost rows
// and columns are not examined. w = h = 0 when nothing was found.
void FindNonWhiteRect(int width, int height, const uint8_t* pixels, int* x, int* y, int* w, int* h, int rowAlign);
// Moves the sub-rectangle to the start of the buffer as a compact image.
void CropImageInPlace(int fullWidth, uint8_t* pixels, int x, int y, int width, int height, int rowAlign);

}  // namespace marovane
