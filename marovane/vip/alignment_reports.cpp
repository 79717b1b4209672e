/*
 * Turns the aligner's matches and a similarity between its two models into match files and logged
 * distance statistics. EvaluateAlignment takes the image pairs that FindImagePairs finds well
 * supported, collects DepthResiduals for them in parallel and hands the joined list to
 * ReportDistanceStats; ReportPlaneFit feeds the same statistics with point-to-plane distances.
 * SaveMatches runs matching and a translation fit when there are no matches yet, then writes the
 * match file, while WriteMatchInfo needs matches to be there already. The lists matches,
 * image_pairs, flags and stages are parallel: index k means the same match in each.
 */
#include "marovane/vip/alignment_reports.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <map>
#include <sstream>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/features/geometry/rotation_helpers.h"
#include "marovane/vip/image_3d.h"
#include "marovane/vip/model_aligner.h"
#include "marovane/vip/row_threads.h"

namespace marovane {
namespace {

// Numbers in the stream's default notation with '.', whatever the locale.
struct NumberText {
  // A new stream takes over the global locale, so under a comma locale 0.5 would come out as "0,5"
  // and break columns for a reader. The precision stays at six significant digits: 123456.7
  // becomes 123457.
  std::ostringstream out;
  NumberText() { out.imbue(std::locale::classic()); }
};

bool AllFinite(const double* v, int n) {
  for (int k = 0; k < n; ++k)
    if (!std::isfinite(v[k])) return false;
  return true;
}

// The first failing step ends the chain, so a text that was only partly written is not committed.
bool WriteText(const std::string& path, const std::string& text) {
  ReplacingFile file(path);
  if (!file.Open() || !file.Write(text) || !file.Commit()) {
    LogPrintf("ERROR: cannot write %s\r\n", path.c_str());
    return false;
  }
  return true;
}

// The ten values of a VIP in the match file: position, size, normal, axis.
void VIPValues(const VIPRecord& vip, double* v) {
  // Offsets 0-2 hold the position, 3 the size, 4-6 the normal and 7-9 the axis. This is the column
  // order of the match file, so moving an offset changes the format.
  for (int k = 0; k < 3; ++k) {
    v[k] = vip.position[k];
    v[4 + k] = vip.normal[k];
    v[7 + k] = vip.axis[k];
  }
  v[3] = vip.size;
}

// Tests the bounds before it reads the grid, so callers may pass cells outside it, as
// DepthResiduals does at the last row and column. A cell owns three floats of the point row:
// column 79 needs index 239, hence a width of at least 240. A NaN depth fails the last comparison
// and counts as none.
bool HasDepth(const Image3D& image, int row, int column) {
  return row >= 0 && row < image.depthGrid.height && column >= 0 && column < image.depthGrid.width &&
         3 * column + 2 < image.pointGrid.width && row < image.pointGrid.height &&
         image.depthGrid[row][column] > 0;
}

// Checks no bounds, so HasDepth must have accepted the cell first. Column 40 starts at float 120
// of its row.
const float* CellPoint(const Image3D& image, int row, int column) { return image.pointGrid[row] + 3 * column; }

// |(p - o) . n| of every cell with depth and a plane label.
void PlaneDistances(const Image3D& image, std::vector<double>& distances) {
  // The two grids may differ in size; only the part they share is visited.
  const int rows = std::min(image.depthGrid.height, image.labelGrid.height);
  const int columns = std::min(image.depthGrid.width, image.labelGrid.width);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int label = image.labelGrid[r][c];
      // Labels count from 1: label 1 is planes[0], and 0 or less means no plane. A label beyond
      // the list is skipped instead of indexing past its end.
      if (label <= 0 || label > static_cast<int>(image.planes.size()) || !HasDepth(image, r, c)) continue;
      const Plane3D& plane = image.planes[label - 1];
      const float* p = CellPoint(image, r, c);
      double d = 0;
      for (int k = 0; k < 3; ++k) d += (p[k] - plane.origin[k]) * plane.normal[k];
      distances.push_back(std::fabs(d));
    }
  }
}

// log2(size_A / size_B / s).
double ScaleResidual(const VIPPair& m, double s) {
  // A pair that agrees with s gives 0. Sizes 2 and 1 with s = 0.5 give log2(4) = 2. A zero size
  // gives an infinite value, which WriteMatchInfo leaves out.
  return std::log2(static_cast<double>(m.a->size) / m.b->size / s);
}

// Rotation vector of the pair's relative rotation minus that of R.
void RotationResidual(const VIPPair& m, const double* rotationOfR, double* d) {
  double M[9], w[3];
  VIPRelativeRotation(*m.a, *m.b, M);
  RotationToAxisAngle(M, w);
  // The vectors are subtracted component by component; three zeros mean that the pair turns just
  // as R does.
  for (int k = 0; k < 3; ++k) d[k] = w[k] - rotationOfR[k];
}

void TranslationResidual(const VIPPair& m, const Similarity3D& S, double* e) {
  const float* a = m.a->position;
  const float* b = m.b->position;
  // What remains of A's position after B's is mapped by S. Along x, with R the identity, a = 3, b
  // = 4, s = 0.5 and t = 1 leave 3 - 1 - 2 = 0.
  for (int i = 0; i < 3; ++i)
    e[i] = a[i] - S.t[i] - S.s * (S.R[3 * i] * b[0] + S.R[3 * i + 1] * b[1] + S.R[3 * i + 2] * b[2]);
}

void WriteTriple(std::ostringstream& out, const double* v) {
  // One bad component drops the whole triple, so a line always has three numbers, but line n need
  // not belong to match n.
  if (AllFinite(v, 3)) out << v[0] << ' ' << v[1] << ' ' << v[2] << '\n';
}

}  // namespace

bool WriteModelMatchFile(const std::string& path, int imagesA, int imagesB,
                         const std::vector<VIPPair>& matches,
                         const std::vector<std::pair<int, int>>& imagePairs) {
  NumberText text;
  text.out << imagesA << ' ' << imagesB << '\n';
  // Stops at the shorter list: a match without an image pair gets no line.
  for (size_t k = 0; k < matches.size() && k < imagePairs.size(); ++k) {
    double values[20];
    VIPValues(*matches[k].a, values);
    VIPValues(*matches[k].b, values + 10);
    // A line short of a value would shift every column after it.
    if (!AllFinite(values, 20)) continue;
    text.out << imagePairs[k].first << ' ' << imagePairs[k].second << ' ' << matches[k].a->plane << ' '
             << matches[k].b->plane;
    for (double v : values) text.out << ' ' << v;
    text.out << '\n';
  }
  return WriteText(path, text.out.str());
}

double PlanarDistance(const float* a, const double* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

double ReportDistanceStats(std::vector<double>& distances) {
  // Must come first: one NaN would spoil the sum and break the ordering that nth_element relies
  // on.
  distances.erase(std::remove_if(distances.begin(), distances.end(), [](double d) { return !std::isfinite(d); }),
                  distances.end());
  if (distances.empty()) return 0;
  double sum = 0;
  for (double d : distances) sum += d;
  const int count = static_cast<int>(distances.size());
  // Only the median needs its place: millions of residuals are not sorted whole.
  std::nth_element(distances.begin(), distances.begin() + count / 2, distances.end());
  // With an even count this is the upper of the two middle values, not their average: 4, 1, 3, 2
  // gives index 2, the value 3.
  const double median = distances[count / 2];
  LogPrintf("%dpt: ", count);
  LogPrintf("mean %.5f, ", sum / count);
  LogPrintf("median %.5f\r\n", median);
  return median;
}

void DepthResiduals(const Image3D& a, const Image3D& b, const Similarity3D& similarity,
                    std::vector<double>& distances) {
  const Similarity3D& S = similarity;
  const double* P = a.camera.P;
  // The step divides the pixel position below, so a grid without one is read as one cell per
  // pixel.
  const int step = a.gridStep > 0 ? a.gridStep : 1;
  for (int i = 0; i < b.depthGrid.height; ++i) {
    for (int j = 0; j < b.depthGrid.width; ++j) {
      if (!HasDepth(b, i, j)) continue;
      const float* p = CellPoint(b, i, j);
      double X[3];
      for (int r = 0; r < 3; ++r)
        X[r] = S.s * (S.R[3 * r] * p[0] + S.R[3 * r + 1] * p[1] + S.R[3 * r + 2] * p[2]) + S.t[r];
      // With w = 0 the divisions give infinity or NaN, and the range test below refuses both.
      const double w = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11];
      const double x = (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3]) / w;
      const double y = (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7]) / w;
      // The cells around the projection: rounding up would leave the point
      // outside its four cells.
      const double fc = std::floor(x / step), fr = std::floor(y / step);
      // Also refuses NaN, before any conversion to int.
      if (!(fc >= 0 && fc < a.depthGrid.width && fr >= 0 && fr < a.depthGrid.height)) continue;
      const int c = static_cast<int>(fc), r = static_cast<int>(fr);
      // With step 2, x = 81.4 gives column 40, so columns 40 and 41 are tried. The second row or
      // column may lie just outside the grid; HasDepth then skips it.
      const int around[4][2] = {{r, c}, {r, c + 1}, {r + 1, c + 1}, {r + 1, c}};
      double best = 0;
      // Needed beside best, because 0 is a valid distance and cannot stand for "nothing found".
      bool used = false;
      for (const int* cell : around) {
        if (!HasDepth(a, cell[0], cell[1])) continue;
        const double d = PlanarDistance(CellPoint(a, cell[0], cell[1]), X);
        if (!used || d < best) best = d;
        used = true;
      }
      if (used) distances.push_back(best);
    }
  }
}

// Counts the matches flagged 1 per image pair and keeps a pair from five upwards. The map's key
// order makes the result independent of the order of the matches.
std::vector<std::pair<int, int>> ModelAligner::FindImagePairs() const {
  std::map<std::pair<int, int>, int> counts;  // ordered: A image outer, B image inner
  for (size_t k = 0; k < flags.size() && k < image_pairs.size(); ++k)
    if (flags[k] == 1) ++counts[image_pairs[k]];
  std::vector<std::pair<int, int>> pairs;
  for (const auto& entry : counts)
    if (entry.second > 4) pairs.push_back(entry.first);
  return pairs;
}

void ModelAligner::EvaluateAlignment(const Similarity3D& similarity) {
  const std::vector<std::pair<int, int>> pairs = FindImagePairs();
  // Pairs measured in parallel, their residuals joined in pair order.
  std::vector<std::vector<double>> perPair(pairs.size());
  // Each p writes only its own perPair entry, so the workers need no lock.
  ForRows(static_cast<int>(pairs.size()), 1 << 16, [&](int begin, int end) {
    for (int p = begin; p < end; ++p) {
      const int a = pairs[p].first, b = pairs[p].second;
      if (a < static_cast<int>(models[0].images.size()) && b < static_cast<int>(models[1].images.size()))
        DepthResiduals(*models[0].images[a], *models[1].images[b], similarity, perPair[p]);
    }
  });
  std::vector<double> distances;
  // A fixed order of joining gives the same rounding of the mean however the threads were
  // scheduled.
  for (const std::vector<double>& d : perPair) distances.insert(distances.end(), d.begin(), d.end());
  ReportDistanceStats(distances);
}

void ModelAligner::ReportPlaneFit() {
  LogPrintf("Plane Stat\r\n");
  for (const VIPModel& model : models) {
    std::vector<double> distances;
    for (const Image3D* image : model.images) PlaneDistances(*image, distances);
    ReportDistanceStats(distances);
  }
}

void ModelAligner::SaveMatches(const char* path) {
  // Matches that exist are written as they stand; neither matching nor the fit runs again.
  if (matches.empty()) {
    ClearMatchLists();
    MatchVIPs();
    double g[3], translation[3];
    for (int k = 0; k < 3; ++k) g[k] = models[1].reference_offset[k] - models[0].reference_offset[k];
    // The mean of the two units: 0.1 and 0.3 give 0.2.
    const double tolerance = (models[0].DistanceUnit() + models[1].DistanceUnit()) / 2;
    // The fit works on local lists, so the lock below is held just for the swap, and a reader
    // under the same lock sees inliers, flags and translation change together.
    std::vector<VIPPair> newInliers;
    std::vector<int> newFlags;
    FitTranslation(matches, g, newInliers, newFlags, translation, tolerance);
    {
      ScopedGLMutex lock(models[0].window);
      inliers.swap(newInliers);
      flags.swap(newFlags);
      for (int k = 0; k < 3; ++k) ground_truth_translation[k] = translation[k];
    }
    ComputeViewNormal();
  }
  // A std::string must not be built from a null pointer, so null becomes an empty path. A failed
  // write shows up in the log alone.
  WriteModelMatchFile(path ? path : "", static_cast<int>(models[0].images.size()),
                      static_cast<int>(models[1].images.size()), matches, image_pairs);
}

void ModelAligner::WriteMatchInfo() {
  if (matches.empty()) return;
  const Similarity3D& S = similarity;
  double rotationOfR[3];
  RotationToAxisAngle(S.R, rotationOfR);
  NumberText text;
  std::ostringstream& out = text.out;
  // A match without a stage counts as stage 0 and so stays out of the inlier sections.
  auto stageOf = [this](size_t k) { return k < stages.size() ? stages[k] : 0; };
  auto scaling = [&](bool inliersOnly) {
    for (size_t k = 0; k < matches.size(); ++k) {
      if (inliersOnly && stageOf(k) < 2) continue;
      const double v = ScaleResidual(matches[k], S.s);
      // Scale values share one line, separated by spaces, whereas rotations and translations take
      // a line each.
      if (std::isfinite(v)) out << v << ' ';
    }
  };
  auto rotation = [&](bool inliersOnly) {
    for (size_t k = 0; k < matches.size(); ++k) {
      if (inliersOnly && stageOf(k) < 2) continue;
      double d[3];
      RotationResidual(matches[k], rotationOfR, d);
      WriteTriple(out, d);
    }
  };
  // Titles, blank lines and the single "\r\n" further down are part of the format: the test
  // compares the file byte for byte.
  out << "All Scaling\n";
  scaling(false);
  out << "\n\nAll Rotation\n";
  rotation(false);
  out << "\r\nInlier Scaling\n";
  scaling(true);
  out << "\n\nInlier Rotation\n";
  rotation(true);
  out << "\n\nTranslation\n";
  for (size_t k = 0; k < matches.size(); ++k) {
    if (stageOf(k) < 2) continue;
    double e[3];
    TranslationResidual(matches[k], S, e);
    WriteTriple(out, e);
  }
  WriteText(ResolveOutputPath("../vip-match.txt"), out.str());
}

}  // namespace marovane
