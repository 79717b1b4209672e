/*
 * Loads an image through DevIL's global state and copies it into a bitmap as packed RGB. The
 * library is opened and its functions looked up on the first call, then kept for the life of the
 * process. Each load creates and binds its own image, converts it, copies the pixels out and
 * deletes it, all under one mutex. Open must have succeeded before any of the function pointers is
 * called.
 */
#include "marovane/features/image/devil_loader.h"

#include <mutex>
#include <string>

#include <IL/il.h>

#include "marovane/features/base/app_paths.h"
#include "marovane/features/base/log.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "platform/library.h"

namespace marovane {

namespace {

constexpr const char* kDevILLibrary = "libIL.so.1";

// The library and its entry points; opened once, never released.
struct DevIL {
  platform::DynamicLibrary library;
  // Each pointer's type must agree with il.h, because the lookup goes by name.
  void (*init)() = nullptr;
  ILboolean (*originFunc)(ILenum) = nullptr;
  ILboolean (*enable)(ILenum) = nullptr;
  void (*genImages)(ILsizei, ILuint*) = nullptr;
  void (*bindImage)(ILuint) = nullptr;
  ILboolean (*loadImage)(ILconst_string) = nullptr;
  ILint (*getInteger)(ILenum) = nullptr;
  void (*deleteImages)(ILsizei, const ILuint*) = nullptr;
  ILboolean (*convertImage)(ILenum, ILenum) = nullptr;
  ILubyte* (*getData)() = nullptr;
  bool ready = false;

  // Opens the library on first use; a failure is tried again next time.
  bool Open() {
    if (ready) return true;
    // The plain name is tried first, then the program's own folder. A library that opened but
    // lacked functions stays open, so a later call goes straight to the lookups.
    if (!library.IsOpen() && !library.Open(kDevILLibrary) && !library.Open(ProgramFolder + kDevILLibrary)) return false;
    init = library.Function<decltype(init)>("ilInit");
    originFunc = library.Function<decltype(originFunc)>("ilOriginFunc");
    enable = library.Function<decltype(enable)>("ilEnable");
    genImages = library.Function<decltype(genImages)>("ilGenImages");
    bindImage = library.Function<decltype(bindImage)>("ilBindImage");
    loadImage = library.Function<decltype(loadImage)>("ilLoadImage");
    getInteger = library.Function<decltype(getInteger)>("ilGetInteger");
    deleteImages = library.Function<decltype(deleteImages)>("ilDeleteImages");
    convertImage = library.Function<decltype(convertImage)>("ilConvertImage");
    getData = library.Function<decltype(getData)>("ilGetData");
    // Checked before the first call through any of them, so ready also means that no pointer is
    // null.
    if (!init || !originFunc || !enable || !genImages || !bindImage || !loadImage || !getInteger || !deleteImages ||
        !convertImage || !getData) {
      LogPrintf("ERROR: %s lacks functions this program uses\r\n", kDevILLibrary);
      return false;
    }
    init();
    // DevIL applies the chosen origin to loaded images only while this mode is enabled.
    enable(IL_ORIGIN_SET);
    originFunc(IL_ORIGIN_UPPER_LEFT);  // rows top to bottom
    ready = true;
    return true;
  }
};

// Guards both the one-time opening and DevIL's bound image.
std::mutex devilMutex;

DevIL& TheLibrary() {
  static DevIL* devil = new DevIL;  // never released, as the library stays loaded
  return *devil;
}

}  // namespace

int LoadImageWithDevIL(BitmapRGBI* bitmap, const char* path) {
  if (!bitmap || !path) return 0;
  // Held until return: the data pointer belongs to the bound image, which another thread could
  // otherwise replace during the copy.
  std::lock_guard<std::mutex> lock(devilMutex);
  DevIL& il = TheLibrary();
  if (!il.Open()) return 0;
  ILuint image = 0;
  il.genImages(1, &image);
  il.bindImage(image);
  int result = 0;
  // Three bytes per pixel in RGB order is the layout CopyPixels takes for 24 bits.
  if (il.loadImage(path) && il.convertImage(IL_RGB, IL_UNSIGNED_BYTE)) {
    int width = il.getInteger(IL_IMAGE_WIDTH), height = il.getInteger(IL_IMAGE_HEIGHT);
    const ILubyte* data = il.getData();
    if (width > 0 && height > 0 && data) {
      bitmap->CopyPixels(width, height, 24, data);
      // CopyPixels returns nothing, so success is read from the bitmap; after a failed allocation
      // pixels is null and the result is 0.
      result = bitmap->pixels && bitmap->bits == 24 && bitmap->width == width ? 1 : 0;
    }
  }
  // Reached after failed loads too, so no image is left behind, and only after the copy, since it
  // frees the data.
  il.deleteImages(1, &image);
  return result;
}

}  // namespace marovane
