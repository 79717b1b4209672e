/*
 * Draws photos with fixed-function OpenGL: whole, in thumbnail cells, inside a camera frustum or
 * with lens distortion undone. DrawImage picks a small thumbnail or the full texture from the
 * model-view scale; the ensure and refresh functions load pixels, shrink them by area averaging,
 * upload them and may free them again. BasicImage carries the shared state: texture ids, texture
 * sizes and change flags. The ids belong to the image's GL context, so drawing, uploading and
 * deleting need that context current. Pixels must outlive the making of the thumbnail, which is
 * why it is built before they are freed.
 */
#include "marovane/viewer/image_drawing.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/view_settings.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/viewer/feature_drawing.h"
#include "platform/thread_count.h"
#include "platform/named_mutex.h"

#ifndef GL_CLAMP
#define GL_CLAMP 0x2900
#endif

namespace marovane {

namespace {

// Thumbnails are square whatever the photo's proportions; the quad they are drawn on stretches
// them back.
constexpr int kThumbnailSize = 256;
// An upper bound of our own, applied even where the driver accepts larger textures.
constexpr int kTextureLimit = 2048;

// An image is both a bitmap and a photo record, each with its own width and height; these two say
// which one is meant.
const BitmapRGBI& Bitmap(const BasicImage& image) { return image; }
const PhotoINFO& Photo(const BasicImage& image) { return image; }

// An empty name or one starting with '?' does not count. The name must not be null, as its first
// character is read at once.
bool HasUsableName(const BasicImage& image) {
  const char* name = image.name();
  return name[0] != '\0' && name[0] != '?';
}

bool HasWindow(const BasicImage& image) { return image.glContext && image.glContext->window(); }

// Output rows [rowBegin, rowEnd) of the area average. Each output row first
// adds up its source rows column by column (the whole rows in integers, the
// two cut ones by their share), then each output pixel adds up its columns
// the same way. An integral ratio stays in integers throughout: the same
// rounding of the same exact means.
template <int kChannels>
void ScaleRowsOf(const uint8_t* source, int width, int height, uint8_t* out, int outWidth, int outHeight,
                 int outChannels, int rowBegin, int rowEnd) {
  const double sx = static_cast<double>(width) / outWidth, sy = static_cast<double>(height) / outHeight;
  // True when every output pixel covers a whole number of source pixels, as with 512 to 256.
  // Enlarging gives a ratio below 1, which never passes.
  const bool blocks = sx == std::floor(sx) && sy == std::floor(sy) && static_cast<int>(sx) * outWidth == width &&
                      static_cast<int>(sy) * outHeight == height;
  struct Span {
    int first, last;  // source pixels touched, last included
    double firstWeight, lastWeight, weight;
  };
  // The source range of output pixel i and how much of each end it covers. With 5 pixels to 2 the
  // scale is 2.5: pixel 0 takes source 0 to 2 with weights 1, 1 and 0.5, pixel 1 takes 2 to 4 with
  // 0.5, 1 and 1, each summing to 2.5.
  auto span = [](int i, double scale, int limit) {
    const double a = i * scale, b = a + scale;
    Span s;
    s.first = static_cast<int>(a);
    // ceil(b) can go past the end through rounding, so it is held to the limit, and the range
    // keeps at least one pixel.
    s.last = std::max(s.first, std::min(limit, static_cast<int>(std::ceil(b))) - 1);
    // When enlarging, b can lie inside the first pixel; the weight is then just the scale, for
    // example 0.25.
    s.firstWeight = std::min<double>(s.first + 1, b) - a;
    s.lastWeight = s.last > s.first ? std::min<double>(s.last + 1, b) - s.last : 0;
    s.weight = s.firstWeight + (s.last > s.first ? s.lastWeight + (s.last - s.first - 1) : 0);
    return s;
  };
  std::vector<Span> columns(outWidth);
  for (int ox = 0; ox < outWidth; ++ox) columns[ox] = span(ox, sx, width);
  const size_t n = static_cast<size_t>(width) * kChannels;
  std::vector<uint32_t> whole(n);
  std::vector<double> mixed(blocks ? 0 : n);
  for (int oy = rowBegin; oy < rowEnd; ++oy) {
    const Span rows = span(oy, sy, height);
    // Source rows follow each other without padding, as do the output rows.
    auto row = [&](int y) { return source + static_cast<size_t>(y) * n; };
    // The position depends on oy alone, so threads with separate row ranges write to separate
    // memory.
    uint8_t* q = out + static_cast<size_t>(oy) * outWidth * outChannels;
    if (blocks) {
      std::fill(whole.begin(), whole.end(), 0u);
      for (int y = rows.first; y <= rows.last; ++y) {
        const uint8_t* p = row(y);
        for (size_t i = 0; i < n; ++i) whole[i] += p[i];
      }
      const uint32_t kx = static_cast<uint32_t>(sx), area = kx * static_cast<uint32_t>(rows.last - rows.first + 1);
      const uint32_t* w = whole.data();
      for (int ox = 0; ox < outWidth; ++ox, q += outChannels) {
        uint32_t sum[kChannels] = {};
        for (uint32_t x = 0; x < kx; ++x, w += kChannels) {
          for (int c = 0; c < kChannels; ++c) sum[c] += w[c];
        }
        // floor(s / area + 0.5): never a tie, 2 s + area being odd when area is.
        for (int c = 0; c < outChannels; ++c) {
          // Integer form of the rounded mean: a sum of 10 over 4 pixels gives (20 + 4) / 8 = 3. A
          // grey source writes its one sum to every output channel.
          q[c] = static_cast<uint8_t>((2 * sum[kChannels == 1 ? 0 : c] + area) / (2 * area));
        }
      }
      continue;
    }
    std::fill(whole.begin(), whole.end(), 0u);
    // Only rows covered completely; the first and last are added below with their own weights.
    for (int y = rows.first + 1; y < rows.last; ++y) {
      const uint8_t* p = row(y);
      for (size_t i = 0; i < n; ++i) whole[i] += p[i];
    }
    const uint8_t* first = row(rows.first);
    if (rows.last > rows.first) {
      const uint8_t* last = row(rows.last);
      for (size_t i = 0; i < n; ++i) mixed[i] = rows.firstWeight * first[i] + whole[i] + rows.lastWeight * last[i];
    } else {
      // The output row lies inside a single source row, so there is no second end to add.
      for (size_t i = 0; i < n; ++i) mixed[i] = rows.firstWeight * first[i];
    }
    for (int ox = 0; ox < outWidth; ++ox, q += outChannels) {
      const Span& col = columns[ox];
      const double* m = mixed.data() + static_cast<size_t>(col.first) * kChannels;
      double sum[kChannels];
      for (int c = 0; c < kChannels; ++c) sum[c] = col.firstWeight * m[c];
      for (int x = col.first + 1; x < col.last; ++x) {
        m += kChannels;
        for (int c = 0; c < kChannels; ++c) sum[c] += m[c];
      }
      if (col.last > col.first) {
        m = mixed.data() + static_cast<size_t>(col.last) * kChannels;
        for (int c = 0; c < kChannels; ++c) sum[c] += col.lastWeight * m[c];
      }
      // Dividing by the weights really used keeps the mean right where a range was shortened at
      // the edge.
      const double area = rows.weight * col.weight;
      for (int c = 0; c < outChannels; ++c) {
        const double v = area > 0 ? sum[kChannels == 1 ? 0 : c] / area : 0;
        // Half is added because the cast truncates, and the limit keeps the value inside a byte.
        q[c] = static_cast<uint8_t>(std::min(255.0, v + 0.5));
      }
    }
  }
}

// Chooses the channel count once per band so that the inner loops have it as a constant. Anything
// other than 3 is read as one byte per pixel.
void ScaleRows(const uint8_t* source, int width, int height, int channels, uint8_t* out, int outWidth, int outHeight,
               int outChannels, int rowBegin, int rowEnd) {
  if (channels == 3) {
    ScaleRowsOf<3>(source, width, height, out, outWidth, outHeight, outChannels, rowBegin, rowEnd);
  } else {
    ScaleRowsOf<1>(source, width, height, out, outWidth, outHeight, outChannels, rowBegin, rowEnd);
  }
}

void SetTextureParameters(int wrap) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  // No mipmaps are uploaded, and GL's default minifying filter needs them: without this line the
  // texture would count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

// Only 8-bit grey and 24-bit colour can be scaled and uploaded; any other depth is treated as
// having no pixels.
bool PixelsPresent(const BasicImage& image) {
  const BitmapRGBI& b = Bitmap(image);
  return b.pixels && b.width > 0 && b.height > 0 && (b.bits == 8 || b.bits == 24);
}

void DrawQuad(const float* v, const float* t) {
  glBegin(GL_QUADS);
  for (int i = 0; i < 4; ++i) {
    glTexCoord2f(t[2 * i], t[2 * i + 1]);
    glVertex2f(v[2 * i], v[2 * i + 1]);
  }
  glEnd();
}

void DrawTexture(unsigned texture, const float* v, const float* t) {
  glEnable(GL_TEXTURE_2D);
  // With an RGB texture this mode shows the texel as it is, so the current colour does not tint
  // the photo.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glBindTexture(GL_TEXTURE_2D, texture);
  DrawQuad(v, t);
  // Unbound and disabled again, so that lines and points drawn next are not textured.
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

}  // namespace

// The smallest power of two not below n: 300 gives 512, 256 stays, zero and less give 1. It stops
// at 2^30 because one more shift would overflow.
int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

void ScaleImageArea(const uint8_t* source, int width, int height, int channels, uint8_t* out, int outWidth,
                    int outHeight, int outChannels) {
  if (width <= 0 || height <= 0 || outWidth <= 0 || outHeight <= 0) return;
  const long long work = static_cast<long long>(width) * height;
  // Below a million source pixels one thread does the work; above that at most 8, and never more
  // than there are output rows.
  int threads = work < 1000000 ? 1 : std::min(8, std::max(1, platform::DefaultThreadCount()));
  threads = std::min(threads, outHeight);
  if (threads <= 1) {
    ScaleRows(source, width, height, channels, out, outWidth, outHeight, outChannels, 0, outHeight);
    return;
  }
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // Neighbouring bands share their boundary, so no row is lost or done twice: 256 rows on 3
    // threads give 0 to 85, 85 to 170 and 170 to 256.
    int begin = outHeight * t / threads, end = outHeight * (t + 1) / threads;
    pool.emplace_back(ScaleRows, source, width, height, channels, out, outWidth, outHeight, outChannels, begin, end);
  }
  // Joined before returning, because the threads use the caller's buffers.
  for (std::thread& t : pool) t.join();
}

// Fits the photo into the cell with its proportions kept and centred. 4000 x 3000 in a 100 x 100
// cell is 75 high, so y0 = 25 / 2 = 12 and the result is 0, 12, 100, 88. A photo without a size
// gets the whole cell.
void ThumbnailRect(int width, int height, int cellWidth, int cellHeight, int out[4]) {
  int x0 = 0, y0 = 0;
  if (width > 0 && height > 0) {
    if (static_cast<long long>(cellHeight) * width < static_cast<long long>(cellWidth) * height) {
      x0 = (cellWidth - cellHeight * width / height) / 2;
    } else {
      y0 = (cellHeight - cellWidth * height / width) / 2;
    }
  }
  out[0] = x0;
  out[1] = y0;
  out[2] = cellWidth - x0;
  out[3] = cellHeight - y0;
}

// Needs the context current. The photo fills only one corner of a power-of-two texture, and
// textureWidth and textureHeight keep the size before any halving.
void UploadTexture(BasicImage& image) {
  BitmapRGBI& bitmap = image;
  if (!PixelsPresent(image)) return;
  glEnable(GL_TEXTURE_2D);
  int w2 = NextPowerOfTwo(bitmap.width), h2 = NextPowerOfTwo(bitmap.height);
  bool reuse = false;
  if (image.fullTexture) {
    // Compared before the new sizes overwrite the old: an equal size lets the existing storage be
    // filled again without allocating.
    reuse = w2 == image.textureWidth && h2 == image.textureHeight;
    image.textureWidth = static_cast<uint16_t>(w2);
    image.textureHeight = static_cast<uint16_t>(h2);
    glBindTexture(GL_TEXTURE_2D, image.fullTexture);
  } else {
    image.textureWidth = static_cast<uint16_t>(w2);
    image.textureHeight = static_cast<uint16_t>(h2);
    glGenTextures(1, &image.fullTexture);
    glBindTexture(GL_TEXTURE_2D, image.fullTexture);
    SetTextureParameters(GL_CLAMP);
  }
  const int channels = bitmap.bits == 24 ? 3 : 1;
  const GLenum format = channels == 3 ? GL_RGB : GL_LUMINANCE;
  // Keeps our own limit if the query writes nothing.
  GLint limit = kTextureLimit;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  limit = std::min(limit, kTextureLimit);
  // Rows are packed. GL's default of 4 would read a 15-byte row of 5 RGB pixels as 16 bytes and
  // skew the picture.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (w2 > limit || h2 > limit) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    int w = bitmap.width, h = bitmap.height;
    // Texture and photo halve together, so texture coordinates computed from the full sizes stay
    // valid: 3000 / 4096 equals 1500 / 2048.
    while (w2 > limit || h2 > limit) {
      w2 /= 2;
      h2 /= 2;
      w /= 2;
      h /= 2;
    }
    // A thin photo can reach zero: 3 rows halved twice give 1, then 0.
    w = std::max(w, 1);
    h = std::max(h, 1);
    std::vector<uint8_t> scaled(static_cast<size_t>(w) * h * channels);
    ScaleImageArea(bitmap.pixels, bitmap.width, bitmap.height, channels, scaled.data(), w, h, channels);
    // A reused texture was allocated at the halved size before.
    if (!reuse) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w2, h2, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, GL_UNSIGNED_BYTE, scaled.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  } else {
    if (!reuse) glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, w2, h2, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, bitmap.width, bitmap.height, format, GL_UNSIGNED_BYTE, bitmap.pixels);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // The texture now matches the pixels, so RefreshFullTexture has nothing to do until they change
  // again.
  bitmap.pixelsChanged = 0;
  if (!image.keepPixels) {
    // The thumbnail is made from the pixels, so it has to come before they are freed.
    if (!image.thumbnailTexture) MakeThumbnailTexture(image);
    if (image.count > 0 && image.featureColours) bitmap.FreePixels();
  }
}

void MakeThumbnailTexture(BasicImage& image) {
  if (!HasWindow(image) || !PixelsPresent(image) || !image.texturesEnabled) return;
  ScopedGLContext gl(image.glContext);
  // Without a current context the GL calls below would have no context of this image to act on.
  if (!image.glContext->window()->IsCurrent()) return;
  const BitmapRGBI& bitmap = image;
  // Grey bitmaps are scaled as luminance: reading them as RGB would run past
  // the block.
  std::vector<uint8_t> block(kThumbnailSize * kThumbnailSize * 3);
  // Both sides go to 256 regardless of proportions, and grey is spread to three channels on the
  // way.
  ScaleImageArea(bitmap.pixels, bitmap.width, bitmap.height, bitmap.bits == 24 ? 3 : 1, block.data(), kThumbnailSize,
                 kThumbnailSize, 3);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (!image.thumbnailTexture) {
    glGenTextures(1, &image.thumbnailTexture);
    glBindTexture(GL_TEXTURE_2D, image.thumbnailTexture);
    SetTextureParameters(GL_REPEAT);
  } else {
    // An existing id is kept and only its contents are replaced.
    glBindTexture(GL_TEXTURE_2D, image.thumbnailTexture);
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, kThumbnailSize, kThumbnailSize, 0, GL_RGB, GL_UNSIGNED_BYTE, block.data());
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Loads and uploads on the first request only; a later change of the pixels is picked up by
// RefreshFullTexture instead. Returns 0 when there is no usable name, window or bitmap.
unsigned GetFullTexture(BasicImage& image) {
  if (!image.fullTexture && HasUsableName(image) && HasWindow(image)) {
    ScopedGLContext gl(image.glContext);
    image.LoadPixels();
    UploadTexture(image);
  }
  return image.fullTexture;
}

// Takes no context itself, so the caller must have it current. Returns 1 when a reload was tried,
// even if it brought no pixels, and 0 when the texture was up to date.
int RefreshFullTexture(BasicImage& image) {
  if (!Bitmap(image).pixelsChanged && image.fullTexture) return 0;
  // Loading and uploading are serialised by image name, not by object.
  platform::ScopedNamedMutex lock(image.name());
  image.LoadPixels();
  if (PixelsPresent(image)) UploadTexture(image);
  return 1;
}

int EnsureThumbnail(BasicImage& image, int force) {
  if (!image.glContext || !image.texturesEnabled) return 0;
  // A depth of 0 means no bitmap has been described yet; only force makes it worth loading one.
  if (Bitmap(image).bits == 0 && !force) return 0;
  if (!image.thumbnailTexture) {
    if (!HasWindow(image)) return 0;
    ScopedGLContext gl(image.glContext);
    platform::ScopedNamedMutex lock(image.name());
    image.LoadPixels();
    MakeThumbnailTexture(image);
    if (!image.keepPixels && image.count > 0 && image.featureColours) image.FreePixels();
  }
  // Pixels without feature colours were not freed above, so they are still here to be sampled.
  if (Bitmap(image).pixels) image.SampleFeatureColours(0);
  return image.thumbnailTexture != 0;
}

// Call with the context current. Without a window the ids are left as they are.
void FreeFullTexture(BasicImage& image) {
  if (!HasWindow(image)) return;
  if (image.fullTexture) glDeleteTextures(1, &image.fullTexture);
  if (image.featureList) glDeleteLists(image.featureList, 1);
  image.fullTexture = 0;
  image.featureList = 0;
}

void ReleaseImageTextures(BasicImage& image) {
  // Ids are plain numbers within one context; deleted under another they could name its textures
  // instead.
  if (HasWindow(image) && image.glContext->window()->IsCurrent()) {
    FreeFullTexture(image);
    if (image.thumbnailTexture) glDeleteTextures(1, &image.thumbnailTexture);
  }
  ResetGLIds(image);
}

// Forgets the ids without any GL call.
void ResetGLIds(BasicImage& image) { image.fullTexture = image.thumbnailTexture = image.featureList = 0; }

void DrawImage(BasicImage& image) {
  image.shown = 0;
  if (!HasUsableName(image) || !image.glContext) return;
  const BitmapRGBI& bitmap = image;
  if (!image.fullFeatureMode && !image.keepPixels) {
    double area = static_cast<double>(Photo(image).width) * Photo(image).height;
    // The loaded bitmap's size counts before the one in the photo record.
    if (bitmap.width > 0 && bitmap.height > 0) area = static_cast<double>(bitmap.width) * bitmap.height;
    // The larger the photo, the smaller the scale at which it switches: 4000 x 3000 gives
    // sqrt(131072 / 12000000), about 0.105, and below that the thumbnail is drawn. shown then
    // stays 0.
    if (area > 0 && GetModelViewScale() < std::sqrt(131072.0 / area)) {
      EnsureThumbnail(image, 1);
      DrawThumbnail(image);
      return;
    }
  }
  RefreshFullTexture(image);
  if (!image.fullTexture || !image.textureWidth || !image.textureHeight) return;
  image.shown = 1;
  const float w = static_cast<float>(Photo(image).width), h = static_cast<float>(Photo(image).height);
  // The part of the texture the photo fills: 3000 / 4096 is about 0.73.
  const float tw = w / image.textureWidth, th = h / image.textureHeight;
  const float v[8] = {0, 0, 0, h, w, h, w, 0};
  const float t[8] = {0, 0, 0, th, tw, th, tw, 0};
  DrawTexture(image.fullTexture, v, t);
}

int DrawThumbnail(BasicImage& image) {
  if (!EnsureThumbnail(image, 0)) return 0;
  const float w = static_cast<float>(Photo(image).width), h = static_cast<float>(Photo(image).height);
  const float v[8] = {0, 0, 0, h, w, h, w, 0};
  // The whole square is picture, so the coordinates run from 0 to 1 and the quad restores the
  // proportions.
  const float t[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  DrawTexture(image.thumbnailTexture, v, t);
  return 1;
}

void DrawThumbnailInRect(BasicImage& image, int cellWidth, int cellHeight, int frameMode) {
  if (!HasUsableName(image) || Photo(image).width == 0) return;
  int r[4];
  ThumbnailRect(Photo(image).width, Photo(image).height, cellWidth, cellHeight, r);
  const float x0 = static_cast<float>(r[0]), y0 = static_cast<float>(r[1]);
  const float x1 = static_cast<float>(r[2]), y1 = static_cast<float>(r[3]);
  bool drawn = false;
  if (Bitmap(image).bits > 0 && EnsureThumbnail(image, 0)) {
    const float v[8] = {x0, y0, x0, y1, x1, y1, x1, y0};
    const float t[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    DrawTexture(image.thumbnailTexture, v, t);
    drawn = true;
  }
  float z;
  if (frameMode == -1) {
    glEnable(GL_LINE_STIPPLE);
    // The pattern is read from its lowest bit: four pixels off, then twelve on.
    glLineStipple(1, 0xFFF0);
    z = -10;
  } else if (frameMode > 0) {
    // A higher mode lies further down the z axis: 3 gives -13.
    z = -static_cast<float>(frameMode) - 10;
  } else {
    // In the other modes the frame only stands in for a thumbnail that does not exist.
    if (image.thumbnailTexture || drawn) return;
    glColor3f(0.1f, 0.1f, 0.1f);
    z = -10;
  }
  glBegin(GL_LINE_LOOP);
  glVertex3f(x0, y0, z);
  glVertex3f(x0, y1, z);
  glVertex3f(x1, y1, z);
  glVertex3f(x1, y0, z);
  glEnd();
  if (frameMode == -1) glDisable(GL_LINE_STIPPLE);
}

// Fills a unit square with the middle of the photo. For 4000 x 3000, c is (1 - 0.75) / 2 = 0.125,
// so an eighth is cut off on the left and on the right.
void DrawThumbnailCropped(BasicImage& image) {
  if (!EnsureThumbnail(image, 0)) return;
  const float w = static_cast<float>(Photo(image).width), h = static_cast<float>(Photo(image).height);
  float c = 0, d = 0;
  if (w > 0 && h > 0) {
    if (h < w) {
      c = (1 - h / w) / 2;
    } else {
      d = (1 - w / h) / 2;
    }
  }
  const float v[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  const float t[8] = {c, d, c, 1 - d, 1 - c, 1 - d, 1 - c, d};
  DrawTexture(image.thumbnailTexture, v, t);
}

// Corners are in photo pixels and also serve as texture positions when textureCorners is null. It
// loads nothing: without a texture size it fills the quad in the current colour.
void DrawTexturedQuad(BasicImage& image, const float* corners, const float* textureCorners, bool textured) {
  if (!textured || !image.textureWidth || !image.textureHeight) {
    glBegin(GL_QUADS);
    for (int i = 0; i < 4; ++i) glVertex2f(corners[2 * i], corners[2 * i + 1]);
    glEnd();
    return;
  }
  const float* source = textureCorners ? textureCorners : corners;
  float t[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = source[2 * i] / image.textureWidth;
    t[2 * i + 1] = source[2 * i + 1] / image.textureHeight;
  }
  DrawTexture(image.fullTexture, corners, t);
}

void DrawFeatures(BasicImage& image) {
  if (!image.locations) return;
  if (!image.featuresChanged && image.featureList) {
    glCallList(image.featureList);
  } else if (HasGpuAdapter) {
    DrawLocations(*image.locations, 1);
  } else {
    if (!image.featureList) image.featureList = glGenLists(1);
    // Draws while recording, so this call already shows the features, and later unchanged ones
    // replay the list. Recording under an existing id replaces its old contents.
    glNewList(image.featureList, GL_COMPILE_AND_EXECUTE);
    DrawLocations(*image.locations, 1);
    glEndList();
  }
  image.featuresChanged = 0;
}

void DrawImageAtFocal(BasicImage& image, bool drawThumbnail, bool pick) {
  const PhotoINFO& photo = image;
  glPushMatrix();
  // 4000 pixels make one unit, and the scale below is 1 / 4000. For 4000 x 3000 with focal length
  // 3600 the photo moves by -0.5, -0.375 and 0.9, centred on the axis in front of the camera.
  glTranslatef(-(photo.width / 4000.0f) / 2, -(photo.height / 4000.0f) / 2, photo.focalLength / 4000.0f);
  glScalef(0.00025f, 0.00025f, 0.00025f);
  if (pick) {
    glLoadName(static_cast<GLuint>(image.index));
    const float w = static_cast<float>(photo.width), h = static_cast<float>(photo.height);
    // From a focal length of 100 photo widths on, only the outline can be picked, not the area.
    glBegin(photo.focalLength < 100.0f * photo.width ? GL_QUADS : GL_LINE_LOOP);
    glVertex2f(0, 0);
    glVertex2f(0, h);
    glVertex2f(w, h);
    glVertex2f(w, 0);
    glEnd();
  } else if (drawThumbnail) {
    DrawThumbnail(image);
  }
  glPopMatrix();
}

void DrawInCamera(BasicImage& image, bool drawThumbnail, int highlight, bool pick) {
  glPushMatrix();
  DrawImageAtFocal(image, drawThumbnail, pick);
  DrawFrustum(image, highlight, pick);
  glPopMatrix();
}

// The camera sits at the origin and the photo's corners at depth c, in the same 4000-pixel units
// as DrawImageAtFocal. filled gives picking a surface to hit; otherwise the sign of highlight
// selects red, green or the photo's own colour.
void DrawFrustum(const PhotoINFO& photo, int highlight, int filled) {
  const float a = (photo.width / 2) / 4000.0f, b = (photo.height / 2) / 4000.0f, c = photo.focalLength / 4000.0f;
  if (filled) {
    glBegin(photo.focalLength < 100.0f * photo.width ? GL_TRIANGLE_FAN : GL_LINE_STRIP);
    glVertex3f(0, 0, 0);
    glVertex3f(a, b, c);
    glVertex3f(-a, b, c);
    glVertex3f(a, -b, c);
    glVertex3f(-a, -b, c);
    glVertex3f(a, b, c);
    glEnd();
    return;
  }
  if (highlight > 0) {
    glColor3f(1, 0, 0);
    glLineWidth(2);
  } else if (highlight < 0) {
    glColor3f(0, 1, 0);
    glLineWidth(1);
  } else {
    glColor3ub(photo.displayColour[0], photo.displayColour[1], photo.displayColour[2]);
  }
  glBegin(GL_LINES);
  const float corner[4][2] = {{a, b}, {-a, b}, {-a, -b}, {a, -b}};
  for (const auto& k : corner) {
    glVertex3f(0, 0, 0);
    glVertex3f(k[0], k[1], c);
  }
  // A line from the middle of the image plane to its edge on the +x side, which shows how the
  // camera is turned.
  glVertex3f(0, 0, c);
  glVertex3f(a, 0, c);
  glEnd();
  glBegin(GL_LINE_LOOP);
  for (const auto& k : corner) glVertex3f(k[0], k[1], c);
  glEnd();
  glPointSize(3);
  glBegin(GL_POINTS);
  glVertex3f(0, 0, 0);
  glEnd();
  // Sizes go back to 1 so that the highlight's width does not reach later drawing; the colour
  // stays set.
  glPointSize(1);
  glLineWidth(1);
}

// The share of its distance from the centre by which a node moves. With k[0] = 1e-8 and k[1] = 0,
// a node 1000 pixels out gets 0.01 and moves 10 pixels. The plain form takes r in pixels, the
// inverse takes it in focal lengths and uses k[0] alone.
double UndistortionFactor(double r, const double k[2], bool invertModel, double focal) {
  if (!invertModel) return k[0] * r * r + k[1] * r * r * r * r;
  // The centre node stays: the inverse gives 0 / 0 there.
  if (r == 0 || focal == 0) return 0;
  const double rd = r / focal;
  return InvertRadialDistortion(rd, k[0]) / rd - 1;
}

void DrawUndistorted(BasicImage& image, const double k[2], bool invertModel) {
  if (!HasUsableName(image)) return;
  RefreshFullTexture(image);
  if (!image.fullTexture || !image.textureWidth || !image.textureHeight) return;
  const int w = Photo(image).width, h = Photo(image).height;
  const double cx = w / 2.0, cy = h / 2.0, f = Photo(image).focalLength;
  std::vector<int> xs, ys;
  // The bent picture is approximated by cells of 10 x 10 pixels, straight inside each.
  for (int x = 0; x < w - 1; x += 10) xs.push_back(x);
  for (int y = 0; y < h - 1; y += 10) ys.push_back(y);
  auto node = [&](int x, int y) {
    const double ux = x - cx, uy = y - cy;
    const double m = UndistortionFactor(std::sqrt(ux * ux + uy * uy), k, invertModel, f);
    // The texture position is the node before the move, the vertex the node after it; the
    // difference between them bends the picture.
    glTexCoord2f(static_cast<float>(x) / image.textureWidth, static_cast<float>(y) / image.textureHeight);
    glVertex2d(x + m * ux, y + m * uy);
  };
  glEnable(GL_TEXTURE_2D);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
  glBindTexture(GL_TEXTURE_2D, image.fullTexture);
  glBegin(GL_QUADS);
  // Written as j + 1 < size because size() - 1 would wrap round for a photo too small to have any
  // node.
  for (size_t j = 0; j + 1 < ys.size(); ++j) {
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
      node(xs[i], ys[j]);
      node(xs[i], ys[j + 1]);
      node(xs[i + 1], ys[j + 1]);
      node(xs[i + 1], ys[j]);
    }
  }
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  image.shown = 1;
}

namespace {

// The hooks take pointers and the functions references; these adapters join the two and expect a
// non-null image.
void MakeThumbnailHook(BasicImage* image) { MakeThumbnailTexture(*image); }
void ReleaseTexturesHook(BasicImage* image) { ReleaseImageTextures(*image); }
int EnsureThumbnailEntry(BasicImage* image, int force) { return EnsureThumbnail(*image, force); }
void FreeFullTextureEntry(BasicImage* image) { FreeFullTexture(*image); }

}  // namespace

// Sets the four pointers through which other code reaches the texture functions without calling
// them by name.
void InstallImageTextureHooks() {
  MakeThumbnailTextureHook = &MakeThumbnailHook;
  ReleaseImageTexturesHook = &ReleaseTexturesHook;
  EnsureThumbnailHook = &EnsureThumbnailEntry;
  FreeFullTextureHook = &FreeFullTextureEntry;
}

}  // namespace marovane
