// A rectification the user supplies as point correspondences with a
// rectified image beside the photograph, and the 3-D points and mirror
// look-ups of the dense regions.
#include <cmath>
#include <cstring>
#include <fstream>
#include <locale>
#include <sstream>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/rep/rectified_image.h"
#include "marovane/rep/repetition_analyzer.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

// More points than this are no user's clicks.
constexpr long long kMaxUserPoints = 100000;

// Stands for "no image loaded", both for the photograph and for the probe that reads the rectified
// picture.
bool IsUnusedName(const char* name) { return name[0] == '\0' || name[0] == '?'; }

// n points of "x y k" (k read and ignored).
bool ReadPoints(std::istream& in, long long n, std::vector<double>& out) {
  // Point i lies at out[2i] and out[2i + 1]. The caller has bounded n, so a damaged count cannot
  // ask for a huge buffer.
  out.resize(static_cast<size_t>(2 * n));
  for (long long i = 0; i < n; ++i) {
    int ignored = 0;
    if (!(in >> out[2 * i] >> out[2 * i + 1] >> ignored)) return false;
    if (!std::isfinite(out[2 * i]) || !std::isfinite(out[2 * i + 1])) return false;
  }
  return true;
}

// Column c of a row-major matrix. Columns 0 and 1 of a homography are the images of the points at
// infinity on the x and y axes, that is, the two vanishing points.
void Column(const double* H, int c, Vec3f& out) {
  for (int r = 0; r < 3; ++r) out[r] = static_cast<float>(H[3 * r + c]);
}

}  // namespace

// Reads two counts a and b, then a * b rectified points, then the a * b photo points that match
// them in order; a 4 by 5 grid has 20 of each. The fitted H maps rectified to photo coordinates.
// Any failure here returns before SetUserRectification, so the current results stay.
void RepetitionAnalyzer::LoadUserRectification(float scale) {
  if (IsUnusedName(original_image->name())) return;
  const std::string base = original_image->path;
  const std::string path = base + ".transformation.txt";
  if (platform::IsFolder(path)) {
    LogPrintf("WARNING: %s is a folder, not a point list\r\n", path.c_str());
    return;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogPrintf("WARNING: cannot open %s\r\n", path.c_str());
    return;
  }
  std::stringstream text;
  text << file.rdbuf();
  // The file uses a decimal point whatever the global locale is.
  text.imbue(std::locale::classic());
  long long a = 0, b = 0;
  // Each count bounded first: their product must not overflow.
  if (!(text >> a >> b) || a <= 0 || b <= 0 || a > kMaxUserPoints || b > kMaxUserPoints || a * b > kMaxUserPoints ||
      a * b < 4) {
    LogPrintf("WARNING: %s holds no point lists of 4 to %lld points\r\n", path.c_str(), kMaxUserPoints);
    return;
  }
  const long long n = a * b;
  std::vector<double> rectified, photo;
  if (!ReadPoints(text, n, rectified) || !ReadPoints(text, n, photo)) {
    LogPrintf("WARNING: %s is short or holds a bad point\r\n", path.c_str());
    return;
  }
  double H[9], inverse[9];
  bool fitted = estimate_homography_dlt(rectified.data(), photo.data(), static_cast<int>(n), H) != 0;
  for (double v : H) fitted = fitted && std::isfinite(v);
  // Points on one line fit a singular matrix, which rectifies nothing.
  fitted = fitted && InvertMatrix3x3(H, inverse) == 1;
  for (double v : inverse) fitted = fitted && std::isfinite(v);
  if (!fitted) {
    LogPrintf("WARNING: the points of %s give no homography\r\n", path.c_str());
    return;
  }
  SetUserRectification((base + ".rectified.jpg").c_str(), H, scale);
}

// Negative when the first two diagonal entries of the product differ in sign, so one rectified
// axis runs against the camera's. It is meaningful only while rectify_h_inv and vp_camera_kr
// belong to the same homography.
float RepetitionAnalyzer::GetFacingSign() const {
  double P[9];
  MatrixMultiply3x3(rectify_h_inv, vp_camera_kr, P);
  return static_cast<float>(P[0] / P[4]);
}

bool RepetitionAnalyzer::SetUserRectification(const char* rectified_path, const double* H_in, float scale) {
  if (IsUnusedName(original_image->name())) return false;
  // From here on a failure no longer keeps the earlier results, even if the picture turns out to
  // be unreadable.
  ClearResults();
  // Only the size of the rectified image is taken; the warp makes its pixels.
  BasicImage probe(nullptr, false, false);
  if (platform::IsFolder(rectified_path)) {
    LogPrintf("WARNING: the rectified image %s is a folder\r\n", rectified_path);
    return false;
  }
  if (!probe.LoadImageData(rectified_path, 0) || IsUnusedName(probe.name()) || probe.PhotoINFO::width < 1 ||
      probe.PhotoINFO::height < 1) {
    LogPrintf("WARNING: cannot read the rectified image %s\r\n", rectified_path);
    return false;
  }
  const int w = probe.PhotoINFO::width, h = probe.PhotoINFO::height;
  double H[9];
  // A working copy: the flip and the scaling below change H, and each change is committed again
  // because the warp is given only a size.
  std::memcpy(H, H_in, sizeof H);
  if (!CommitRectification(H, "user rectification")) return false;
  // The facing test needs the camera of this homography, not of an earlier
  // analysis.
  {
    ScopedGLMutex lock(gl_window);
    vanishing_points.assign(2, Vec3f{});
    Column(H, 0, vanishing_points[0]);
    Column(H, 1, vanishing_points[1]);
  }
  AnalyzeCameraParam(0);
  if (GetFacingSign() < 0) {
    // Maps y to h - y: with h = 600, y = 100 becomes 500. Multiplied on the right, it acts on
    // rectified points before H does. It uses the unscaled height, so it must come before the
    // scaling.
    const double F[9] = {1, 0, 0, 0, -1, static_cast<double>(h), 0, 0, 1};
    double flipped[9];
    MatrixMultiply3x3(H, F, flipped);
    std::memcpy(H, flipped, sizeof H);
    if (!CommitRectification(H, "user rectification")) return false;
    LogPrintf("Flip the user-specified image\r\n");
  }
  int width = w, height = h;
  // A scale of 1, of 0.1 or less, or NaN leaves the size as it is.
  if (scale != 1.0f && scale > 0.1f) {
    // Computed and bounded as doubles, so that a huge scale is refused before the conversion to
    // int. A width of 801 at scale 0.5 gives 400.
    const double final_width = std::trunc(static_cast<double>(scale) * w);
    const double final_height = std::trunc(static_cast<double>(scale) * h);
    if (!(final_width >= 1 && final_height >= 1 && final_width <= kMaxRectifiedSide &&
          final_height <= kMaxRectifiedSide && final_width * final_height <= kMaxRectifiedPixels)) {
      LogPrintf("WARNING: rectified image of %.0fx%.0f refused\r\n", final_width, final_height);
      ClearResults();
      return false;
    }
    // Dividing the first two columns makes H take enlarged coordinates: at scale 0.5, x = 400 now
    // maps where 800 did.
    for (int r = 0; r < 3; ++r) {
      H[3 * r] /= scale;
      H[3 * r + 1] /= scale;
    }
    if (!CommitRectification(H, "user rectification")) return false;
    width = static_cast<int>(final_width);
    height = static_cast<int>(final_height);
  }
  if (!WarpRectifiedImage(width, height)) {
    ClearResults();
    return false;
  }
  {
    ScopedGLMutex lock(gl_window);
    // Taken again because a flip reverses the sign of the second column; the camera is then
    // computed anew from these points.
    Column(rectify_h, 0, vanishing_points[0]);
    Column(rectify_h, 1, vanishing_points[1]);
    initial_vanishing_points = vanishing_points;
    user_rectified = 1;
    MarkChanged();
  }
  AnalyzeCameraParam(0);
  return true;
}

void RepetitionAnalyzer::BackProjectRectifiedPoint(const double K[9], const double Ki[9], double x, double y,
                                                   double c, double out[3]) const {
  const double* H = rectify_h;
  const double w = H[6] * x + H[7] * y + H[8];
  const double u = (H[0] * x + H[1] * y + H[2]) / w, v = (H[3] * x + H[4] * y + H[5]) / w;
  const double xc = x + c;
  // One interval c along x counts as one unit in space, which adds K's first column to the point z
  // (u, v, 1). Solving u_c = (z u + K[0]) / (z + K[6]) for z gives the depth below. With K[0] =
  // 800, K[6] = 0, u = 100 and u_c = 140, z is 20.
  const double u_c = (H[0] * xc + H[1] * y + H[2]) / (H[6] * xc + H[7] * y + H[8]);
  // No interval, no depth: the point stays at the origin.
  const double z = u != u_c ? (u_c * K[6] - K[0]) / (u - u_c) : 0;
  const double p[3] = {z * u, z * v, z};
  for (int r = 0; r < 3; ++r) out[r] = Ki[3 * r] * p[0] + Ki[3 * r + 1] * p[1] + Ki[3 * r + 2] * p[2];
}

// A null region means the first dense region. The old points are cleared first, so every early
// return leaves an empty list. With no dense regions stored, even a region passed in is not used.
void RepetitionAnalyzer::ComputeDenseGridPoints(const DenseRegion* region) {
  ScopedGLMutex lock(gl_window);
  dense_points.clear();
  MarkChanged();
  if (dense_regions.empty()) {
    PrintDenseExcludedNotice();
    return;
  }
  const DenseRegion& r = region ? *region : dense_regions.front();
  const long long cells = static_cast<long long>(r.columns) * r.rows;
  if (r.columns <= 0 || r.rows <= 0) return;
  if (static_cast<long long>(r.labels.size()) < cells) {
    LogPrintf("WARNING: the dense region holds %d labels for %lld cells\r\n", static_cast<int>(r.labels.size()), cells);
    return;
  }
  double inverse[9];
  if (!InvertMatrix3x3(vp_camera_kr, inverse)) {
    LogPrintf("WARNING: no camera for the dense points\r\n");
    return;
  }
  dense_points.resize(static_cast<size_t>(3 * cells));
  // Cells run row by row, and 0.5 moves to the cell's centre: with 50 columns, cell 123 is column
  // 23 of row 2. A label counts up from min_interval, so label 7 with a minimum of 40 means an
  // interval of 47.
  for (long long i = 0; i < cells; ++i) {
    const double x = static_cast<double>(i % r.columns) + r.origin_column + 0.5;
    const double y = static_cast<double>(i / r.columns) + r.origin_row + 0.5;
    const double c = static_cast<double>(r.labels[i]) + r.min_interval;
    BackProjectRectifiedPoint(vp_camera_kr, inverse, x, y, c, &dense_points[3 * i]);
  }
}

// Returns the index of the cell mirrored in its row about the nearest symmetry axis, or -1 for bad
// input, a partner outside the region or a cell that mirrors onto itself.
int RepetitionAnalyzer::MirrorDenseCell(const DenseRegion& region, float period, int cell) const {
  const int C = region.columns;
  if (!(period > 0) || C <= 0 || cell < 0 || cell >= C * static_cast<long long>(region.rows)) return -1;
  const int row = cell / C, e = cell % C;
  const double a = period, half = a / 2;
  // An axis position in region columns. Axes repeat every half period from here: with g = 10 and
  // period 40 they lie at 10, 30, 50, so a centre at 37.5 takes the axis at 30.
  const double g = rectified_projection[2] - region.origin_column + a * dense_result.axis_offset;
  const double centre = e + 0.5;
  double o = std::floor((std::floor((centre - g) / half + 0.5) * half + g) * 2 - centre + 0.5);
  // The pattern repeats, so a partner just outside is replaced by its equal one period further in.
  // If that is outside too, there is none.
  if (o < 0) {
    o += a;
  } else if (o >= C) {
    o -= a;
  }
  if (!(o >= 0 && o < C)) return -1;
  const int mirrored = static_cast<int>(o) + row * C;
  return mirrored != cell ? mirrored : -1;
}

}  // namespace marovane
