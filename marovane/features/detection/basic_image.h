// BasicImage: one photograph of the workspace, its path, keypoints
// (FeatureData), pixels (BitmapRGBI) and photo information (PhotoINFO). It
// decides how an image and its feature file are found and loaded, when
// keypoints are detected and how their colours are sampled. The workspace
// owns the images. Pixel loading runs under a named mutex keyed by the file
// title; replacing the feature tables also takes the window's lock first,
// because a render thread may be drawing them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/detection/feature_data.h"
#include "marovane/features/detection/photo_info.h"
#include "marovane/features/image/bitmap_rgbi.h"

namespace marovane {

class BasicImage;

// The texture side of the image (built with the viewer) plugs in here:
// making the thumbnail after a load and releasing the GL names when the
// image goes. Null until then.
extern void (*MakeThumbnailTextureHook)(BasicImage* image);
extern void (*ReleaseImageTexturesHook)(BasicImage* image);
// The thumbnail on demand (1 when one exists afterwards; null: none) and the
// release of the full-size texture and keypoint list (thumbnail kept), for
// the workspace's thumbnail update and texture cache.
extern int (*EnsureThumbnailHook)(BasicImage* image, int force);
extern void (*FreeFullTextureHook)(BasicImage* image);

// 1 for exactly three letters equal, without regard to case, to gif, jpg,
// pgm, ppm or bmp.
int IsKnownImageExtension(const char* ext);

// Grey image of an RGB block with the dark-image gain (at most 3.5); logs
// when the intensity was raised. Returns the gain.
float MakeNormalizedGrey(const uint8_t* rgb, int width, int height, ByteMatrix& out);

class BasicImage : public BitmapRGBI, public PhotoINFO, public FeatureData {
 public:
  std::string path;       // the image path without its extension; empty for an unused image
  std::string extension;  // the extension, empty when the file has none
  GLContext* glContext = nullptr;  // the window showing the image, not owned; may be null
  unsigned fullTexture = 0, thumbnailTexture = 0, featureList = 0;
  int index = -1;
  int texturesEnabled = 1;
  uint16_t textureWidth = 0, textureHeight = 0;
  std::unique_ptr<uint8_t[]> extraBlock;  // an optional block of the owner's; none here
  uint8_t keepPixels = 0;       // the owner supplies the pixels: never loaded or dropped here
  uint8_t fullFeatureMode = 0;  // descriptors always loaded, no colour sampling, dark images stretched
  uint8_t shown = 0;
  uint8_t featureColours = 0;   // 0 none, 1 from the feature file, 2 sampled

  BasicImage(GLContext* context, bool fullFeatureMode, bool keepPixels);
  ~BasicImage() override;

  // The file name part of path ("*" first for a placeholder, "?" for an
  // unused slot); the text may be changed in place.
  char* name() { return &path[nameStart_]; }
  const char* name() const { return path.c_str() + nameStart_; }

  virtual std::string GetBasePath() const { return path; }
  // The ".sift" path of an image path: a known image extension is replaced,
  // anything else gets ".sift" appended.
  virtual std::string MakeFeaturePath(const std::string& imagePath) const;
  // Absolute image path of a name, ".jpg" added unless it has a known extension.
  virtual std::string MakeImagePath(const std::string& name) const;
  // Completes path in place (".jpg" unless it has a known extension) and
  // returns its ".sift" path.
  virtual std::string MakeImageAndFeaturePaths(std::string& path) const;

  void Reset();
  void SetPath(const std::string& fullPath);
  std::string GetFullPath() const;
  int PathEquals(const std::string& text) const;
  int SameBasePath(const BasicImage& other) const;
  std::string GetShortName() const;

  // Loads an image file and its EXIF; bits 0 reads only the size. 1 or 0.
  int LoadImageData(const std::string& imagePath, int bits);
  void LoadImageAndFeatures(const char* imagePath, const char* featurePath, int bits);
  // At most the matcher's feature limit of locations (param_gpu_match_fmax).
  void LoadImageAndLocations(const char* imagePath, const char* featurePath);
  void OpenImage(const std::string& imagePath, int bits);
  uint8_t* LoadPixels();

  void RecomputeFeatures(const char* imagePath);
  int ComputeFeatures();
  void ComputeMser(const char* imagePath);
  void GetSiftFeatures(FeatureData& dest);
  void GetMserFeatures(FeatureData& dest);
  ByteMatrix* GetDescriptors(int maxCount);
  void SaveFeatures();
  void SaveFeaturesAscii();
  void SampleFeatureColours(bool force);
  void UpdateFeatureColours();
  int CheckFeatureColours();

  // Logs the GPU detector's descriptor of a user rectangle (x1, y1, x2, y2).
  void PrintRectDescriptor(const float* rectangle);

  // The image as grey bytes of the photo's size; false when no pixels of
  // that size could be had.
  bool GetGreyImage(ByteMatrix& out);
  void SetFromBuffer(uint8_t* rgb, int width, int height, const uint8_t* mask, int detect, int normalize);

  // Puts fresh tables in place of the image's own, under the window's lock
  // and then the image's named mutex; fresh receives the old ones.
  void ReplaceFeatures(FeatureData& fresh);

 private:
  void SplitPath(const std::string& fullPath);
  bool IsUsable() const;
  void ClearImageFeatures();
  int Detect(const ByteMatrix& grey);
  void SampleLocked();

  size_t nameStart_ = 0;
};

}  // namespace marovane
