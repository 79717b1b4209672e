/*
 * Holds pixels in one owned block and moves them between memory and image files. Anything that
 * needs a block of a new size or depth goes through Allocate, which settles the size and depth
 * first; readers then fill the block, and samplers and writers only read it. Both PGM and PPM
 * readers end in one parser and both writers in one routine, which convert between grey and RGB
 * when the depth asked for differs from the file's. LoadImageFile picks a reader from the
 * extension and falls back to the global ImageLoaderHook. Failures come back as 0 or a null block,
 * not as exceptions from the block allocation.
 */
#include "marovane/features/image/bitmap_rgbi.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/text_compare.h"
#include "marovane/features/image/devil_loader.h"

namespace marovane {

namespace {

// Byte count of a block, or -1 when it would not fit the int sizes the rest
// of the program computes with.
int64_t BlockBytes(int width, int height, int bits) {
  // A header-only depth of 0 is turned away here too, which is how Allocate comes to store a size
  // without a block.
  if (width <= 0 || height <= 0 || bits <= 0) return -1;
  // The product is formed in 64 bits: 70000 x 70000 at 24 bits gives 14,700,000,000, which an int
  // could not show to be too large.
  int64_t bytes = static_cast<int64_t>(width) * height * (bits / 8);
  return bytes > INT_MAX ? -1 : bytes;
}

// "%7s": white space, then at most 7 characters up to the next white space.
bool ReadWord(FILE* file, char (&word)[8]) {
  // The character stays an int, since std::isspace needs an unsigned char value or EOF.
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  int n = 0;
  // Stopping at 7 leaves room for the terminator. A longer word is cut, so "P5P5P5P5P5" becomes
  // "P5P5P5P" and matches no known magic.
  for (; c != EOF && !std::isspace(c) && n < 7; c = std::fgetc(file)) word[n++] = static_cast<char>(c);
  // The character that ended the word goes back, so that the next read starts exactly behind the
  // word.
  if (c != EOF) std::ungetc(c, file);
  word[n] = '\0';
  return n > 0;
}

// Spreads n grey bytes at the start of block into 3n bytes, from the end so
// no second block is needed.
void ExpandGreyInPlace(uint8_t* block, int64_t n) {
  // Pixel i is written at 3i and above, never below i, so grey values still to be read survive.
  // With n = 2, i = 1 fills bytes 3 to 5 before i = 0 fills bytes 0 to 2.
  for (int64_t i = n - 1; i >= 0; --i) {
    uint8_t v = block[i];
    block[3 * i] = block[3 * i + 1] = block[3 * i + 2] = v;
  }
}

}  // namespace

// Width, height and bits are stored even when no block results, so a false return leaves a bitmap
// with a size and null pixels. The flag is raised for a reused block as well, because the caller
// is about to overwrite it.
bool BitmapRGBI::Allocate(int w, int h, int b) {
  if (!pixels || w != width || h != height || b != bits) {
    // Freeing first keeps the old and the new block from being held at the same time.
    FreePixels();
    width = w;
    height = h;
    bits = b;
    int64_t bytes = BlockBytes(w, h, b);
    if (bytes > 0) pixels.reset(new (std::nothrow) uint8_t[bytes]);
  }
  pixelsChanged = 1;
  return pixels != nullptr;
}

// source must hold w x h x b / 8 bytes and must not point into this bitmap, whose block Allocate
// may free before the copy. Refused arguments leave the bitmap unchanged.
void BitmapRGBI::CopyPixels(int w, int h, int b, const uint8_t* source) {
  if (w <= 0 || h <= 0 || (b != 8 && b != 24) || !source) return;
  if (Allocate(w, h, b)) std::memcpy(pixels, source, static_cast<size_t>(BlockBytes(w, h, b)));
}

void BitmapRGBI::AdoptBuffer(int w, int h, int b, uint8_t* buffer) {
  // Resetting the block to the pointer it already holds would delete it and keep a dangling
  // pointer.
  if (buffer == pixels) return;
  // A refusal deletes the buffer but leaves the bitmap's own pixels and size in place.
  if (w <= 0 || h <= 0 || (b != 8 && b != 24) || !buffer || BlockBytes(w, h, b) < 0) {
    delete[] buffer;
    return;
  }
  pixels.reset(buffer);
  width = w;
  height = h;
  bits = b;
  pixelsChanged = 1;
}

// The other bitmap keeps its size and depth; with its pixels null, its next Allocate makes a new
// block even for the same size. The changed flag travels along, so a pending upload is not lost.
void BitmapRGBI::TakeFrom(BitmapRGBI& other) {
  // Without this test the block would be freed before it could be moved.
  if (&other == this) return;
  FreePixels();
  bits = other.bits;
  width = other.width;
  height = other.height;
  other.pixels.MoveTo(pixels);
  pixelsChanged = other.pixelsChanged;
}

void BitmapRGBI::FreePixels() { pixels.reset(); }

void BitmapRGBI::GetPixel(uint8_t* out3, int x, int y) const {
  // The index counts pixels, not bytes, and is widened before multiplying; a 24-bit pixel then
  // starts at byte 3i.
  size_t i = static_cast<size_t>(y) * width + x;
  if (bits == 24 && pixels) {
    std::memcpy(out3, pixels + 3 * i, 3);
  } else if (bits == 8 && pixels) {
    out3[0] = out3[1] = out3[2] = pixels[i];
  } else {
    out3[0] = out3[1] = out3[2] = 0;
  }
}

void BitmapRGBI::GetPixelAveraged(uint8_t* out3, int x, int y, int size) const {
  out3[0] = out3[1] = out3[2] = 0;
  if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return;
  // An even size grows to the next odd one: 4 gives half = 2 and a 5 x 5 window, which is why n is
  // worked out from half and not from size.
  int half = size / 2;
  // The top border is a fixed 2 rows; windows wider than 5 need their own.
  int top = half > 2 ? half : 2;
  if (x < half || x >= width - half || y < top || y >= height - half) {
    GetPixel(out3, x, y);
    return;
  }
  int sum[3] = {0, 0, 0};
  uint8_t p[3];
  for (int r = y - half; r <= y + half; ++r) {
    for (int c = x - half; c <= x + half; ++c) {
      GetPixel(p, c, r);
      for (int k = 0; k < 3; ++k) sum[k] += p[k];
    }
  }
  int n = (2 * half + 1) * (2 * half + 1);
  for (int k = 0; k < 3; ++k) out3[k] = static_cast<uint8_t>(sum[k] / n);
}

// Works from the four pixel centres around (x, y). At x = 1.0 the offset from the first centre is
// 0.5, so columns 0 and 1 weigh half each. The result is truncated, not rounded.
int BitmapRGBI::SampleBilinear(uint8_t* out3, float x, float y) const {
  out3[0] = out3[1] = out3[2] = 0;
  if (bits != 24 || !pixels || width <= 0 || height <= 0) return 0;
  const float minX = 0.5f, maxX = width - 0.5f, minY = 0.5f, maxY = height - 0.5f;
  // Taken before the clamping below, which would make every point look inside; NaN fails the
  // comparisons and gives 0.
  int inside = x >= minX && x <= maxX && y >= minY && y <= maxY;
  if (!(x >= minX)) x = minX;  // also catches NaN
  if (x > maxX) x = maxX;
  if (!(y >= minY)) y = minY;
  if (y > maxY) y = maxY;
  int i = static_cast<int>(std::floor(x - 0.5f)), j = static_cast<int>(std::floor(y - 0.5f));
  float fx = (x - 0.5f) - i, fy = (y - 0.5f) - j;
  // At x = width - 0.5, i is already the last column and i + 1 would lie outside the row, so that
  // direction is not interpolated. The same holds for y, and for bitmaps one pixel wide or high.
  bool alongX = x != minX && x != maxX, alongY = y != minY && y != maxY;
  auto at = [&](int c, int r, int k) { return static_cast<float>(pixels[3 * (static_cast<size_t>(r) * width + c) + k]); };
  for (int k = 0; k < 3; ++k) {
    float v;
    if (!alongX && !alongY) {
      v = at(i, j, k);
    } else if (!alongX) {
      v = (1 - fy) * at(i, j, k) + fy * at(i, j + 1, k);
    } else if (!alongY) {
      v = (1 - fx) * at(i, j, k) + fx * at(i + 1, j, k);
    } else {
      v = (1 - fx) * (1 - fy) * at(i, j, k) + fx * (1 - fy) * at(i + 1, j, k) + (1 - fx) * fy * at(i, j + 1, k) +
          fx * fy * at(i + 1, j + 1, k);
    }
    out3[k] = static_cast<uint8_t>(v);
  }
  return inside;
}

// The magic in the file decides between grey and colour, not the method called, so either one
// reads both kinds.
int BitmapRGBI::ReadPGM(const char* path, int b) { return ReadPortableAnymap(path, b); }
int BitmapRGBI::ReadPPM(const char* path, int b) { return ReadPortableAnymap(path, b); }

// Checks the header, then the bytes left, and only then allocates. Refusals before the allocation
// leave the bitmap as it was; a failure after it leaves no pixels.
int BitmapRGBI::ReadPortableAnymap(const char* path, int b) {
  FileStream file = OpenFileStream(path, "rb");
  if (!file) return 0;
  char magic[8];
  int w = 0, h = 0, maxValue = 0;
  if (!ReadWord(file.get(), magic) || !ReadDecimal(file.get(), &w) || !ReadDecimal(file.get(), &h) ||
      !ReadDecimal(file.get(), &maxValue)) {
    return 0;
  }
  bool binary = !std::strcmp(magic, "P5") || !std::strcmp(magic, "P6");
  bool text = !std::strcmp(magic, "P2") || !std::strcmp(magic, "P3");
  bool colour = !std::strcmp(magic, "P6") || !std::strcmp(magic, "P3");
  // Foreign files are refused silently, like every other image reader.
  if ((!binary && !text) || maxValue > 255 || w <= 0 || h <= 0 || (b != 0 && b != 8 && b != 24)) return 0;
  if (b == 0) {
    // The false result is expected and ignored: depth 0 stores the size and drops any old block.
    Allocate(w, h, 0);
    return 1;
  }
  if (binary) std::fgetc(file.get());  // the one white-space character after the header
  int64_t pixelCount = static_cast<int64_t>(w) * h;
  int64_t samples = pixelCount * (colour ? 3 : 1);
  // Binary samples are one byte each; text samples at least one character.
  int64_t left = BytesLeft(file.get());
  // Checking before allocating stops a tiny file that claims 100000 x 100000 pixels from claiming
  // memory. For text this is only a lower bound, so the loop below can still run out of numbers.
  if (left < samples) {
    LogPrintf("ERROR: %s is truncated\r\n", path);
    return 0;
  }
  if (!Allocate(w, h, b)) {
    LogPrintf("ERROR: %s: %dx%d pixels cannot be held\r\n", path, w, h);
    return 0;
  }
  bool complete = true;
  if (binary && !colour) {
    complete = std::fread(pixels, 1, pixelCount, file.get()) == static_cast<size_t>(pixelCount);
    // The grey bytes fill the first third of the 24-bit block and are then spread over all of it.
    if (b == 24) ExpandGreyInPlace(pixels, pixelCount);
  } else if (binary && b == 24) {
    complete = std::fread(pixels, 1, samples, file.get()) == static_cast<size_t>(samples);
  } else if (binary) {
    // One row of RGB is enough of a buffer for turning colour into grey.
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int r = 0; r < h && complete; ++r) {
      complete = std::fread(row.data(), 1, row.size(), file.get()) == row.size();
      for (int c = 0; c < w; ++c) pixels[static_cast<size_t>(r) * w + c] = GreyFromRGB(row[3 * c], row[3 * c + 1], row[3 * c + 2]);
    }
  } else {
    int v[3];
    for (int64_t i = 0; i < pixelCount && complete; ++i) {
      for (int k = 0; k < (colour ? 3 : 1) && complete; ++k) complete = ReadDecimal(file.get(), &v[k]);
      if (!complete) break;
      if (!colour) v[1] = v[2] = v[0];
      uint8_t rgb[3] = {static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2])};
      if (b == 24) {
        std::memcpy(pixels + 3 * i, rgb, 3);
      } else {
        // Grey samples skip the weighting, which would darken them: 40 would come out as 39.
        pixels[i] = colour ? GreyFromRGB(rgb[0], rgb[1], rgb[2]) : rgb[0];
      }
    }
  }
  if (!complete) {
    LogPrintf("ERROR: %s is truncated\r\n", path);
    // Half-read pixels are not left to the caller; the size and depth stay set.
    FreePixels();
    return 0;
  }
  return 1;
}

int BitmapRGBI::WritePGM(const char* path) const { return WritePortableAnymap(path, false); }
int BitmapRGBI::WritePPM(const char* path) const { return WritePortableAnymap(path, true); }

int BitmapRGBI::WritePortableAnymap(const char* path, bool colour) const {
  // Tested before opening, because mode "wb" would already have created or emptied the file.
  if (!pixels || (bits != 8 && bits != 24)) return 0;
  FileStream file = OpenFileStream(path, "wb");
  if (!file) return 0;
  // The last header line ends in a lone \n because the reader skips exactly one character there; a
  // \r\n would shift every sample by one byte.
  std::fprintf(file.get(), colour ? "P6\r\n%d %d\r\n255\n" : "P5\r\n%d %d\r\n255\n", width, height);
  size_t n = static_cast<size_t>(width) * height;
  bool written;
  // True when the depth already matches the format, 24 bits for P6 or 8 for P5, so the block is
  // written as it stands.
  if ((bits == 24) == colour) {
    written = std::fwrite(pixels, 1, n * (bits / 8), file.get()) == n * (bits / 8);
  } else {
    std::vector<uint8_t> converted(colour ? 3 * n : n);
    for (size_t i = 0; i < n; ++i) {
      if (colour) {
        converted[3 * i] = converted[3 * i + 1] = converted[3 * i + 2] = pixels[i];
      } else {
        converted[i] = GreyFromRGB(pixels[3 * i], pixels[3 * i + 1], pixels[3 * i + 2]);
      }
    }
    written = std::fwrite(converted.data(), 1, converted.size(), file.get()) == converted.size();
  }
  // Closing comes first in the condition so that it also happens after a short write, and its own
  // failure counts too.
  return CloseFileStream(file) && written ? 1 : 0;
}

// The hook is not told the depth b, so a caller that relies on a depth must check bits afterwards.
// Only "jpg" selects the JPEG reader; "jpeg" goes to the hook.
int BitmapRGBI::LoadImageFile(const char* path, int b) {
  const char* dot = path ? std::strrchr(path, '.') : nullptr;
  if (!dot) return 0;
  const char* ext = dot + 1;
  if (EqualsNoCase(ext, "jpg")) return LoadJpeg(path, b, nullptr);
  if (EqualsNoCase(ext, "ppm")) return ReadPPM(path, b);
  if (EqualsNoCase(ext, "pgm")) return ReadPGM(path, b);
  return ImageLoaderHook ? ImageLoaderHook(this, path) : 0;
}

}  // namespace marovane
