/*
 * Carries an image pair from descriptor matches to verified inliers, a relative pose and
 * triangulated points, and loads or saves the records in between. Matching fills the putative
 * columns; verification picks inliers among them, recovers the pose, drops points behind a camera,
 * counts homography support and saves the outcome. The steps share the geometry struct, whose
 * inlier counts have to agree with the columns of the inlier matrix and the rows of the point
 * matrix, so code that removes one compacts the others too. Points are rebuilt on demand when a
 * pose exists but no points are held.
 */
#include "marovane/features/pairs/image_pair.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/estimators/epipolar_ransac.h"
#include "marovane/features/estimators/homography_ransac.h"
#include "marovane/features/geometry/linear_algebra.h"
#include "marovane/features/geometry/triangulation.h"
#include "marovane/features/matching/putative_matching.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/pair_image_access.h"
#include "marovane/features/pairs/record_saver.h"
#include "platform/clock.h"

namespace marovane {

// Row-major, with the principal point at the image centre: 640 x 480 and f = 500 give rows (500,
// 0, 320), (0, 500, 240), (0, 0, 1). With f = 1 it is a pure shift, which GetNormalizedHomography
// relies on.
void PhotoK(int width, int height, double f, double* K) {
  const double k[9] = {f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1};
  std::copy(k, k + 9, K);
}

// Written out in closed form, so f must not be zero; EffectiveFocals gives only positive values.
void PhotoInverseK(int width, int height, double f, double* Kinv) {
  const double k[9] = {1 / f, 0, -(width / 2.0) / f, 0, 1 / f, -(height / 2.0) / f, 0, 0, 1};
  std::copy(k, k + 9, Kinv);
}

ImagePair::ImagePair(BasicImage* first, BasicImage* second) : image1(first), image2(second) {}

// The save methods may queue a raw pointer to this pair, so destruction waits for the saver before
// the members go away.
ImagePair::~ImagePair() { RecordSaver::WaitForPair(this); }

int ImagePair::FeatureCount(int which) const { return PairImages().featureCount(Image(which)); }
int ImagePair::ImageIndex(int which) const { return PairImages().index(Image(which)); }
int ImagePair::ImageWidth(int which) const { return PairImages().width(Image(which)); }
int ImagePair::ImageHeight(int which) const { return PairImages().height(Image(which)); }

// The null tests come first so that the accessors below them see real images. Titles matter
// because LoadGeometry uses them to tell whose file it was given.
bool ImagePair::ImagesReady() const {
  const PairImageAccess& images = PairImages();
  return image1 && image2 && images.featureCount(image1) > 0 &&
         images.featureCount(image2) > 0 && !images.fileTitle(image1).empty() &&
         !images.fileTitle(image2).empty();
}

// The focal length stored with the geometry wins, then the image's own. Only an exact zero counts
// as unset: a negative stored value skips the image and ends at 1500.
void ImagePair::EffectiveFocals(double* f1, double* f2) const {
  const float stored[2] = {geometry.focal1, geometry.focal2};
  double* out[2] = {f1, f2};
  for (int side = 0; side < 2; ++side) {
    double f = stored[side];
    if (f == 0.0) f = PairImages().focalLength(Image(side + 1));
    // An image that knows no focal length uses the photo default.
    *out[side] = f > 0 ? f : 1500.0;
  }
}

int ImagePair::ClearGeometry() {
  ClearPairGeometry(geometry);
  return 0;
}

// Only the count is zeroed besides the geometry; the match matrices stay allocated.
void ImagePair::ResetGeometry() {
  ClearGeometry();
  putativeCount = 0;
}

// Inliers are kept: putative matches can be read back from the file and points can be triangulated
// again. The counts are not touched.
void ImagePair::FreeMatchBuffers() {
  putative.Release();
  points.Release();
}

// The number of inlier columns that may be read. fInliers can be -1 after a failed verification,
// which gives 0, and a count of 60 over a matrix 50 wide gives 50.
int ImagePair::HeldInliers() const {
  return std::max(0, std::min<int>(geometry.fInliers, inliers.height == 2 ? inliers.width : 0));
}

// Returns all F inliers or none. Between e and 3e inliers with weak homography support, nh - 5
// decides instead of F. With e = 20, F = 30 and hInliers = 10, nh = 24 scores 19 and gives 0,
// while nh = 25 scores 20 and gives 30.
int ImagePair::UsableInliers(int e) const {
  const int F = geometry.fInliers;
  if (F == 0) return 0;
  const int score = F >= e && F < 3 * e && geometry.hInliers < e ? geometry.nh - 5 : F;
  return score >= e ? F : 0;
}

// Compares titles and widths; paths and heights play no part.
bool ImagePair::IsSelfPair() const {
  const PairImageAccess& images = PairImages();
  return images.fileTitle(image1) == images.fileTitle(image2) &&
         images.width(image1) == images.width(image2);
}

// Both lists are interleaved (image 1 index, image 2 index). Without an inlier list, the inliers
// and geometry already held stay as they are.
void ImagePair::SetMatches(int n, const int32_t* pairs, int m, const int32_t* inlierPairs) {
  if (n <= 0 || !pairs) return;
  if (!putative.Allocate(n, 2)) return;
  for (int k = 0; k < n; ++k) {
    putative[0][k] = pairs[2 * k];
    putative[1][k] = pairs[2 * k + 1];
  }
  putativeCount = n;
  if (m > 0 && inlierPairs && inliers.Allocate(m, 2)) {
    for (int k = 0; k < m; ++k) {
      inliers[0][k] = inlierPairs[2 * k];
      inliers[1][k] = inlierPairs[2 * k + 1];
    }
    geometry.fInliers = m;
    // The new inliers come without a pose, so the old pose must not be taken for theirs.
    geometry.poseInliers = 0;
  }
}

// Acts only when fewer locations are loaded than the images have features; inliers pointing past
// the loaded rows would otherwise have no coordinates.
void ImagePair::DropInliersBeyondFeatureCount() {
  const FloatMatrix* loc1 = PairImages().locations(image1);
  const FloatMatrix* loc2 = PairImages().locations(image2);
  const int rows1 = loc1 ? loc1->height : 0, rows2 = loc2 ? loc2->height : 0;
  if (rows1 >= FeatureCount(1) && rows2 >= FeatureCount(2)) return;
  int m = HeldInliers();
  for (int k = 0; k < m;) {
    if (inliers[0][k] < rows1 && inliers[1][k] < rows2) {
      ++k;
      continue;
    }
    // The last column fills the gap and k stays put, so the moved column is tested next. With
    // three columns and the first one bad, column 2 moves to 0 and two remain. Inlier order is not
    // preserved.
    --m;
    inliers[0][k] = inliers[0][m];
    inliers[1][k] = inliers[1][m];
  }
  // The matrix keeps its width, so from here on the count, not the width, bounds the valid
  // columns.
  if (geometry.fInliers > m) geometry.fInliers = m;
  if (geometry.poseInliers > 0) geometry.poseInliers = geometry.fInliers;
}

// F = K2^-T E K1^-1, taking pixels of image 1 to lines in image 2. Dividing by the last entry
// settles the free scale.
void ImagePair::FundamentalFromEssential(const double* E, float* F) const {
  double f1, f2, K1inv[9], K2inv[9], left[9], result[9];
  EffectiveFocals(&f1, &f2);
  PhotoInverseK(ImageWidth(1), ImageHeight(1), f1, K1inv);
  PhotoInverseK(ImageWidth(2), ImageHeight(2), f2, K2inv);
  MatrixMultiplyTransposed3x3(K2inv, E, left);
  MatrixMultiply3x3(left, K1inv, result);
  for (int i = 0; i < 9; ++i) F[i] = static_cast<float>(result[i] / result[8]);
}

// The reverse of FundamentalFromEssential, E = K2^T F K1, scaled to unit Frobenius norm. An
// all-zero F yields a zero E, not a division by zero.
int ImagePair::GetEssential(double* E) const {
  double f1, f2, K1[9], K2[9], left[9], Fd[9];
  EffectiveFocals(&f1, &f2);
  PhotoK(ImageWidth(1), ImageHeight(1), f1, K1);
  PhotoK(ImageWidth(2), ImageHeight(2), f2, K2);
  for (int i = 0; i < 9; ++i) Fd[i] = geometry.F[i];
  MatrixMultiplyTransposed3x3(K2, Fd, left);
  MatrixMultiply3x3(left, K1, E);
  double norm = 0;
  for (int i = 0; i < 9; ++i) norm += E[i] * E[i];
  norm = std::sqrt(norm);
  if (norm > 0) {
    for (int i = 0; i < 9; ++i) E[i] /= norm;
  }
  return 1;
}

// An ideal essential matrix has two equal singular values, so svRatio near 1 is good. The last
// singular vectors give the baseline direction in each camera; a third component near 1 means
// motion along the viewing axis.
void ImagePair::AnalyzeEssential(double* forward, double* svRatio) const {
  double E[9], U[9], S[3], Vt[9];
  GetEssential(E);
  ComputeSvd(E, U, S, Vt, 3, 3);
  *svRatio = S[0] > 0 ? S[1] / S[0] : 0.0;
  // V[2][2] is Vt[2][2].
  *forward = std::max(std::fabs(U[8]), std::fabs(Vt[8]));
}

// Lines in image 2 come from the rows of F, lines in image 1 from its columns, that is from the
// transpose.
int ImagePair::GetEpipolarLine(int toImage2, const float* point, double* line) const {
  const float* F = geometry.F;
  const double x = point[0], y = point[1];
  for (int r = 0; r < 3; ++r) {
    line[r] = toImage2 ? F[3 * r] * x + F[3 * r + 1] * y + F[3 * r + 2]
                       : F[r] * x + F[3 + r] * y + F[6 + r];
  }
  // With (a, b) of unit length, |ax + by + c| is the distance of a point from the line in pixels.
  // A line with a = b = 0 is left unscaled.
  const double norm = std::sqrt(line[0] * line[0] + line[1] * line[1]);
  if (norm > 0) {
    for (int r = 0; r < 3; ++r) line[r] /= norm;
  }
  return 1;
}

// R[8] is the cosine between the two viewing axes. The absolute value makes opposite directions
// count as close as well.
bool ImagePair::IsViewAxisClose(double minCos) const {
  return geometry.poseInliers > 0 && std::fabs(geometry.R[8]) >= minCos;
}

// With f = 1 the two matrices only shift, so the result is the stored homography with the origin
// of both images moved to their centres. Without an output array it goes to the log instead.
void ImagePair::GetNormalizedHomography(double* out) const {
  double T1[9], T2inv[9], H[9], left[9], Hc[9];
  PhotoK(ImageWidth(1), ImageHeight(1), 1.0, T1);
  PhotoInverseK(ImageWidth(2), ImageHeight(2), 1.0, T2inv);
  for (int i = 0; i < 9; ++i) H[i] = geometry.H[i];
  MatrixMultiply3x3(T2inv, H, left);
  MatrixMultiply3x3(left, T1, Hc);
  if (out) {
    std::copy(Hc, Hc + 9, out);
    return;
  }
  const int i = ImageIndex(1), j = ImageIndex(2);
  MatchFileLogFunction("NH_%d_%d = %d;\r\n", i, j, geometry.nh);
  MatchFileLogFunction("H_%d_%d = [%g %g %g\r\n%g %g %g\r\n%g %g %g];\r\n", i, j, Hc[0], Hc[1], Hc[2],
               Hc[3], Hc[4], Hc[5], Hc[6], Hc[7], Hc[8]);
  MatchFileLogFunction("HN_%d_%d = inv(K%d) * H_%d_%d * K%d;\r\n", i, j, j, i, j, i);
  MatchFileLogFunction("HX_%d_%d = inv(KX%d) * H_%d_%d * KX%d;\r\n\r\n", i, j, j, i, j, i);
}

// ---------------------------------------------------------------------------

void ImagePair::LoadGeometry(MatchFile& file) {
  // The file may belong to either image. If it is the second one's, the mirrored reader puts the
  // record back into this pair's order.
  if (!ImagesReady() || !file.IsOpen()) return;
  const PairImageAccess& images = PairImages();
  // Matches and points held from before would not belong to the record about to be read.
  FreeMatchBuffers();
  if (file.IsFileOf(images.basePath(image1), images.fileTitle(image1))) {
    putativeCount = file.ReadGeometry(images.basePath(image2), FeatureCount(2), geometry, inliers);
  } else if (file.IsFileOf(images.basePath(image2), images.fileTitle(image2))) {
    putativeCount =
        file.ReadGeometryMirrored(images.basePath(image1), FeatureCount(1), geometry, inliers);
  } else {
    geometry.fInliers = 0;
  }
  // The reader checks this image's indices only when its file knows the
  // feature count; the pair knows both.
  const int m = HeldInliers();
  for (int k = 0; k < m; ++k) {
    if (inliers[0][k] >= FeatureCount(1) || inliers[1][k] >= FeatureCount(2)) {
      MatchFileLogFunction("WARNING: inlier indices out of range in [%s]\r\n", file.FilePath().c_str());
      // One index out of range discards the whole record instead of that one column.
      ClearGeometry();
      inliers.Release();
      putativeCount = 0;
      return;
    }
  }
  // Focals the record left at zero are taken from the images, so that EffectiveFocals finds them
  // in the geometry from now on.
  if (geometry.poseInliers > 0) {
    if (geometry.focal1 == 0.0f) geometry.focal1 = images.focalLength(image1);
    if (geometry.focal2 == 0.0f) geometry.focal2 = images.focalLength(image2);
  }
}

// Reads from the first image's file only. A file that does not open clears both count and matrix,
// so callers must read putativeCount again after the call.
int ImagePair::LoadPutativeMatches() {
  if (!ImagesReady()) return putativeCount;
  const PairImageAccess& images = PairImages();
  MatchFile file(images.basePath(image1));
  file.CheckFeatureCount(FeatureCount(1));
  if (!file.IsOpen()) {
    putativeCount = 0;
    putative.Release();
    return 0;
  }
  putativeCount =
      file.ReadPutativeMatches(images.basePath(image2), FeatureCount(2), nullptr, putative);
  return putativeCount;
}

// Writes at once when forced or when asynchronous writing is off; otherwise the saver gets a
// pointer to this pair, which must stay alive until the write is done.
void ImagePair::SavePutativeMatches(bool force) {
  if (!ImagesReady() || putativeCount <= 0 || !PutativeInMemory()) return;
  if (force || !GetFeatureSettings().asynchronousWrite) {
    const PairImageAccess& images = PairImages();
    WritePutativeToBoth(images.basePath(image1), images.basePath(image2), FeatureCount(1),
                        FeatureCount(2), putativeCount, putative);
  } else {
    RecordSaver::Enqueue(this, RecordKind::kPutative);
  }
}

// A given file implies a direct write, because the queue takes only the pair and the kind of
// record.
void ImagePair::SaveVerifiedMatches(MatchFile* file, bool force) {
  if (force || !GetFeatureSettings().asynchronousWrite || file) {
    const PairImageAccess& images = PairImages();
    if (!ImagesReady()) return;
    if (!SaveVerifiedRecord(file, images.basePath(image1), images.basePath(image2), putativeCount,
                            geometry, inliers)) {
      MatchFileLogFunction("ERROR: verified matches not saved for [%s]\r\n", images.basePath(image1).c_str());
    } else {
      // A later run loads the pair from its second image's file, where the
      // mirrored translation comes back rounded; this run goes on with the
      // same pose, so that a resumed run reconstructs what this one does.
      TakeStoredTranslation(geometry);
    }
  } else {
    RecordSaver::Enqueue(this, RecordKind::kVerified);
  }
}

// The cleared state is saved as well, so that loading the record later does not bring the old
// verification back. The putative matches stay.
void ImagePair::ResetVerification() {
  ClearGeometry();
  inliers.Release();
  SaveVerifiedMatches(nullptr, false);
}

// ---------------------------------------------------------------------------

namespace {

// "[%d] [average scaling %.3f] [cov %.3f]" over the listed matches.
void PrintScaling(const IntMatrix& matches, int n, const FloatMatrix* loc1,
                  const FloatMatrix* loc2) {
  if (!loc1 || !loc2 || loc1->width < 4 || loc2->width < 4 || n <= 0) return;
  // Ratios of column 3 are averaged as logarithms, so that 2 and 0.5 cancel to a mean of 1 where a
  // plain average gives 1.25. The spread is a factor too: 1 means none, and this example gives 2.
  double sum = 0, sum2 = 0;
  int used = 0;
  for (int k = 0; k < n; ++k) {
    const int a = matches[0][k], b = matches[1][k];
    // Skipped matches do not enter the mean, while the number printed is still n.
    if (a < 0 || a >= loc1->height || b < 0 || b >= loc2->height) continue;
    const float l = std::log(loc1->rows[a][3] / loc2->rows[b][3]);
    sum += l;
    sum2 += static_cast<double>(l) * l;
    ++used;
  }
  if (used == 0) return;
  const double mean = sum / used;
  // Rounding can leave the variance slightly below zero when the ratios are equal.
  const double deviation = std::sqrt(std::max(sum2 / used - mean * mean, 0.0));
  MatchFileLogFunction("[%d] [average scaling %.3f] [cov %.3f]\r\n", n, std::exp(mean),
               std::exp(deviation));
}

// The n matched positions relative to each image's centre over its focal
// length, interleaved x, y: what the essential searches take.
void NormalizeMatches(const IntMatrix& matches, int n, const FloatMatrix& loc1, const FloatMatrix& loc2,
                      const double centre1[2], double f1, const double centre2[2], double f2,
                      std::vector<double>& p1, std::vector<double>& p2) {
  // Indices are not checked here; callers test them against the location rows first. With centre
  // 320 and f = 500, x = 420 becomes 0.2.
  p1.resize(2 * n);
  p2.resize(2 * n);
  for (int k = 0; k < n; ++k) {
    const float* a = loc1.rows[matches[0][k]];
    const float* b = loc2.rows[matches[1][k]];
    p1[2 * k] = (a[0] - centre1[0]) / f1;
    p1[2 * k + 1] = (a[1] - centre1[1]) / f1;
    p2[2 * k] = (b[0] - centre2[0]) / f2;
    p2[2 * k + 1] = (b[1] - centre2[1]) / f2;
  }
}

// The listed points of p (m indices into its interleaved pairs).
std::vector<double> GatherPoints(const std::vector<double>& p, const int* list, int m) {
  // The result follows the order of the list: {4, 1} picks values 8, 9, 2, 3 of p.
  std::vector<double> q(2 * m);
  for (int j = 0; j < m; ++j) {
    q[2 * j] = p[2 * list[j]];
    q[2 * j + 1] = p[2 * list[j] + 1];
  }
  return q;
}

}  // namespace

void ImagePair::PrintInfo() {
  const int inMemory = putative.height == 2 ? putative.width : 0;
  // Also loads when inliers exist with a putative count of zero, as the scaling line below needs
  // the matches. The load may change putativeCount.
  if (inMemory < putativeCount || (putativeCount == 0 && geometry.fInliers > 0)) LoadPutativeMatches();
  const FloatMatrix* loc1 = PairImages().locations(image1);
  const FloatMatrix* loc2 = PairImages().locations(image2);
  MatchFileLogFunction("\r\n# features : %d and %d\r\n", FeatureCount(1), FeatureCount(2));
  if (putativeCount > 0 && PutativeInMemory()) PrintScaling(putative, putativeCount, loc1, loc2);
  const int m = HeldInliers();
  if (m > 0) {
    // 64-bit sums, since adding up many feature indices could overflow an int.
    long long sum[2] = {0, 0};
    int low[2] = {inliers[0][0], inliers[1][0]}, high[2] = {low[0], low[1]};
    for (int k = 0; k < m; ++k) {
      for (int r = 0; r < 2; ++r) {
        sum[r] += inliers[r][k];
        low[r] = std::min(low[r], inliers[r][k]);
        high[r] = std::max(high[r], inliers[r][k]);
      }
    }
    MatchFileLogFunction("\r\n[index] [%d: %d-%d] [%d: %d-%d]\r\n", static_cast<int>(sum[0] / m), low[0],
                 high[0], static_cast<int>(sum[1] / m), low[1], high[1]);
    PrintScaling(inliers, m, loc1, loc2);
  }
  if (geometry.hInliers > 0) {
    MatchFileLogFunction("Homography NH = %d - %d\r\n", geometry.hInliers, geometry.nh);
  }
  if (geometry.poseInliers > 0) {
    const float* R = geometry.R;
    const float* t = geometry.t;
    MatchFileLogFunction("F1 = %f, F2 = %f\r\n", geometry.focal1, geometry.focal2);
    // The centre of the second camera in the first camera's frame, -R^T t.
    MatchFileLogFunction("C2 = [%.3f, %.3f, %.3f]\r\n", -(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]),
                 -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                 -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2]));
    MatchFileLogFunction("Rz = [%.3f, %.3f, %.3f]\r\n", R[6], R[7], R[8]);
    // Has to run before the angle is read: it may triangulate the inliers, which drops points
    // behind the cameras and refreshes triangulationAngle.
    const int wide = CountWideAnglePoints();
    MatchFileLogFunction("NS = %d, AA = %.3f\r\n", wide, geometry.triangulationAngle);
    double forward, ratio;
    AnalyzeEssential(&forward, &ratio);
    MatchFileLogFunction("SV = %.3f, Forward = %.3f, Z = %.3f\r\n", ratio, forward, R[8]);
  }
}

// ---------------------------------------------------------------------------
// Putative matching of a pair.

void ImagePair::ComputePutativeMatches(bool force, int threadIndex) {
  if (!ImagesReady()) return;
  // Existing matches are kept unless the caller forces a new run.
  if (!force && putativeCount >= 1) return;
  const double start = platform::SteadySeconds();
  const PairImageAccess& images = PairImages();
  const int limit = GetFeatureSettings().gpuMatchMaxFeatures;
  const ByteMatrix* D1 = images.descriptors(image1, limit);
  const ByteMatrix* D2 = images.descriptors(image2, limit);
  const FloatMatrix* L1 = images.locations(image1);
  const FloatMatrix* L2 = images.locations(image2);
  DescriptorMatchOptions options = DescriptorMatchOptionsFromSettings();
  // Only thread 0 is permitted to match on the GPU.
  options.gpuPermitted = threadIndex == 0;
  IntMatrix temp;
  int k = 0;
  bool swapped = false;
  if (D1 && D2 && L1 && L2) {
    if (IsSelfPair()) {
      k = MatchSelfPair(*D2, *D1, *L2, *L1, temp);
      swapped = true;
    } else if (D2->height < D1->height) {
      // The smaller descriptor set is passed first. The flag records that row 0 of the result then
      // holds image 2 indices, which the copy below has to undo.
      k = MatchDescriptors(*D2, *D1, options, temp);
      swapped = true;
    } else {
      k = MatchDescriptors(*D1, *D2, options, temp);
    }
  }
  putative.Release();
  putativeCount = 0;
  if (k > 0 && putative.Allocate(k, 2)) {
    const int r1 = swapped ? 1 : 0;
    int kept = 0;
    const bool filter = GetFeatureSettings().noStationaryPoints == 1 && ImageWidth(1) == ImageWidth(2);
    // A match counts as stationary when both coordinates differ by less than 1/500 of image 1's
    // longer side: 8 pixels for 4000 x 3000. The filter needs equal widths, as positions are
    // compared directly.
    const float u = static_cast<float>(std::max(ImageWidth(1), ImageHeight(1))) / 500.0f;
    for (int c = 0; c < k; ++c) {
      const int i1 = temp[r1][c], i2 = temp[1 - r1][c];
      if (filter && i1 < L1->height && i2 < L2->height &&
          std::fabs(L1->rows[i1][0] - L2->rows[i2][0]) < u &&
          std::fabs(L1->rows[i1][1] - L2->rows[i2][1]) < u) {
        continue;
      }
      putative[0][kept] = i1;
      putative[1][kept] = i2;
      ++kept;
    }
    // The matrix was allocated for all k matches, so with the filter on it can be wider than the
    // count; readers go by putativeCount.
    putativeCount = kept;
  }
  if (putativeCount > 0) SavePutativeMatches(false);
  geometry.triangulationAngle = 0.0f;
  geometry.hInliers = 0;
  geometry.poseInliers = 0;
  // -1 marks a pair without matches, 0 one whose verification is still open. VerifyGeometry saves
  // its result only when it starts from 0.
  geometry.fInliers = putativeCount < 1 ? -1 : 0;
  MatchFileLogFunction("%04d and %04d: %d matches, %.2fsec, #%d\r\n", ImageIndex(1), ImageIndex(2),
               putativeCount, platform::SteadySeconds() - start, threadIndex);
}

// ---------------------------------------------------------------------------
// Verification of a pair.

void ImagePair::UseHomographyInliers() {
  if (putativeCount <= 0) return;
  if (!PutativeInMemory()) LoadPutativeMatches();
  // ComputeHomographyInliers returns early on 8 matches or fewer; clearing first keeps old counts
  // from surviving that.
  geometry.fInliers = 0;
  geometry.poseInliers = 0;
  ComputeHomographyInliers(1);
}

// Needs at least 8 putative matches with valid indices, otherwise the inlier counts are set to
// zero. The search runs on normalized points, and its inliers feed pose, points, angle and
// homography counts in that order. The return value is 0 on every path; the outcome is in the
// geometry.
int ImagePair::VerifyGeometry() {
  auto notVerified = [this] {
    geometry.fInliers = geometry.poseInliers = geometry.hInliers = 0;
  };
  if (putativeCount < 8) {
    notVerified();
    return 0;
  }
  // An image paired with itself has no baseline to estimate, so a homography chooses the inliers.
  if (IsSelfPair()) {
    UseHomographyInliers();
    return 0;
  }
  if (!PutativeInMemory()) LoadPutativeMatches();
  // Read after the load, which can lower the count; hence the second test for enough matches.
  const int n = putativeCount;
  if (n <= 7 || !PutativeInMemory()) {
    notVerified();
    return 0;
  }
  const FloatMatrix* loc1 = PairImages().locations(image1);
  const FloatMatrix* loc2 = PairImages().locations(image2);
  // Feature counts and loaded locations must both cover every index, or the
  // gathering below would read beyond the tables.
  const int valid1 = std::min(FeatureCount(1), loc1 ? loc1->height : 0);
  const int valid2 = std::min(FeatureCount(2), loc2 ? loc2->height : 0);
  for (int k = 0; k < n; ++k) {
    if (putative[0][k] < 0 || putative[0][k] >= valid1 || putative[1][k] < 0 ||
        putative[1][k] >= valid2) {
      MatchFileLogFunction("ERROR: indices out of range for %04d and %04d\r\n", ImageIndex(1),
                   ImageIndex(2));
      notVerified();
      return 0;
    }
  }
  // Kept because the count is overwritten below, and the decision to save depends on its value at
  // entry.
  const int old = geometry.fInliers;
  const double start = platform::SteadySeconds();
  double f1, f2;
  EffectiveFocals(&f1, &f2);
  // Stored so that later conversions and triangulation use the focals the points are normalized
  // with here.
  geometry.focal1 = static_cast<float>(f1);
  geometry.focal2 = static_cast<float>(f2);
  std::vector<double> p1, p2;
  const double centre1[2] = {ImageWidth(1) / 2.0, ImageHeight(1) / 2.0};
  const double centre2[2] = {ImageWidth(2) / 2.0, ImageHeight(2) / 2.0};
  NormalizeMatches(putative, n, *loc1, *loc2, centre1, f1, centre2, f2, p1, p2);
  double E[9];
  std::vector<int> list(n);
  // Dividing by both focals brings the threshold to the scale of the normalized points: a setting
  // of 4 with both focals at 1000 becomes 4e-6.
  const int m = ransac_fundamental_essential(p1.data(), p2.data(), n,
                                             GetFeatureSettings().ransacFThreshold / f1 / f2, E, list.data());
  if (m < 8) {
    geometry.fInliers = -1;
    geometry.reprojectionError = 0.0f;
    geometry.hInliers = 0;
    geometry.triangulationAngle = 0.0f;
    geometry.poseInliers = 0;
    inliers.Release();
  } else {
    inliers.Allocate(m, 2);
    for (int j = 0; j < m; ++j) {
      inliers[0][j] = putative[0][list[j]];
      inliers[1][j] = putative[1][list[j]];
    }
    // Gathered in the order of the inlier columns, so that point j, measurement j and inlier
    // column j belong together.
    const std::vector<double> q1 = GatherPoints(p1, list.data(), m), q2 = GatherPoints(p2, list.data(), m);
    geometry.fInliers = m;
    SetEssential(E);
    geometry.reprojectionError = 0.0f;
    geometry.triangulationAngle = 0.0f;
    geometry.hInliers = 0;
    if (RecoverRelativePose(q1.data(), q2.data(), m, E, f1, f2, geometry.R, geometry.t, points,
                            &geometry.reprojectionError)) {
      // Must be set before the removal, which takes its number of points from poseInliers.
      geometry.poseInliers = geometry.fInliers;
      RemovePointsBehindCameras();
      ComputeTriangulationAngle();
    } else {
      geometry.poseInliers = 0;
      points.Release();
    }
    // Tested after the removal, which may have lowered fInliers. The homography is fitted to all
    // putative matches, and flag 0 leaves the inliers alone.
    if (geometry.fInliers > 7) ComputeHomographyInliers(0);
    if (geometry.fInliers > 0) {
      MatchFileLogFunction("%04d and %04d: %c[%d/%d], H[%d], %.2fsec\r\n", ImageIndex(1), ImageIndex(2),
                   geometry.poseInliers > 0 ? 'E' : 'F', geometry.fInliers, putativeCount,
                   geometry.hInliers, platform::SteadySeconds() - start);
    }
  }
  // A failed search is saved too, with -1. A pair that came in with a nonzero count does not have
  // its record rewritten.
  if (old == 0) SaveVerifiedMatches(nullptr, false);
  return 0;
}

// Repeats the essential search with the given number of draws and returns the result without
// changing the pair; AdoptPose can then install it.
ThoroughPose ImagePair::ThoroughEssentialPose(int draws) const {
  ThoroughPose found;
  if (geometry.fInliers <= 0 || putativeCount <= 7 || !ImagesReady()) return found;
  const int n = putativeCount;
  // The putative matches as the verification saw them, read apart when they
  // are not held, so the record stays as it is.
  IntMatrix read;
  const IntMatrix* matches = &putative;
  if (!PutativeInMemory()) {
    const PairImageAccess& images = PairImages();
    MatchFile file(images.basePath(image1));
    file.CheckFeatureCount(FeatureCount(1));
    // The file must yield exactly the count the pair knows; otherwise the matches are not the ones
    // verified, and an empty result is returned.
    if (!file.IsOpen() ||
        file.ReadPutativeMatches(images.basePath(image2), FeatureCount(2), nullptr, read) != n ||
        read.height != 2 || read.width < n) {
      return found;
    }
    matches = &read;
  }
  const FloatMatrix* loc1 = PairImages().locations(image1);
  const FloatMatrix* loc2 = PairImages().locations(image2);
  if (!loc1 || !loc2) return found;
  for (int k = 0; k < n; ++k) {
    const int i1 = (*matches)[0][k], i2 = (*matches)[1][k];
    if (i1 < 0 || i1 >= loc1->height || i2 < 0 || i2 >= loc2->height) return found;
  }
  double f1, f2;
  EffectiveFocals(&f1, &f2);
  std::vector<double> p1, p2;
  const double centre1[2] = {ImageWidth(1) / 2.0, ImageHeight(1) / 2.0};
  const double centre2[2] = {ImageWidth(2) / 2.0, ImageHeight(2) / 2.0};
  NormalizeMatches(*matches, n, *loc1, *loc2, centre1, f1, centre2, f2, p1, p2);
  double E[9];
  std::vector<int> list(n);
  const double threshold = GetFeatureSettings().ransacFThreshold / f1 / f2;
  const int m = RansacEssentialThorough(p1.data(), p2.data(), n, threshold, draws, E, list.data());
  // Filled in even when no pose follows, so callers have to test posed and not the count.
  found.inliers = m;
  if (m < 8) return found;
  const std::vector<double> q1 = GatherPoints(p1, list.data(), m), q2 = GatherPoints(p2, list.data(), m);
  DoubleMatrix two;
  float error = 0;
  found.posed = RecoverRelativePose(q1.data(), q2.data(), m, E, f1, f2, found.R, found.t, two, &error) != 0;
  if (found.posed) {
    found.matches.resize(2 * m);
    for (int j = 0; j < m; ++j) {
      found.matches[2 * j] = (*matches)[0][list[j]];
      found.matches[2 * j + 1] = (*matches)[1][list[j]];
    }
  }
  return found;
}

// Installs a result of ThoroughEssentialPose. Refusals up to the allocation leave the geometry
// alone; after that the new pose is in place, whatever is returned.
bool ImagePair::AdoptPose(const ThoroughPose& pose) {
  const int m = pose.inliers;
  if (!pose.posed || m < 8 || pose.matches.size() != 2 * static_cast<size_t>(m) || !inliers.Allocate(m, 2))
    return false;
  for (int j = 0; j < m; ++j) {
    inliers[0][j] = pose.matches[2 * j];
    inliers[1][j] = pose.matches[2 * j + 1];
  }
  std::copy(pose.R, pose.R + 9, geometry.R);
  std::copy(pose.t, pose.t + 3, geometry.t);
  geometry.fInliers = geometry.poseInliers = m;
  // Points of the old pose must go first, because GetTriangulatedInliers computes only when none
  // are held.
  points.Release();
  GetTriangulatedInliers();
  // The triangulation may discard points behind a camera; success means that some remain and that
  // each pose inlier has its point.
  return geometry.poseInliers > 0 && points.height == geometry.poseInliers;
}

// ---------------------------------------------------------------------------
// Homography counts of a pair.

void ImagePair::ComputeHomographyInliers(int inlierFlag) {
  // Needs at least 9 matches with valid indices. Every early return leaves the geometry counts as
  // they were, so callers wanting zeros set them beforehand.
  if (putativeCount <= 8) return;
  if (!PutativeInMemory()) LoadPutativeMatches();
  const int n = putativeCount;
  if (n <= 8 || !PutativeInMemory()) return;
  const FloatMatrix* loc1 = PairImages().locations(image1);
  const FloatMatrix* loc2 = PairImages().locations(image2);
  if (!loc1 || !loc2) return;
  std::vector<double> p1(2 * n), p2(2 * n);
  for (int k = 0; k < n; ++k) {
    const int i1 = putative[0][k], i2 = putative[1][k];
    if (i1 < 0 || i1 >= loc1->height || i2 < 0 || i2 >= loc2->height) return;
    p1[2 * k] = loc1->rows[i1][0];
    p1[2 * k + 1] = loc1->rows[i1][1];
    p2[2 * k] = loc2->rows[i2][0];
    p2[2 * k + 1] = loc2->rows[i2][1];
  }
  double H[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double threshold = GetFeatureSettings().ransacHThreshold;
  if (!inlierFlag) {
    // nh counts support at the fixed threshold used for fitting, hInliers the support of the same
    // H at the configured one.
    geometry.nh = RansacHomography(p1.data(), p2.data(), n, H, kNhThreshold, nullptr);
    geometry.hInliers = CountHomographyInliers(p1.data(), p2.data(), n, H, threshold);
  } else {
    // With the flag set, the matches marked by the search replace the pair's inliers, kept in
    // putative order.
    std::vector<uint8_t> flags(n, 0);
    geometry.nh = RansacHomography(p1.data(), p2.data(), n, H, kNhThreshold, flags.data());
    int m = 0;
    for (int k = 0; k < n; ++k) m += flags[k];
    inliers.Release();
    if (m > 0 && inliers.Allocate(m, 2)) {
      int j = 0;
      for (int k = 0; k < n; ++k) {
        if (!flags[k]) continue;
        inliers[0][j] = putative[0][k];
        inliers[1][j] = putative[1][k];
        ++j;
      }
    }
    if (geometry.nh == 0) inliers.Release();
    geometry.fInliers = geometry.nh;
    // These inliers come from a homography, so no relative pose belongs to them.
    geometry.poseInliers = 0;
    geometry.hInliers = CountHomographyInliers(p1.data(), p2.data(), n, H, threshold);
    MatchFileLogFunction("#Inliers:\t %d, %d \r\n", geometry.hInliers, geometry.nh);
  }
  for (int i = 0; i < 9; ++i) geometry.H[i] = static_cast<float>(H[i]);
}

// ---------------------------------------------------------------------------
// Two-view points of a pair.

void ImagePair::GetNormalizedInlierPoints(DoubleMatrix& points1, DoubleMatrix& points2) const {
  // Returning here leaves both outputs as passed in; TriangulateInliers notices too few rows and
  // does nothing.
  const int m = geometry.fInliers;
  if (m <= 0 || inliers.height != 2 || inliers.width < m) return;
  double f[2];
  EffectiveFocals(&f[0], &f[1]);
  DoubleMatrix* outs[2] = {&points1, &points2};
  for (int side = 0; side < 2; ++side) {
    const FloatMatrix* loc = PairImages().locations(Image(side + 1));
    DoubleMatrix& out = *outs[side];
    // Sizes are width, then height: one row of x, y per inlier. The inlier matrix lies the other
    // way, with one column per match.
    if (!out.Reallocate(2, m)) return;
    const double cx = ImageWidth(side + 1) / 2.0, cy = ImageHeight(side + 1) / 2.0;
    for (int k = 0; k < m; ++k) {
      const int index = inliers[side][k];
      if (!loc || index < 0 || index >= loc->height) {
        // A stale index: the point is placed at the centre rather than read
        // out of bounds (verification refuses such pairs earlier).
        out[k][0] = out[k][1] = 0.0;
        continue;
      }
      out[k][0] = (loc->rows[index][0] - cx) / f[side];
      out[k][1] = (loc->rows[index][1] - cy) / f[side];
    }
  }
}

void ImagePair::TriangulateInliers(const DoubleMatrix& points1, const DoubleMatrix& points2) {
  const int n = geometry.poseInliers;
  if (n <= 0 || points1.height < n || points2.height < n) return;
  TriangulateWithPoseF(points1, points2, n, geometry.R, geometry.t, points);
  // The removal reorders points and inliers; the measurements follow them so
  // that each point's error uses its own measurements.
  DoubleMatrix kept1, kept2;
  // Copies, because the removal reorders the measurements and the caller's matrices are const.
  kept1.CopyFrom(points1);
  kept2.CopyFrom(points2);
  RemoveBehind(&kept1, &kept2);
  // Runs after the removal has lowered poseInliers, so the error and the angle describe the
  // surviving points only.
  geometry.reprojectionError = ComputeReprojectionError(kept1, kept2);
  ComputeTriangulationAngle();
}

// Non-empty points serve as a cache: code that changes the pose or the inliers has to release
// them, or the old ones are returned.
const DoubleMatrix& ImagePair::GetTriangulatedInliers() {
  if (geometry.poseInliers > 0 && points.height == 0) {
    // Done first, as an inlier without a loaded location would otherwise be triangulated from the
    // image centre.
    DropInliersBeyondFeatureCount();
    DoubleMatrix points1, points2;
    GetNormalizedInlierPoints(points1, points2);
    TriangulateInliers(points1, points2);
  }
  return points;
}

// For callers that do not use the measurements afterwards; inliers and points are still compacted
// together.
int ImagePair::RemovePointsBehindCameras() { return RemoveBehind(nullptr, nullptr); }

// Keeps the points in front of both cameras and compacts points, inliers and any given
// measurements in step, so that one index still means the same match in each.
int ImagePair::RemoveBehind(DoubleMatrix* measured1, DoubleMatrix* measured2) {
  const float* R = geometry.R;
  const float* t = geometry.t;
  int count = std::min<int>(geometry.poseInliers, points.height);
  const int before = geometry.fInliers;
  // Columns are moved only if there is one for every point; otherwise the indices would not
  // correspond.
  const bool haveInliers = inliers.height == 2 && inliers.width >= count;
  const double C2[3] = {-(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]),
                        -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                        -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2])};
  int i = 0;
  while (i < count) {
    const double* X = points[i];
    // The depth in the second camera. With R the identity and t = (0, 0, -5), the centre is (0, 0,
    // 5), so a point at z = 3 has depth -2 and goes, though the first camera sees it.
    const double depth2 = R[6] * (X[0] - C2[0]) + R[7] * (X[1] - C2[1]) + R[8] * (X[2] - C2[2]);
    if (X[2] > 0 && depth2 > 0) {
      ++i;
      continue;
    }
    // The last point takes the free place and i does not advance, so the moved one is tested too.
    --count;
    if (i != count) {
      for (int c = 0; c < 3; ++c) points[i][c] = points[count][c];
      if (haveInliers) {
        inliers[0][i] = inliers[0][count];
        inliers[1][i] = inliers[1][count];
      }
      for (DoubleMatrix* m : {measured1, measured2}) {
        if (m && m->height > count) {
          (*m)[i][0] = (*m)[count][0];
          (*m)[i][1] = (*m)[count][1];
        }
      }
    }
  }
  geometry.poseInliers = count;
  // Inliers that had no point are dropped as well, which makes both counts equal.
  geometry.fInliers = count;
  if (points.height > count) points.Shrink(3, count);
  if (haveInliers && inliers.width > count) inliers.Shrink(count, 2);
  return before - count;
}

// Row k of the measurements must belong to point k. Returns 0 when there is no pose or too few
// rows, so 0 can also mean that nothing was measured.
float ImagePair::ComputeReprojectionError(const DoubleMatrix& points1,
                                          const DoubleMatrix& points2) const {
  const int n = geometry.poseInliers;
  if (n < 1 || points.height < n || points1.height < n || points2.height < n) return 0.0f;
  double R[9], t[3], f1, f2;
  for (int i = 0; i < 9; ++i) R[i] = geometry.R[i];
  for (int i = 0; i < 3; ++i) t[i] = geometry.t[i];
  EffectiveFocals(&f1, &f2);
  return MeanReprojectionError(points1, points2, points, n, R, t, f1, f2);
}

namespace {

// h = X.(X - t) and the squared cosine of the angle at X, for one point.
double AngleTerms(const double* X, const float* t, double* h) {
  // The angle at X lies between the directions to the origin and to t. For X = (0, 0, 10) and t =
  // (1, 0, 0), h = 100 and the squared cosine is 10000 / 10100, about 5.7 degrees. Squaring hides
  // an obtuse angle, so callers look at the sign of h.
  const double d[3] = {X[0] - t[0], X[1] - t[1], X[2] - t[2]};
  *h = X[0] * d[0] + X[1] * d[1] + X[2] * d[2];
  const double lengths = (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]) *
                         (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // A point on the origin or on t has no angle; 1 stands for zero degrees.
  return lengths > 0 ? (*h) * (*h) / lengths : 1.0;
}

}  // namespace

// Averages the angles in degrees over the points that have a pose; without any the result stays 0.
void ImagePair::ComputeTriangulationAngle() {
  geometry.triangulationAngle = 0.0f;
  const int n = std::min<int>(geometry.poseInliers, points.height);
  if (n <= 0) return;
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) {
    double h;
    const double cos2 = AngleTerms(points[k], geometry.t, &h);
    if (h > 0) {
      // Rounding can push the cosine past 1.
      const double c = std::min(std::sqrt(cos2), 1.0);
      sum += static_cast<float>(std::acos(c) * 180.0 / M_PI);
    } else {
      // Right and obtuse angles enter as 90, as does a point with h = 0. Together with one point
      // at 10 degrees the mean is 50.
      sum += 90.0f;
    }
  }
  geometry.triangulationAngle = sum / static_cast<float>(n);
}

int ImagePair::CountWideAnglePoints() {
  // Fills the points if none are held, which can lower poseInliers; n is therefore taken
  // afterwards.
  GetTriangulatedInliers();
  const int n = std::min<int>(geometry.poseInliers, points.height);
  // Comparing squared cosines avoids an acos per point; a smaller value means a wider angle.
  const double limit = std::cos(0.03490658503988659) * std::cos(0.03490658503988659);
  int wide = 0;
  for (int k = 0; k < n; ++k) {
    double h;
    const double cos2 = AngleTerms(points[k], geometry.t, &h);
    // Points with h <= 0 are not counted here, although the average angle takes them as 90
    // degrees.
    if (h > 0 && cos2 < limit) ++wide;
  }
  return wide;
}

}  // namespace marovane
