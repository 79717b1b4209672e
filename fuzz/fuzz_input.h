// What the fuzz targets share: a scratch folder of the run, the writing of
// one input to a file there (the readers take paths), and a quiet log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "marovane/features/base/log.h"
#include "platform/testing/temp_folder.h"

namespace fuzz {

// Made on first use and removed when the run ends; the log goes quiet with it.
inline const std::string& ScratchFolder() {
  static platform::TempFolder folder("mv_fuzz_");
  static const bool quiet = (marovane::LogQuietCount.fetch_add(1), true);
  (void)quiet;
  return folder.path();
}

inline bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace fuzz
