// Test support: ".rect" files written by hand (no program of ours writes
// them) and REP features with a chosen descriptor. Test code only.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "marovane/rep/rep_feature.h"

namespace marovane {

inline void PutInt(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);
  out.insert(out.end(), b, b + 4);
}

inline void PutFloat(std::vector<uint8_t>& out, float v) {
  int32_t i;
  std::memcpy(&i, &v, 4);
  PutInt(out, i);
}

// One feature in the file layout; byte_count -1 writes the descriptor's size.
inline void PutFeature(std::vector<uint8_t>& out, const REPFeature& f, int32_t byte_count = -1) {
  const int32_t bytes = byte_count < 0 ? static_cast<int32_t>(f.descriptor.size()) : byte_count;
  for (int32_t v : {f.rectangle_index, f.repetition_index, f.other_analyzer, f.has_groups, f.element_count, f.row_count,
                    f.grid_columns, f.grid_rows, f.level_count, bytes}) {
    PutInt(out, v);
  }
  for (float v : {f.left, f.top, f.right, f.bottom}) PutFloat(out, v);
  if (f.level_count > 0 && bytes > 0) out.insert(out.end(), f.descriptor.begin(), f.descriptor.end());
}

inline std::vector<uint8_t> RectFileBytes(const std::vector<REPFeature>& features) {
  std::vector<uint8_t> out;
  PutInt(out, static_cast<int32_t>(features.size()));
  for (const REPFeature& f : features) PutFeature(out, f);
  return out;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// A one-level feature of a 4 x 4 grid (one 128-byte block) of one value,
// over a square cell of an e-element rectangle.
inline REPFeature FlatFeature(uint8_t value, int elements = 6) {
  REPFeature f;
  f.element_count = elements;
  f.row_count = 1;
  f.left = 0, f.top = 0, f.right = 10, f.bottom = 10;
  f.grid_columns = 4, f.grid_rows = 4;
  f.level_count = 1;
  f.descriptor.assign(128, value);
  return f;
}

}  // namespace marovane
