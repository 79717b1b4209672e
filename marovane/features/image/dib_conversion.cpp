/*
 * Converts between the program's top-down RGB bitmaps and Windows DIB blocks, whose rows run
 * bottom-up in blue-green-red order with padding, and trims white borders from raw 24-bit pixels.
 * LoadImageFileAsDib chains path clean-up, BitmapRGBI::LoadImageFile and MakeDibFromBitmap.
 * FindNonWhiteRect yields a rectangle in the form CropImageInPlace takes; both must be given the
 * same rowAlign, or they would disagree on where rows start.
 */
#include "marovane/features/image/dib_conversion.h"

#include <cstring>
#include <string>

#include "marovane/features/base/text_compare.h"
#include "marovane/features/image/bitmap_rgbi.h"

namespace marovane {

namespace {

// Any rowAlign but 4 means packed rows: 5 pixels take 15 bytes packed and 16 in a DIB.
int64_t RowBytes(int width, int rowAlign) { return rowAlign == 4 ? DibRowStride(width) : 3 * static_cast<int64_t>(width); }

// Writes the low byte first whatever the machine's own order: 300 becomes 44, 1, 0, 0.
void PutU32(uint8_t* at, uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(v >> (8 * k));
}

bool IsWhite(const uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

}  // namespace

// An empty vector stands for failure, which includes bitmaps that are not 24-bit.
std::vector<uint8_t> MakeDibFromBitmap(const BitmapRGBI& bitmap) {
  if (bitmap.bits != 24 || !bitmap.pixels || bitmap.width <= 0 || bitmap.height <= 0) return {};
  int64_t stride = DibRowStride(bitmap.width);
  // The zero fill supplies the row padding and the header fields not set below.
  std::vector<uint8_t> block(static_cast<size_t>(kDibHeaderBytes + stride * bitmap.height), 0);
  PutU32(&block[0], kDibHeaderBytes);
  PutU32(&block[4], static_cast<uint32_t>(bitmap.width));
  PutU32(&block[8], static_cast<uint32_t>(bitmap.height));
  block[12] = 1;   // planes
  block[14] = 24;  // bits per pixel; no compression, all else 0
  for (int r = 0; r < bitmap.height; ++r) {
    const uint8_t* source = bitmap.pixels + static_cast<size_t>(r) * bitmap.width * 3;
    // Row 0 goes to the last slot: with a height of 2, rows 0 and 1 land in slots 1 and 0.
    uint8_t* target = &block[kDibHeaderBytes + (bitmap.height - 1 - r) * stride];
    for (int c = 0; c < bitmap.width; ++c) {
      target[3 * c] = source[3 * c + 2];
      target[3 * c + 1] = source[3 * c + 1];
      target[3 * c + 2] = source[3 * c];
    }
  }
  return block;
}

// dibRows points at the first pixel row, not at the header, and must hold height times the DIB
// stride in bytes. Null rows or a bad size leave the bitmap untouched.
void BitmapFromDib(BitmapRGBI& bitmap, const uint8_t* dibRows, int width, int height) {
  if (!dibRows || width <= 0 || height <= 0 || !bitmap.Allocate(width, height, 24)) return;
  int64_t stride = DibRowStride(width);
  for (int r = 0; r < height; ++r) {
    const uint8_t* source = dibRows + (height - 1 - r) * stride;
    uint8_t* target = bitmap.pixels + static_cast<size_t>(r) * width * 3;
    for (int c = 0; c < width; ++c) {
      target[3 * c] = source[3 * c + 2];
      target[3 * c + 1] = source[3 * c + 1];
      target[3 * c + 2] = source[3 * c];
    }
  }
}

std::vector<uint8_t> LoadImageFileAsDib(const char* path) {
  // Leading double quotes are skipped; a quoted path ends at its closing quote.
  std::string cleaned = path ? path : "";
  // For "a.jpg" in quotes, start is 1; the closing quote is then found at index 5 with nothing
  // behind it, which leaves a.jpg.
  size_t start = cleaned.find_first_not_of('"');
  cleaned = start == std::string::npos ? "" : cleaned.substr(start);
  size_t quote = cleaned.find('"');
  if (quote != std::string::npos) {
    size_t end = cleaned.find('"', quote + 1);
    cleaned = cleaned.substr(0, quote) + cleaned.substr(quote + 1, end == std::string::npos ? std::string::npos : end - quote - 1);
  }
  size_t dot = cleaned.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = cleaned.substr(dot + 1);
    // These names stand for the picture beside them, so photo.sift loads photo.jpg. The comparison
    // is case-sensitive.
    if (ext == "sift" || ext == "mser") cleaned = cleaned.substr(0, dot + 1) + "jpg";
  }
  BitmapRGBI bitmap;
  // The plug-in hook is not told the depth, so it is checked here.
  if (!bitmap.LoadImageFile(cleaned.c_str(), 24) || bitmap.bits != 24) return {};
  return MakeDibFromBitmap(bitmap);
}

// Looks for the first and last row and column with a non-white pixel, ignoring the outermost pixel
// on each side. An all-white image gives four zeros.
void FindNonWhiteRect(int width, int height, const uint8_t* pixels, int* x, int* y, int* w, int* h, int rowAlign) {
  *x = *y = *w = *h = 0;
  if (width <= 0 || height <= 0 || !pixels) return;
  int64_t stride = RowBytes(width, rowAlign);
  auto pixel = [&](int c, int r) { return pixels + r * stride + 3 * static_cast<int64_t>(c); };
  // Stops at the first non-white pixel, so only blank rows are read in full.
  auto rowHasInk = [&](int r) {
    for (int c = 1; c <= width - 2; ++c) {
      if (!IsWhite(pixel(c, r))) return true;
    }
    return false;
  };
  auto columnHasInk = [&](int c) {
    for (int r = 1; r <= height - 2; ++r) {
      if (!IsWhite(pixel(c, r))) return true;
    }
    return false;
  };
  int top = 0, bottom = 0, left = 0, right = 0;
  for (int r = 1; r <= height - 2; ++r) {
    if (rowHasInk(r)) {
      top = r;
      break;
    }
  }
  for (int r = height - 2; r >= 1; --r) {
    if (rowHasInk(r)) {
      bottom = r;
      break;
    }
  }
  for (int c = 1; c <= width - 2; ++c) {
    if (columnHasInk(c)) {
      left = c;
      break;
    }
  }
  for (int c = width - 2; c >= 1; --c) {
    if (columnHasInk(c)) {
      right = c;
      break;
    }
  }
  *x = left;
  *y = top;
  // Adds one pixel on each side, which stays inside because the scans skipped the border: left 10
  // and right 20 give x = 9 and w = 13, columns 9 to 21. Marks spanning fewer than three rows or
  // columns report their position with zero width and height.
  if (right - left > 1 && bottom - top > 1) {
    *x = left - 1;
    *y = top - 1;
    *w = right - left + 3;
    *h = bottom - top + 3;
  }
}

// The full height is not passed in, so the caller must keep y + height within the image.
void CropImageInPlace(int fullWidth, uint8_t* pixels, int x, int y, int width, int height, int rowAlign) {
  if (!pixels || width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > fullWidth) return;
  int64_t sourceStride = RowBytes(fullWidth, rowAlign), targetStride = RowBytes(width, rowAlign);
  // Going from the top down is what makes this work in place: a target row ends no later than the
  // next source row begins, so unread rows stay intact.
  for (int r = 0; r < height; ++r) {
    // A row's source and target can overlap, for instance when y is 0 and x is small, so memcpy
    // would not do.
    std::memmove(pixels + r * targetStride, pixels + (y + r) * sourceStride + 3 * static_cast<int64_t>(x),
                 static_cast<size_t>(3 * static_cast<int64_t>(width)));
  }
}

}  // namespace marovane
