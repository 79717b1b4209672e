// The engine's own PLY point files: vertices only, written in ASCII or
// binary little-endian form, read from ASCII, binary little- and big-endian
// files into a model's dense point lists. SfmModel::SavePly and
// SfmModel::LoadPly (sfm_model_ply.cpp) are built on these. Reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "marovane/sfm/scene/dense_point_list.h"

namespace marovane {

class GLContext;

enum class PlyKind {
  Sparse,          // position, colour, camera count, mean viewing direction
  Dense,           // position, normal, colour
  DenseWithSizes,  // as Dense, then a point size
};

struct PlyVertex {
  double position[3] = {};
  float normal[3] = {};
  uint8_t colour[3] = {};
  int32_t cameras = 0;
  float direction[3] = {};
  float size = 0;
};

// Bytes of one binary record of a kind: 31, 27 or 31.
int PlyRecordSize(PlyKind kind);

// Writes the header and every vertex; the file is replaced only when all of
// it was written. False when it could not be.
bool WritePlyFile(const std::string& path, PlyKind kind, const std::vector<PlyVertex>& vertices, bool binary);

// Appends the vertices of a PLY file to dense. 1 when they were appended, 0
// when the file is not a usable PLY (dense unchanged); every refusal logs
// why. A file shorter than its vertex count keeps its complete records, with
// a warning. The lists grow under the window's mutex when one is given (the
// render thread draws them); the file is read before it is taken.
int ReadPlyFile(const std::string& path, DensePointList& dense, GLContext* window = nullptr);

}  // namespace marovane
