// Test support: whole-file helpers for the tests of the image and feature
// readers (and TempFolder for a private folder). Test code only.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "marovane/features/testing/temp_folder.h"

namespace marovane {

// The readers' tests' name of the one temporary-folder helper.
using TestFolder = TempFolder;

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace marovane
