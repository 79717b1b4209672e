// DensePointList: the dense multi-view-stereo points a model shows beside its
// sparse points, five lists indexed by dense point number. The model owns one
// by value; the readers fill it on the reconstruction thread, the render
// thread draws it, so emptying it waits for the window's mutex (the caller's
// job).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace marovane {

struct DensePointList {
  std::vector<std::array<float, 3>> positions;  // model coordinates
  std::vector<std::array<float, 3>> normals;    // (0, 0, 0) when unknown
  std::vector<std::array<uint8_t, 3>> colours;  // red, green, blue
  std::vector<float> sizes;                     // one per point, or empty
  // Non-zero: selected by the viewer; empty or shorter when nothing was.
  std::vector<uint8_t> selection;

  size_t Count() const { return positions.size(); }
  bool Empty() const { return positions.empty(); }
  bool IsSelected(size_t point) const { return point < selection.size() && selection[point] != 0; }
  // Empties all five lists and gives their memory back.
  void Clear();
};

}  // namespace marovane
