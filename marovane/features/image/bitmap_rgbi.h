// BitmapRGBI: the program's pixel container, one block of 8-bit grey or
// 24-bit RGB pixels, rows top to bottom without padding; plus the image files
// the program reads and writes itself (PGM, PPM; JPEG in jpeg_io.cpp) and the
// loading of any image file by its extension. The bitmap owns its block and
// is never copied; one thread uses a bitmap at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace marovane {

// An owned block of pixel bytes (made with array new) that reads as a plain
// pointer: pixels[i], pixels + n, !pixels.
class PixelBlock {
 public:
  PixelBlock() = default;
  PixelBlock(const PixelBlock&) = delete;
  PixelBlock& operator=(const PixelBlock&) = delete;

  operator uint8_t*() const { return block_.get(); }
  uint8_t* get() const { return block_.get(); }
  // Frees the block held and holds this one (null: none).
  void reset(uint8_t* block = nullptr) { block_.reset(block); }
  // Hands the block over to other, which frees what it held.
  void MoveTo(PixelBlock& other) { other.block_ = std::move(block_); }

 private:
  std::unique_ptr<uint8_t[]> block_;
};

class BitmapRGBI {
 public:
  int bits = 24;  // 8, 24, or 0 for a header-only bitmap (size known, no pixels)
  int height = 0;
  int width = 0;
  PixelBlock pixels;          // null when none are held
  int pixelsChanged = 0;      // set by every allocation; cleared by the texture upload

  BitmapRGBI() = default;
  BitmapRGBI(const BitmapRGBI&) = delete;
  BitmapRGBI& operator=(const BitmapRGBI&) = delete;

  // Keeps the block when sizes and depth are unchanged; otherwise stores them
  // and allocates width x height x bits / 8 bytes, uninitialised. No block for
  // a size or depth <= 0, or for more than 2^31 - 1 bytes. True when a block
  // of that size is held afterwards.
  bool Allocate(int width, int height, int bits);
  void CopyPixels(int width, int height, int bits, const uint8_t* source);
  // Takes ownership of a block made with array new (freed even when refused).
  void AdoptBuffer(int width, int height, int bits, uint8_t* buffer);
  // Moves everything from other, which is left without pixels.
  void TakeFrom(BitmapRGBI& other);
  void FreePixels();

  // RGB of pixel (x, y), which must lie inside; grey repeats its value.
  void GetPixel(uint8_t* out3, int x, int y) const;
  // Mean of the size x size window around (x, y); the pixel itself near the
  // border; black outside or without pixels.
  void GetPixelAveraged(uint8_t* out3, int x, int y, int size) const;
  // Bilinear sample of a 24-bit bitmap, pixel centres at (i + 0.5, j + 0.5);
  // 1 when (x, y) lay inside the sampling area, 0 when it was clamped.
  int SampleBilinear(uint8_t* out3, float x, float y) const;

  // Binary (P5, P6) or text (P2, P3) PGM/PPM into the requested depth (8 or
  // 24; 0 reads the size only). 1 on success; a refused or truncated file
  // returns 0 with a log line.
  int ReadPGM(const char* path, int bits);
  int ReadPPM(const char* path, int bits);
  int WritePGM(const char* path) const;
  int WritePPM(const char* path) const;

  // JPEG (jpeg_io.cpp). photoInfo, when given, receives focal length in
  // pixels, latitude, longitude and altitude.
  int LoadJpeg(const char* path, int bits, double* photoInfo);
  int SaveJpeg(const char* path, int quality) const;
  // Into an open binary stream, which the caller flushes and closes.
  int WriteJpeg(std::FILE* file, int quality) const;

  // Any supported type by extension: jpg, ppm, pgm, else the plug-in reader.
  int LoadImageFile(const char* path, int bits);

 private:
  int ReadPortableAnymap(const char* path, int bits);
  int WritePortableAnymap(const char* path, bool colour) const;
};

// The grey weighting of the whole program (as 32-bit floats; their sum lies
// just below 1, so white becomes 254), summed in double, truncated.
inline uint8_t GreyFromRGB(uint8_t r, uint8_t g, uint8_t b) {
  const float kRed = 0.28965f, kGreen = 0.60581f, kBlue = 0.10454f;
  return static_cast<uint8_t>(static_cast<double>(kRed) * r + static_cast<double>(kGreen) * g +
                              static_cast<double>(kBlue) * b);
}

}  // namespace marovane
