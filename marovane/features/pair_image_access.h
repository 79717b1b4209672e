// What pair records, matching and the pools read of an image, as one table
// of functions. The image object installs its table; until one is installed
// every image looks unnamed and featureless, so pair operations do nothing.
// Pair code never sees the image class itself, only BasicImage pointers.
// Install the table before worker threads start; reading it is thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "marovane/features/matrix2d.h"

class BasicImage;

struct PairImageAccess {
  int (*featureCount)(const BasicImage* image);
  // Name without folder and extension; "" for an unnamed image.
  std::string (*fileTitle)(const BasicImage* image);
  // Path without extension, as the image holds it.
  std::string (*basePath)(const BasicImage* image);
  // Extension without the dot ("" when there is none).
  std::string (*extension)(const BasicImage* image);
  int (*index)(const BasicImage* image);
  int (*width)(const BasicImage* image);
  int (*height)(const BasicImage* image);
  float (*focalLength)(const BasicImage* image);
  // Rows x, y, colour, scale, orientation; null when none are loaded.
  const FloatMatrix* (*locations)(const BasicImage* image);
  // At most maxCount 128-byte rows (all when maxCount <= 0), read on demand.
  const ByteMatrix* (*descriptors)(BasicImage* image, int maxCount);
  // Undistortion: under the image's named mutex, loads the 24-bit pixels and
  // keeps them resident (rows of 3 * width bytes, top row first); null when
  // they cannot be loaded. ReleasePixels drops the residency and the pixels.
  const uint8_t* (*lockPixels)(BasicImage* image);
  void (*releasePixels)(BasicImage* image);
  // Writes a 24-bit buffer as JPEG (quality 100, no EXIF); 1 on success.
  int (*saveJpeg)(const uint8_t* rgb, int width, int height, const std::string& path);
};

// The table in use (never null).
const PairImageAccess& PairImages();
// Installs a table; null puts back the featureless default.
void SetPairImageAccess(const PairImageAccess* access);
