/*
 * Loads a photograph and its keypoint features, computes features when OpenImage finds no usable
 * file, and writes them back beside the image. Reading and detecting methods fill a local
 * FeatureData and hand it to ReplaceFeatures, which swaps it in under the locks.
 * SampleFeatureColours then stores a colour with the keypoints and calls SaveFeatures. Pixels are
 * read when needed and, unless keepPixels is set, freed after sampling, so code that uses them
 * goes through LoadPixels or GetGreyImage.
 */
#include "marovane/features/detection/basic_image.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/features/base/text_compare.h"
#include "marovane/features/detection/detection_driver.h"
#include "platform/file_system.h"
#include "platform/named_mutex.h"

namespace marovane {

void (*MakeThumbnailTextureHook)(BasicImage* image) = nullptr;
void (*ReleaseImageTexturesHook)(BasicImage* image) = nullptr;
int (*EnsureThumbnailHook)(BasicImage* image, int force) = nullptr;
void (*FreeFullTextureHook)(BasicImage* image) = nullptr;

namespace {

constexpr const char* kKnownImageExtensions[] = {"gif", "jpg", "pgm", "ppm", "bmp"};
// Above this grey level (cumulative 80 % of the pixels) an image counts as
// bright enough, for the stretch of fullFeatureMode and for the detector's
// normalisation respectively.
constexpr int kStretchBelowLevel = 79;
constexpr int kNormalizeBelowLevel = 63;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

size_t NameStart(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? 0 : slash + 1;
}

// The "." of an extension within the last 5 characters of the text, npos
// when there is none.
size_t TailExtensionDot(const std::string& text) {
  // The scan stops at a separator, so "a.b/c" has no extension; in "photo.jpg" it starts at 8 and
  // finds the dot at 5. The loop test compares before it decrements, so the unsigned index is
  // never used below 0.
  size_t start = text.size() > 5 ? text.size() - 5 : 0;
  for (size_t i = text.size(); i-- > start;) {
    if (text[i] == '.') return i;
    if (IsSeparator(text[i])) break;
  }
  return std::string::npos;
}

bool HasKnownTailExtension(const std::string& text) {
  size_t dot = TailExtensionDot(text);
  return dot != std::string::npos && IsKnownImageExtension(text.c_str() + dot + 1);
}

// The extension of the file-name part, npos when it has none.
size_t ExtensionDot(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < NameStart(path) ? std::string::npos : dot;
}

// Truncation of a keypoint coordinate to a pixel; -1 (outside) for values
// no int holds.
int ToPixel(float v) { return v > -1e9f && v < 1e9f ? static_cast<int>(v) : -1; }

// The largest grey level whose cumulative count is at most t, -1 when even
// level 0 has more pixels.
int LevelBelowCount(const int64_t* histogram, int64_t t) {
  // The level runs on through empty bins: with 50 pixels at 0, 30 at 10, 20 at 200 and t = 80, the
  // count first exceeds t at 200, so the result is 199, not 10.
  int64_t cumulative = 0;
  int level = -1;
  for (int v = 0; v < 256; ++v) {
    cumulative += histogram[v];
    if (cumulative > t) break;
    level = v;
  }
  return level;
}

}  // namespace

int IsKnownImageExtension(const char* ext) {
  if (!ext || std::strlen(ext) != 3) return 0;
  for (const char* known : kKnownImageExtensions) {
    if (EqualsNoCase(ext, known)) return 1;
  }
  return 0;
}

// Returns the gain applied to the grey levels in out. 1 means none: the input was refused, or the
// picture is bright enough and out holds plain grey. Any other gain lies between 192 / 63, about
// 3.05, and 3.5.
float MakeNormalizedGrey(const uint8_t* rgb, int width, int height, ByteMatrix& out) {
  if (!rgb || width <= 0 || height <= 0 || !out.Reallocate(width, height)) return 1;
  int64_t n = static_cast<int64_t>(width) * height;
  int64_t histogram[256] = {};
  for (int64_t i = 0; i < n; ++i) ++histogram[out.data[i] = GreyFromRGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])];
  int level = LevelBelowCount(histogram, static_cast<int64_t>(0.8 * n));
  if (level >= kNormalizeBelowLevel) return 1;
  // A level of 59 gives 192 / 60 = 3.2, and levels up to 53 reach the cap of 3.5. Level -1, more
  // than 80 % black, is caught before it would divide by zero.
  float gain = level + 1 == 0 ? 3.5f : std::min(192.0f / (level + 1), 3.5f);
  const float kRed = 0.28965f, kGreen = 0.60581f, kBlue = 0.10454f;
  for (int64_t i = 0; i < n; ++i) {
    double v = gain * (static_cast<double>(kRed) * rgb[3 * i] + static_cast<double>(kGreen) * rgb[3 * i + 1] +
                       static_cast<double>(kBlue) * rgb[3 * i + 2]);
    out.data[i] = static_cast<uint8_t>(std::min(v, 255.0));
  }
  LogPrintf("(pixel intensity is normalized)\r\n");
  return gain;
}

BasicImage::BasicImage(GLContext* context, bool full, bool keep)
    : glContext(context), keepPixels(keep ? 1 : 0), fullFeatureMode(full ? 1 : 0) {}

BasicImage::~BasicImage() {
  ScopedGLContext gl(glContext);
  if (ReleaseImageTexturesHook) ReleaseImageTexturesHook(this);
  extraBlock.reset();
}

std::string BasicImage::MakeFeaturePath(const std::string& imagePath) const {
  std::string out = imagePath;
  NormalizePathChars(out);
  if (HasKnownTailExtension(out)) out.resize(TailExtensionDot(out));
  return out + ".sift";
}

std::string BasicImage::MakeImagePath(const std::string& imageName) const {
  std::string out = imageName;
  NormalizePathChars(out);
  if (!HasKnownTailExtension(out)) out += ".jpg";
  return platform::AbsolutePath(out);
}

std::string BasicImage::MakeImageAndFeaturePaths(std::string& imagePath) const {
  NormalizePathChars(imagePath);
  if (!HasKnownTailExtension(imagePath)) imagePath += ".jpg";
  // Known extensions have three letters, so the text now ends in a dot and three characters, and
  // dropping 4 leaves the base: "dir/a.png" has become "dir/a.png.jpg" and gives "dir/a.png.sift".
  return imagePath.substr(0, imagePath.size() - 4) + ".sift";
}

// "/a/b.c.jpg" becomes path "/a/b.c" and extension "jpg", with nameStart_ 3. ExtensionDot never
// returns a dot in the directory part, so the cut leaves nameStart_ valid.
void BasicImage::SplitPath(const std::string& fullPath) {
  path = fullPath;
  nameStart_ = NameStart(path);
  size_t dot = ExtensionDot(path);
  extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (dot != std::string::npos) path.resize(dot);
}

void BasicImage::Reset() {
  path.clear();
  extension.clear();
  nameStart_ = 0;
  ClearImageFeatures();
  FreePixels();
  focalLength = 1500;
  focalState = 0;
  PhotoINFO::width = PhotoINFO::height = 0;
  latitude = longitude = altitude = 0;
  fixedCalibration = nullptr;
  featuresChanged = 1;
  texturesEnabled = 1;
}

void BasicImage::SetPath(const std::string& fullPath) {
  SplitPath(fullPath);
  // A photograph named unknown.jpg gets '*' as the first character of its name, which IsUsable
  // refuses, so ComputeFeatures and UpdateFeatureColours pass over it.
  if (fullPath.compare(NameStart(fullPath), std::string::npos, "unknown.jpg") == 0) name()[0] = '*';
  keepPixels = 1;
}

std::string BasicImage::GetFullPath() const { return path.empty() ? "" : path + "." + extension; }

int BasicImage::PathEquals(const std::string& text) const { return !path.empty() && GetFullPath() == text ? 1 : 0; }

int BasicImage::SameBasePath(const BasicImage& other) const { return path == other.path ? 1 : 0; }

std::string BasicImage::GetShortName() const {
  std::string title = name();
  if (title.size() <= 10) return title;
  if (extension.empty()) return title.substr(title.size() - 10);
  return title.substr(0, 3) + ".." + title.substr(title.size() - 5);
}

bool BasicImage::IsUsable() const { return name()[0] != '\0' && name()[0] != '*' && name()[0] != '?'; }

// Callers fill fresh beforehand, so the locks cover just the swap. The GL mutex comes first and
// the named mutex second, as in SampleFeatureColours; taking them in the other order elsewhere
// could deadlock two threads.
void BasicImage::ReplaceFeatures(FeatureData& fresh) {
  ScopedGLMutex gl(glContext);
  platform::ScopedNamedMutex lock(name());
  SwapFeatures(fresh);
  featuresChanged = 1;
}

void BasicImage::ClearImageFeatures() {
  FeatureData empty;
  ReplaceFeatures(empty);
  featureColours = 0;
}

// Returns 0 before SplitPath when the file cannot be read, so path and extension keep their old
// values. With bits below 1, the size, focal length and position are kept but no pixels.
int BasicImage::LoadImageData(const std::string& imagePath, int bits) {
  std::string full = platform::AbsolutePath(imagePath);
  size_t dot = ExtensionDot(full);
  if (dot == std::string::npos) return 0;
  const char* ext = full.c_str() + dot + 1;
  // Three characters are compared, so "JPG" and "jpg2" go to the JPEG reader, while "jpeg" differs
  // at its third letter and goes to LoadImageFile.
  bool jpeg = PrefixEqualsNoCase(ext, "jpg", 3);
  if (EqualsNoCase(ext, "sift") || EqualsNoCase(ext, "mser")) {
    // A feature file name stands for its photograph.
    full.replace(dot + 1, std::string::npos, "jpg");
    jpeg = true;
  }
  if (jpeg) {
    double info[4] = {0, 0, 0, 0};
    if (!LoadJpeg(full.c_str(), bits, info)) return 0;
    SetSize(BitmapRGBI::width, BitmapRGBI::height);
    if (info[0] > 0) {
      focalState = 2;
      focalLength = static_cast<float>(info[0]);
    }
    // Latitude and longitude both 0 count as no position, and NaN is refused; one of them may be
    // 0, as on the equator.
    if ((info[1] != 0 || info[2] != 0) && !std::isnan(info[1]) && !std::isnan(info[2])) {
      latitude = info[1];
      longitude = info[2];
      altitude = info[3];
    }
  } else {
    if (!LoadImageFile(full.c_str(), bits)) return 0;
    SetSize(BitmapRGBI::width, BitmapRGBI::height);
  }
  SplitPath(full);
  LogPrintf("%s\r\nimage_size:\t%dx%d\r\n", name(), PhotoINFO::width, PhotoINFO::height);
  if (focalState == 2) LogPrintf("focal_length:\t%.3f\r\n", focalLength);
  if (bits < 1) {
    FreePixels();  // a plug-in reader may have brought pixels all the same
    BitmapRGBI::bits = 0;
  } else if (MakeThumbnailTextureHook) {
    MakeThumbnailTextureHook(this);
  }
  return 1;
}

// Reads the file for an image that has no pixels and is not set to keep them. With keepPixels set,
// null comes back when there are none, so callers test the result.
uint8_t* BasicImage::LoadPixels() {
  if (!keepPixels && !pixels && name()[0] != '\0') {
    LoadImageFile(GetFullPath().c_str(), 24);
    BitmapRGBI::bits = 24;
  }
  return pixels;
}

void BasicImage::LoadImageAndFeatures(const char* imagePath, const char* featurePath, int bits) {
  if (!imagePath) return;
  if (featurePath) {
    if (!glContext && !keepPixels) bits = 0;
    if (!LoadImageData(imagePath, bits)) return;
    std::string features = featurePath;
    size_t dot = ExtensionDot(features);
    bool siftName = dot != std::string::npos && features.compare(dot + 1, std::string::npos, "sift") == 0;
    FeatureData fresh;
    int result = fullFeatureMode || !siftName ? fresh.ReadSIFTB(featurePath) : fresh.ReadSIFTB_LOC(featurePath);
    // A ".sift" file that is not binary may be the detector's keypoint text.
    if (result == 0 && fresh.ReadKeyFileAscii(featurePath)) fresh.ConvertKeyFileToBinary(featurePath);
    ReplaceFeatures(fresh);
    featureColours = 0;
    // Colours found in the file set featureColours to 1, and the sampling call below then does
    // nothing.
    if (result == 1) CheckFeatureColours();
    SampleFeatureColours(false);
  }
  LogPrintf("#sift count:\t%d\r\n\r\n", count);
}

void BasicImage::LoadImageAndLocations(const char* imagePath, const char* featurePath) {
  if (!imagePath || !featurePath) return;
  LoadImageData(imagePath, 0);
  FeatureData fresh;
  int result = fresh.ReadSiftLocationList(featurePath, GetFeatureSettings().gpuMatchMaxFeatures);
  ReplaceFeatures(fresh);
  featureColours = 0;
  if (result == 1 && locations && locations->height > 0) {
    CheckFeatureColours();
    SampleFeatureColours(false);
  }
  LogPrintf("#sift count:\t%d\r\n\r\n", count);
}

void BasicImage::OpenImage(const std::string& imagePath, int bits) {
  Reset();
  FeatureData fresh;
  // The feature file is tried before the photograph. Without a usable one, RecomputeFeatures
  // detects keypoints and, through SampleFeatureColours, can save a new file.
  if (fresh.ReadSIFTB_LOC(MakeFeaturePath(imagePath).c_str()) <= 0) {
    if (LoadImageData(imagePath, std::max(bits, 8))) RecomputeFeatures(imagePath.c_str());
    return;
  }
  ReplaceFeatures(fresh);
  if (!LoadImageData(imagePath, bits)) ClearImageFeatures();
}

int BasicImage::Detect(const ByteMatrix& grey) {
  FeatureData fresh;
  int result = DetectFeatures(grey, fresh);
  ReplaceFeatures(fresh);
  return result;
}

// Null means the current image, which must have a name. Clearing first also sets featureColours to
// 0, without which SampleFeatureColours would skip the new keypoints.
void BasicImage::RecomputeFeatures(const char* imagePath) {
  if (imagePath ? !LoadImageData(imagePath, 24) : name()[0] == '\0') return;
  LogPrintf("\r\nSIFT #:");
  ClearImageFeatures();
  ByteMatrix grey;
  if (GetGreyImage(grey)) Detect(grey);
  SampleFeatureColours(false);
  LogPrintf("\t%d\r\n", count);
}

// Returns 1 once it has tried, even when no keypoints came out; 0 means that the image is not
// usable or already has features.
int BasicImage::ComputeFeatures() {
  if (!IsUsable() || count > 0) return 0;
  auto start = std::chrono::steady_clock::now();
  ByteMatrix grey;
  bool haveGrey = GetGreyImage(grey);
  LogPrintf("SIFT: %04d, %dx%d, ", index, PhotoINFO::width, PhotoINFO::height);
  if (haveGrey) Detect(grey);
  SampleFeatureColours(false);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  LogPrintf("\t%d, %.2fsec\r\n", count, seconds);
  return 1;
}

void BasicImage::ComputeMser(const char* imagePath) {
  if (imagePath ? !LoadImageData(imagePath, 24) : name()[0] == '\0') return;
  ClearImageFeatures();
  ByteMatrix grey;
  GetGreyImage(grey);
  // No region detector exists in this build: the image stays without features.
  LogPrintf("\r\n#MSER:\t%d\r\n", count);
}

void BasicImage::GetSiftFeatures(FeatureData& dest) {
  if (count <= 0 || !locations || locations->width != 5) RecomputeFeatures(nullptr);
  if (!descriptors) GetDescriptors(0);
  CopyTo(dest);
}

void BasicImage::GetMserFeatures(FeatureData& dest) {
  if (count <= 0 || !locations || locations->width != 6) ComputeMser(nullptr);
  CopyTo(dest);
}

// Reads from the feature file on first use. A table already present is returned as it is, so a
// later call with a larger maxCount does not extend it.
ByteMatrix* BasicImage::GetDescriptors(int maxCount) {
  if (!descriptors && !path.empty()) ReadSIFTB_DES(MakeFeaturePath(path).c_str(), maxCount);
  return descriptors.get();
}

void BasicImage::SaveFeatures() {
  if (path.empty() || !locations || locations->width != 5 || locations->height != count) return;
  std::string file = path + ".sift";
  if (descriptors && descriptors->height == count) {
    WriteSIFTB(file.c_str());
  } else {
    WriteSIFTB_LOC(file.c_str());
  }
}

void BasicImage::SaveFeaturesAscii() {
  if (path.empty()) return;
  GetDescriptors(0);
  WriteSIFTA((path + ".sifta").c_str(), 128);
}

// The third float of a row holds four colour bytes, copied with memcpy so that they are not
// converted as a number. Row 0 speaks for the whole table.
int BasicImage::CheckFeatureColours() {
  if (!locations || locations->width < 3 || locations->height < 1) return 0;
  uint32_t colour;
  std::memcpy(&colour, &(*locations)[0][2], 4);
  if (colour == 0) return 0;
  featureColours = 1;
  return 1;
}

// The caller holds both locks. A two-column table is widened to make room for the colour in column
// 2. featureColours becomes 2 for colours sampled here, against 1 for colours that came with the
// features.
void BasicImage::SampleLocked() {
  LocationMatrix& table = *locations;
  if (table.width == 2 && !table.Grow(3, table.height)) return;
  if (table.width < 3) return;
  for (int i = 0; i < table.height; ++i) {
    uint8_t rgba[4] = {0, 0, 0, 0};
    GetPixelAveraged(rgba, ToPixel(table[i][0]), ToPixel(table[i][1]), 3);
    // A pure black first row would read as "not sampled".
    if (i == 0 && rgba[0] == 0 && rgba[1] == 0 && rgba[2] == 0) rgba[3] = 1;
    std::memcpy(&table[i][2], rgba, 4);
  }
  featureColours = 2;
}

void BasicImage::SampleFeatureColours(bool force) {
  // Width 4 is left out: column 2 of such a row is the rectangle's width, as PrintRectDescriptor
  // fills it, and a colour would overwrite it.
  if (fullFeatureMode || !locations || BitmapRGBI::bits == 0 || locations->width == 4 || locations->width == 6 ||
      locations->height == 0 || (featureColours && !force)) {
    return;
  }
  {
    ScopedGLMutex gl(glContext);
    platform::ScopedNamedMutex lock(name());
    if (LoadPixels()) SampleLocked();
    if (!keepPixels && count > 0) FreePixels();
  }
  if (featureColours) SaveFeatures();
}

void BasicImage::UpdateFeatureColours() {
  if (!IsUsable() || BitmapRGBI::bits != 0) return;
  if (texturesEnabled && glContext) {
    ScopedGLContext gl(glContext);
    platform::ScopedNamedMutex lock(name());
    LoadImageData(GetFullPath(), 24);
  }
  int saved = BitmapRGBI::bits;
  // SampleFeatureColours returns at once at depth 0, so the depth is raised to 24 for the call,
  // and the saved value comes back if no pixels remain.
  BitmapRGBI::bits = 24;
  SampleFeatureColours(false);
  if (pixels && !keepPixels && count > 0) {
    platform::ScopedNamedMutex lock(name());
    FreePixels();
  }
  if (!pixels) BitmapRGBI::bits = saved;
}

void BasicImage::PrintRectDescriptor(const float* rectangle) {
  FeatureData box;
  if (!box.Resize(1, 4, 128)) return;
  float* row = (*box.locations)[0];
  // The two corners may come in any order: 30, 10, 10, 50 gives left 10, top 10, width 20 and
  // height 40.
  row[0] = std::min(rectangle[0], rectangle[2]);
  row[1] = std::min(rectangle[1], rectangle[3]);
  row[2] = std::fabs(rectangle[0] - rectangle[2]);
  row[3] = std::fabs(rectangle[1] - rectangle[3]);
  ByteMatrix grey;
  if (!GetGreyImage(grey) || !GpuDetector.describeRectangles) return;
  if (GpuDetector.describeRectangles(grey, box, 1)) PrintDescriptor((*box.descriptors)[0]);
}

bool BasicImage::GetGreyImage(ByteMatrix& out) {
  int w = PhotoINFO::width, h = PhotoINFO::height;
  if (w <= 0 || h <= 0 || !out.Reallocate(w, h)) return false;
  if (!pixels) {
    platform::ScopedNamedMutex lock(name());
    LoadPixels();
  }
  if (!pixels || BitmapRGBI::width != w || BitmapRGBI::height != h || (BitmapRGBI::bits != 8 && BitmapRGBI::bits != 24)) {
    LogPrintf("ERROR: no pixels for %s\r\n", name());
    return false;
  }
  int64_t n = static_cast<int64_t>(w) * h;
  if (BitmapRGBI::bits == 8) {
    std::memcpy(out.data, pixels, static_cast<size_t>(n));
  } else {
    for (int64_t i = 0; i < n; ++i) {
      const uint8_t* p = pixels + 3 * i;
      // The weights add up to 65536 and 32768 rounds to the nearest level, so white stays 255 and
      // no result exceeds a byte.
      out.data[i] = static_cast<uint8_t>((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
    }
  }
  if (fullFeatureMode) {
    int64_t histogram[256] = {};
    for (int64_t i = 0; i < n; ++i) ++histogram[out.data[i]];
    // The gain chosen below is 192 / (level + 1), about rounded and at most 3: level 59 gives (30
    // + 191) / 60 = 3, level 78 gives (39 + 191) / 79 = 2.
    int level = LevelBelowCount(histogram, 8 * n / 10);
    if (level < kStretchBelowLevel) {
      // level -1: more than 80 % of the pixels are black.
      int gain = level < 0 ? 3 : std::min(3, ((level + 1) / 2 + 191) / (level + 1));
      for (int64_t i = 0; i < n; ++i) out.data[i] = static_cast<uint8_t>(std::min(255, out.data[i] * gain));
    }
  }
  return true;
}

// Changes rgb in place and then hands it to AdoptBuffer; a refused call returns before touching
// it. With detect but not normalize, the gain acts on the detector's grey image alone.
void BasicImage::SetFromBuffer(uint8_t* rgb, int width, int height, const uint8_t* mask, int detect, int normalize) {
  if (!rgb || width < 0 || height < 1) return;
  ClearImageFeatures();
  float gain = 1;
  if (detect) {
    ByteMatrix grey;
    gain = MakeNormalizedGrey(rgb, width, height, grey);
    Detect(grey);
  } else if (normalize) {
    ByteMatrix grey;
    gain = MakeNormalizedGrey(rgb, width, height, grey);
  }
  size_t n = static_cast<size_t>(width) * height;
  // Masking comes after detection, so the detector works on the colours as they came in. White
  // pixels stay white in the scaling below, since the product is limited to 255.
  if (mask) {
    for (size_t i = 0; i < n; ++i) {
      if (mask[i] == 0) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = 255;
    }
  }
  if (normalize && gain != 1) {
    for (size_t i = 0; i < 3 * n; ++i) rgb[i] = static_cast<uint8_t>(std::min(255.0f, gain * rgb[i]));
  }
  AdoptBuffer(width, height, 24, rgb);
  path = "Image3D";
  nameStart_ = 0;
  extension.clear();
  pixelsChanged = 1;
  SetSize(width, height);
}

}  // namespace marovane
