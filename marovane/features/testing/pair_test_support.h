// Test and benchmark support for pair code: stand-in images served through
// the pair image access table, a temporary folder and a capturing log (the
// synthetic scene is in synthetic_scene.h). Not part of
// the library; included by *_test.cpp and bench programs only.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "marovane/features/geometry/matrix2d.h"
#include "marovane/features/image/bitmap_rgbi.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/pair_image_access.h"
#include "marovane/features/testing/synthetic_scene.h"
#include "marovane/features/testing/temp_folder.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace marovane {

namespace pairtest {

struct FakeImage {
  std::string title;
  std::string basePath;
  std::string extension = "jpg";
  int index = 0;
  int width = 640;
  int height = 480;
  float focal = 500.0f;
  int featureCount = 0;
  FloatMatrix locations;  // 5 columns
  ByteMatrix descriptors;
  BitmapRGBI bitmap;  // 24-bit pixels, for undistortion
  int pixelLocks = 0;

  BasicImage* AsImage() { return reinterpret_cast<BasicImage*>(this); }
  // Sizes the features and the locations table (colour 0, scale 2).
  void SetFeatures(int count) {
    featureCount = count;
    locations.AllocateFilled(5, count, 0.0f);
    for (int i = 0; i < count; ++i) locations[i][3] = 2.0f;
  }
};

// What the stand-in JPEG writer received.
struct SavedJpeg {
  std::string path;
  std::vector<uint8_t> rgb;
  int width, height;
};
inline std::vector<SavedJpeg>& SavedJpegs() {
  static std::vector<SavedJpeg> saved;
  return saved;
}
inline std::mutex& SavedJpegMutex() {
  static std::mutex m;
  return m;
}

inline FakeImage* Fake(const BasicImage* image) {
  return reinterpret_cast<FakeImage*>(const_cast<BasicImage*>(image));
}

inline const PairImageAccess& FakeAccess() {
  static const PairImageAccess access = {
      [](const BasicImage* i) { return i ? Fake(i)->featureCount : 0; },
      [](const BasicImage* i) { return i ? Fake(i)->title : std::string(); },
      [](const BasicImage* i) { return i ? Fake(i)->basePath : std::string(); },
      [](const BasicImage* i) { return i ? Fake(i)->extension : std::string(); },
      [](const BasicImage* i) { return i ? Fake(i)->index : -1; },
      [](const BasicImage* i) { return i ? Fake(i)->width : 0; },
      [](const BasicImage* i) { return i ? Fake(i)->height : 0; },
      [](const BasicImage* i) { return i ? Fake(i)->focal : 0.0f; },
      [](const BasicImage* i) -> const FloatMatrix* {
        return i && !Fake(i)->locations.Empty() ? &Fake(i)->locations : nullptr;
      },
      [](BasicImage* i, int) -> const ByteMatrix* {
        return i && !Fake(i)->descriptors.Empty() ? &Fake(i)->descriptors : nullptr;
      },
      [](BasicImage* i, int* token) -> const BitmapRGBI* {
        FakeImage* f = Fake(i);
        *token = 0;
        if (!f->bitmap.pixels) return nullptr;
        // Jobs of one image on several workers count under one lock.
        std::lock_guard<std::mutex> lock(SavedJpegMutex());
        ++f->pixelLocks;
        return &f->bitmap;
      },
      [](BasicImage* i, int) {
        std::lock_guard<std::mutex> lock(SavedJpegMutex());
        --Fake(i)->pixelLocks;
      },
      [](const BitmapRGBI& b, const std::string& path) {
        const uint8_t* rgb = b.pixels;
        SavedJpeg saved{path, std::vector<uint8_t>(rgb, rgb + static_cast<size_t>(b.width) * b.height * 3),
                        b.width, b.height};
        std::lock_guard<std::mutex> lock(SavedJpegMutex());
        SavedJpegs().push_back(std::move(saved));
        return 1;
      },
      [](const BasicImage*) -> GLContext* { return nullptr; }};
  return access;
}

// Names two images "one" (index 1) and "two" (index 2) in a folder.
inline void NameImages(FakeImage& one, FakeImage& two, const std::string& folder) {
  one.title = "one";
  one.basePath = folder + "one";
  one.index = 1;
  two.title = "two";
  two.basePath = folder + "two";
  two.index = 2;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes;
  if (!file) return bytes;
  uint8_t buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  std::fclose(file);
  return bytes;
}

// Installs the stand-in table for the scope.
struct UseFakeImages {
  UseFakeImages() { SetPairImageAccess(&FakeAccess()); }
  ~UseFakeImages() { SetPairImageAccess(nullptr); }
};

// The one temporary-folder helper, also under this name.
using marovane::TempFolder;

// Collects match-file and pair log lines (any thread).
struct LogCapture {
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
  static int Log(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(Mutex());
    Text() += buffer;
    return 1;
  }
  LogCapture() {
    Clear();
    MatchFile::SetLogFunction(&LogCapture::Log);
  }
  ~LogCapture() { MatchFile::SetLogFunction(nullptr); }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Text().clear();
  }
  static std::string Get() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Text();
  }
  static int Count(const std::string& needle) {
    const std::string text = Get();
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
  }
};

}  // namespace pairtest

}  // namespace marovane
