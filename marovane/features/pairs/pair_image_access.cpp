#include "marovane/features/pairs/pair_image_access.h"

#include <atomic>
#include <map>
#include <mutex>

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

// Undistortion jobs of one image may overlap on several workers. The first
// to lock keeps what the image held, the last to release puts it back: a
// job that ends first never frees pixels another still reads. An entry
// changes only under its image's named mutex; the map has its own lock.
struct PixelUsers {
  int count = 0;
  int keep = 0;  // the image's keepPixels before the first lock
};
std::mutex pixel_users_mutex;
std::map<const BasicImage*, PixelUsers> pixel_users;

PixelUsers& UsersOf(const BasicImage* image) {
  std::lock_guard<std::mutex> lock(pixel_users_mutex);
  return pixel_users[image];
}

void ForgetUsers(const BasicImage* image) {
  std::lock_guard<std::mutex> lock(pixel_users_mutex);
  pixel_users.erase(image);
}

const BitmapRGBI* LockPixels(BasicImage* image, int* token) {
  *token = 1;
  if (!image || image->path.empty()) return nullptr;
  platform::ScopedNamedMutex lock(image->name());
  PixelUsers& users = UsersOf(image);
  if (users.count > 0) {
    ++users.count;
    return image;
  }
  *token = image->keepPixels;
  const uint8_t* pixels = image->LoadPixels();
  image->keepPixels = 1;
  if (!pixels || image->BitmapRGBI::bits != 24) {
    image->keepPixels = static_cast<uint8_t>(*token);
    if (!*token) image->FreePixels();
    *token = 1;
    ForgetUsers(image);
    return nullptr;
  }
  users.count = 1;
  users.keep = *token;
  return image;
}

void ReleasePixels(BasicImage* image, int token) {
  if (!image || image->path.empty()) return;
  platform::ScopedNamedMutex lock(image->name());
  PixelUsers& users = UsersOf(image);
  if (users.count > 1) {
    --users.count;
    return;
  }
  const int keep = users.count == 1 ? users.keep : token;
  ForgetUsers(image);
  image->keepPixels = static_cast<uint8_t>(keep);
  if (!keep) image->FreePixels();
}

int SaveJpeg(const BitmapRGBI& bitmap, const std::string& path) {
  return bitmap.SaveJpeg(path.c_str(), 100);
}

GLContext* GLContextOf(const BasicImage* image) { return image ? image->glContext : nullptr; }

const PairImageAccess kBasicImages = {FeatureCountOf, FileTitleOf, BasePathOf,    ExtensionOf,
                                      IndexOf,        WidthOf,     HeightOf,      FocalOf,
                                      LocationsOf,    DescriptorsOf, LockPixels, ReleasePixels,
                                      SaveJpeg,       GLContextOf};

std::atomic<const PairImageAccess*> current{&kBasicImages};

}  // namespace

const PairImageAccess& PairImages() { return *current.load(std::memory_order_acquire); }

void SetPairImageAccess(const PairImageAccess* access) {
  current.store(access ? access : &kBasicImages, std::memory_order_release);
}

}  // namespace marovane
