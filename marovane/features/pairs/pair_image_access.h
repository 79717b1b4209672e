// What pair records, matching and the pools read of an image, as one table
// of functions. The default table reads BasicImage; tests and benchmarks
// install stand-ins. Pair code reaches images only through it. Install a
// table before worker threads start; reading it is thread-safe.
#pragma once

#include <string>

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

class BasicImage;
class BitmapRGBI;
class GLContext;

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
  // keeps them resident; null when they cannot be loaded. token receives
  // what releasePixels needs to put the image back as it was (pixels the
  // owner supplied stay, loaded ones are freed).
  const BitmapRGBI* (*lockPixels)(BasicImage* image, int* token);
  void (*releasePixels)(BasicImage* image, int token);
  // Writes a bitmap as JPEG (quality 100, no EXIF); 1 on success.
  int (*saveJpeg)(const BitmapRGBI& bitmap, const std::string& path);
  // The window drawing the image (not owned); null when none. A table
  // without it (null) means no window.
  GLContext* (*glContext)(const BasicImage* image);
};

// The table in use (never null).
const PairImageAccess& PairImages();
// Installs a table; null puts back the BasicImage table.
void SetPairImageAccess(const PairImageAccess* access);

}  // namespace marovane
