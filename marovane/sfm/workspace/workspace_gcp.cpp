// Ground control points of the workspace: the .gcp file (read as outside
// input: bounded names, reading stops at the first bad record), which
// control points of a model share their world coordinates, the models'
// registration from them, and the status texts of the viewer.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/sfm/workspace/sfm_workspace.h"

namespace marovane {

namespace {

// The reader's name buffer held 260 characters with the terminator.
constexpr size_t kMaxGcpName = 259;

// The file name without folder and extension.
std::string FileTitle(const std::string& name) {
  std::string title;
  SplitNameAndExtension(name, &title, nullptr);
  return title;
}

}  // namespace

// Replaces the whole control point list with the file's records, then registers every model again.
// The file is opened before anything is cleared, so a path that can't be opened leaves the old
// points and the selection as they were.
void SfmWorkspace::LoadGcpFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  // The selection is an index into gcps, so it can't outlive the list.
  pickedControlPoint = -1;
  gcps.clear();
  while (in.peek() == '#') in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  std::string name;
  double x, y, X, Y, Z;
  // A point is stored only after all six fields parse. A truncated line or a word in place of a
  // number ends the loop, and the points read before it stay.
  while (in >> name >> x >> y >> X >> Y >> Z) {
    // A name longer than the format allows ends the reading.
    if (name.size() > kMaxGcpName) break;
    // Only the title is matched, so a record for x/y/a.png finds the image named a. An unknown
    // title skips just that record and reading goes on.
    const int image = FindImageByName(FileTitle(name).c_str());
    if (image < 0) continue;
    GroundControlPoint g;
    g.image = image;
    g.hasCoordinates = 1;
    g.shared = 0;
    g.x = x;
    g.y = y;
    g.X = X;
    g.Y = Y;
    g.Z = Z;
    gcps.push_back(g);
  }
  LogPrintf("%d ground control points are loaded\r\n", static_cast<int>(gcps.size()));
  RegisterModelsWithGcps();
}

// Points whose image is missing or has no usable name are left out, so the file can hold fewer
// points than gcps.
bool SfmWorkspace::SaveGcpFile(const char* path) const {
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    LogPrintf("ERROR: can't write the control point file %s\r\n", path);
    return false;
  }
  out << "# Each line of the GCP is as follows: \n"
      << "# FileName image_point_x image_point_y 3d_point_x 3d_point_y 3d_point_z\n";
  for (const GroundControlPoint& g : gcps) {
    const BasicImage* image = Image(g.image);
    if (!image || image->path.empty() || image->name()[0] == '\0' || image->name()[0] == '?') continue;
    // The stream's default precision keeps six significant digits: 1234567.891 is written as
    // 1.23457e+06.
    out << image->name() << "." << image->extension << " " << g.x << " " << g.y << " " << g.X << " " << g.Y << " "
        << g.Z << "\n";
  }
  // Flushing first brings buffered write errors into the stream state tested next.
  out.flush();
  if (!out) {
    LogPrintf("ERROR: can't write the control point file %s\r\n", path);
    return false;
  }
  return true;
}

// Sets shared on every point for this model: -1 when its image has no camera there, 1 when another
// usable point has exactly the same X, Y and Z, otherwise 0. Returns how many points got 1.
int SfmWorkspace::MarkSharedGcps(int model) {
  if (gcps.empty() || model < 0 || model >= static_cast<int>(models.size())) return 0;
  const SfmModel& m = *models[model];
  int count = 0;
  for (size_t i = 0; i < gcps.size(); ++i) {
    GroundControlPoint& g = gcps[i];
    if (!m.HasCamera(g.image)) {
      g.shared = -1;
      continue;
    }
    g.shared = 0;
    for (size_t j = 0; j < i; ++j) {
      GroundControlPoint& e = gcps[j];
      if (e.shared == -1 || e.X != g.X || e.Y != g.Y || e.Z != g.Z) continue;
      // The first match of a group counts both points, later ones only the new point: three equal
      // points give 2 + 1 = 3.
      count += e.shared == 0 ? 2 : 1;
      e.shared = g.shared = 1;
      break;
    }
  }
  return count;
}

void SfmWorkspace::RegisterModelsWithGcps() {
  for (size_t i = 0; i < models.size(); ++i) {
    const int k = MarkSharedGcps(static_cast<int>(i));
    if (k > 0) {
      LogPrintf("Model #%d: %d (out of %d) GCPs can be used\r\n", static_cast<int>(i), k,
                static_cast<int>(gcps.size()));
    }
    // The marks live in the common gcps list and hold for model i only until the next turn of the
    // loop overwrites them, so its pairs are collected here.
    models[i]->CollectGcpPairs(gcps);
    models[i]->geo.SolveFromPairs();
  }
}

void SfmWorkspace::SetControlPointCoordinates(bool forGcp, double X, double Y, double Z) {
  if (forGcp) {
    if (gcps.empty()) return;
    // The coordinates go to the newest point, not to the picked one.
    GroundControlPoint& g = gcps.back();
    g.X = X;
    g.Y = Y;
    g.Z = Z;
    g.hasCoordinates = 1;
    LogPrintf("#%0d: (%.3f, %.3f)\t (%g, %g, %g)\r\n----------------------------------------------------------------\r\n",
              static_cast<int>(gcps.size()), g.x, g.y, X, Y, Z);
    RegisterModelsWithGcps();
  } else {
    SfmModel& model = *CurrentModel();
    model.geo.SetLastTarget(X, Y, Z);
    model.geo.SolveFromPairs();
  }
}

int SfmWorkspace::FormatGcpStatus(bool forGcp, std::string& out) const {
  if (!forGcp) return CurrentModel()->geo.FormatPickedPoint(out);
  char buffer[512];
  const double* p = pickedImagePosition;
  // With -1 or an index past the end, only the picked position is shown.
  if (pickedControlPoint >= 0 && pickedControlPoint < static_cast<int>(gcps.size())) {
    const GroundControlPoint& g = gcps[pickedControlPoint];
    std::snprintf(buffer, sizeof buffer, "(%.3f %.3f); Existing GCP (%.3f %.3f) -> (%g %g %g)", p[0], p[1], g.x, g.y,
                  g.X, g.Y, g.Z);
  } else {
    std::snprintf(buffer, sizeof buffer, "(%.3f %.3f)", p[0], p[1]);
  }
  out = buffer;
  return 1;
}

void SfmWorkspace::FormatLastControlPoint(bool forGcp, std::string& out) const {
  if (!forGcp) {
    CurrentModel()->geo.FormatLastPairTarget(out);
    return;
  }
  // An empty list leaves out untouched, while a last point without coordinates clears it.
  if (gcps.empty()) return;
  const GroundControlPoint& g = gcps.back();
  if (!g.hasCoordinates) {
    out.clear();
    return;
  }
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%g %g %g", g.X, g.Y, g.Z);
  out = buffer;
}

}  // namespace marovane
