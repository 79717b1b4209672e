#include "marovane/features/pairs/pair_image_access.h"

#include <atomic>

#include "marovane/features/detection/basic_image.h"
#include "platform/named_mutex.h"

namespace marovane {

namespace {

int FeatureCountOf(const BasicImage* image) { return image ? image->count : 0; }

std::string FileTitleOf(const BasicImage* image) {
  return image && !image->path.empty() ? std::string(image->name()) : std::string();
}

std::string BasePathOf(const BasicImage* image) {
  return image ? image->GetBasePath() : std::string();
}

std::string ExtensionOf(const BasicImage* image) {
  return image ? image->extension : std::string();
}

int IndexOf(const BasicImage* image) { return image ? image->index : -1; }
int WidthOf(const BasicImage* image) { return image ? image->PhotoINFO::width : 0; }
int HeightOf(const BasicImage* image) { return image ? image->PhotoINFO::height : 0; }
float FocalOf(const BasicImage* image) { return image ? image->focalLength : 0.0f; }

const FloatMatrix* LocationsOf(const BasicImage* image) {
  return image ? image->locations.get() : nullptr;
}

const ByteMatrix* DescriptorsOf(BasicImage* image, int maxCount) {
  if (!image) return nullptr;
  // Workers matching two pairs of one image may both ask for its
  // descriptors; the first reads them, the second finds them.
  platform::ScopedNamedMutex lock(image->name());
  return image->GetDescriptors(maxCount);
}

const BitmapRGBI* LockPixels(BasicImage* image, int* token) {
  *token = 1;
  if (!image || image->path.empty()) return nullptr;
  platform::ScopedNamedMutex lock(image->name());
  *token = image->keepPixels;
  const uint8_t* pixels = image->LoadPixels();
  image->keepPixels = 1;
  if (!pixels || image->BitmapRGBI::bits != 24) {
    image->keepPixels = static_cast<uint8_t>(*token);
    if (!*token) image->FreePixels();
    *token = 1;
    return nullptr;
  }
  return image;
}

void ReleasePixels(BasicImage* image, int token) {
  if (!image || image->path.empty()) return;
  platform::ScopedNamedMutex lock(image->name());
  image->keepPixels = static_cast<uint8_t>(token);
  if (!token) image->FreePixels();
}

int SaveJpeg(const BitmapRGBI& bitmap, const std::string& path) {
  return bitmap.SaveJpeg(path.c_str(), 100);
}

const PairImageAccess kBasicImages = {FeatureCountOf, FileTitleOf, BasePathOf,    ExtensionOf,
                                      IndexOf,        WidthOf,     HeightOf,      FocalOf,
                                      LocationsOf,    DescriptorsOf, LockPixels, ReleasePixels,
                                      SaveJpeg};

std::atomic<const PairImageAccess*> current{&kBasicImages};

}  // namespace

const PairImageAccess& PairImages() { return *current.load(std::memory_order_acquire); }

void SetPairImageAccess(const PairImageAccess* access) {
  current.store(access ? access : &kBasicImages, std::memory_order_release);
}

}  // namespace marovane
