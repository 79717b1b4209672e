// SfmModel's PLY files: its sparse points with the cameras that see them, or
// its dense points; and dense points appended from a file.
#include <algorithm>
#include <cmath>

#include "marovane/features/base/log.h"
#include "marovane/sfm/io/ply_file.h"
#include "marovane/sfm/scene/sfm_model.h"

namespace marovane {

namespace {

// Camera count and mean direction from point p to the centres of the
// cameras that observe it.
void AddViewingDirections(const SfmModel& m, int p, PlyVertex& v) {
  double sum[3] = {0, 0, 0};
  int count = 0;
  // A camera exactly at the point is counted but has no direction to add; the others add unit
  // vectors, so distance gives no weight.
  auto add = [&](int image) {
    if (image < 0 || image >= static_cast<int>(m.cameras.size())) return;
    const double* C = m.cameras[image].C;
    const double d[3] = {C[0] - v.position[0], C[1] - v.position[1], C[2] - v.position[2]};
    const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    ++count;
    if (n > 0)
      for (int k = 0; k < 3; ++k) sum[k] += d[k] / n;
  };
  // Observations come from the point's track in compressed indexing, else from each listed
  // camera's feature table, where -1 means the point is not seen.
  if (m.compressed) {
    if (p < static_cast<int>(m.tracks.size())) {
      const CompressedTrack& t = m.tracks[p];
      for (int k = 0; k < t.count; ++k) add(t.entries[k].image);
    }
  } else {
    for (int image : m.cameraList) {
      if (image >= 0 && image < static_cast<int>(m.pointFeature.size()) && m.pointFeature[image] &&
          p < m.pointCapacity && m.pointFeature[image][p] != -1)
        add(image);
    }
  }
  v.cameras = count;
  // Opposite directions can cancel out; the result is then (0, 0, 0) instead of a division by
  // zero.
  const double n = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  for (int k = 0; k < 3; ++k) v.direction[k] = n > 0 ? static_cast<float>(sum[k] / n) : 0.0f;
}

}  // namespace

bool SfmModel::SavePly(const std::string& path, bool denseFlag, bool binary) const {
  std::vector<PlyVertex> vertices;
  PlyKind kind = PlyKind::Sparse;
  if (denseFlag) {
    // Nothing to save counts as success, and no file is written.
    if (dense.Empty()) return true;
    const size_t n = dense.positions.size();
    // Sizes are written only when there is one for each point; any other count drops them.
    kind = dense.sizes.size() == n ? PlyKind::DenseWithSizes : PlyKind::Dense;
    vertices.resize(n);
    for (size_t i = 0; i < n; ++i) {
      PlyVertex& v = vertices[i];
      for (int k = 0; k < 3; ++k) {
        v.position[k] = dense.positions[i][k];
        // Normals and colours may be shorter lists; the missing ones become zero.
        v.normal[k] = i < dense.normals.size() ? dense.normals[i][k] : 0.0f;
        v.colour[k] = i < dense.colours.size() ? dense.colours[i][k] : 0;
      }
      if (kind == PlyKind::DenseWithSizes) v.size = dense.sizes[i];
    }
  } else {
    if (points.empty()) return true;
    // The loop stays within both the slot count and the array, and never writes slot 0.
    const int slots = std::min<int>(pointSlots, static_cast<int>(points.size()));
    for (int p = 1; p < slots; ++p) {
      const ModelPoint& point = points[p];
      // Points with fewer than two projections are left out.
      if (point.projections < 2) continue;
      PlyVertex v;
      v.position[0] = point.x;
      v.position[1] = point.y;
      v.position[2] = point.z;
      v.colour[0] = point.r;
      v.colour[1] = point.g;
      v.colour[2] = point.b;
      // The position has to be set before this call, which measures the directions from it.
      AddViewingDirections(*this, p, v);
      vertices.push_back(v);
    }
  }
  if (!WritePlyFile(path, kind, vertices, binary)) {
    LogPrintf("ERROR: unable to write %s\r\n", path.c_str());
    return false;
  }
  LogPrintf("Save %s\r\n", path.c_str());
  return true;
}

int SfmModel::LoadPly(const std::string& path) { return ReadPlyFile(path, dense, ViewerContext()); }

}  // namespace marovane
