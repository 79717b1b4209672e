// A 2-D GL texture with its size and formats, owned by its user. Uses the GL
// context current in the calling thread, with GLEW loaded; GL enums are kept
// as plain unsigned so this header pulls in no GL header.
#pragma once

#include <QString>

class QImage;

class Texture {
 public:
  unsigned id = 0;
  unsigned type = 0;    // pixel data type (GL_UNSIGNED_BYTE, GL_FLOAT)
  unsigned format = 0;  // internal format (GL_RGBA8, GL_DEPTH_COMPONENT24, ...)
  int width = 0;
  int height = 0;
  int mipmap = 0;

  // Sets the fields and allocates the storage without data.
  void create(int w, int h, unsigned dataType, unsigned internalFormat, int buildMipmaps);
  void upload(const void* data);
  // An image file as RGBA8, bottom row first; true also when the file cannot
  // be read (the texture is then 0 x 0). A photo larger than the card's
  // largest texture is scaled down first, keeping its aspect.
  bool loadFromFile(const QString& path, int buildMipmaps);
  bool loadFromImage(const QImage& image, int buildMipmaps);
  // The CPU half of loadFromImage, for any thread: scaled to fit within
  // largest pixels (0: no limit), RGBA8 with the bottom row first.
  static QImage prepareRgba(const QImage& image, int largest);
  // The GL half: uploads an image prepareRgba made.
  void uploadPrepared(const QImage& prepared, int buildMipmaps);
  // GL_MAX_TEXTURE_SIZE of the current context.
  static int largestSize();
  // Level 0 into destination: width x height pixels, rows bottom up, each
  // row padded to 4 bytes.
  void readPixels(unsigned dataType, unsigned pixelFormat, void* destination);
  void resize(int w, int h);
  void bind();
  void destroy();
};
