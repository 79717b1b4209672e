/*
 * Keeps the matches and the two-view geometry of an image pair, and moves them between memory and
 * the match files. Match lists are integer matrices with two rows, feature indices of the first
 * image in row 0 and of the second in row 1. The counts in geometry say which matrices are valid,
 * so clearing a result mostly means zeroing counts. A record read from the second image's file is
 * mirrored on the way in. Saves either run at once or are queued with RecordSaver, depending on
 * the settings and the force argument.
 */
#include "marovane/features/image_pair.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "marovane/features/linear_algebra.h"
#include "marovane/features/match_file.h"
#include "marovane/features/matching_pool.h"
#include "marovane/features/feature_settings.h"
#include "marovane/features/pair_image_access.h"

// Puts the principal point at the image centre and uses one focal length for both axes: 4000 x
// 3000 at f = 1500 has the first row 1500, 0, 2000.
void PhotoK(int width, int height, double f, double* K) {
  const double k[9] = {f, 0, width / 2.0, 0, f, height / 2.0, 0, 0, 1};
  std::copy(k, k + 9, K);
}

// The closed-form inverse of PhotoK, so f must not be 0. It maps x to (x - width / 2) / f: with
// width 4000 and f = 1500, x = 3500 becomes 1.
void PhotoInverseK(int width, int height, double f, double* Kinv) {
  const double k[9] = {1 / f, 0, -(width / 2.0) / f, 0, 1 / f, -(height / 2.0) / f, 0, 0, 1};
  std::copy(k, k + 9, Kinv);
}

namespace {

// in and out must be different arrays, since elements are overwritten before they are read
// otherwise.
void Transpose3x3(const float* in, float* out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[3 * c + r] = in[3 * r + c];
}

}  // namespace

ImagePair::ImagePair(BasicImage* first, BasicImage* second) : image1(first), image2(second) {}

// Queued saves were given this pair's pointer, so the queue is waited for before the members are
// destroyed.
ImagePair::~ImagePair() { RecordSaver::WaitAll(); }

// which is 1 or 2, not 0 or 1, here and in the three methods below.
int ImagePair::FeatureCount(int which) const { return PairImages().featureCount(Image(which)); }
int ImagePair::ImageIndex(int which) const { return PairImages().index(Image(which)); }
int ImagePair::ImageWidth(int which) const { return PairImages().width(Image(which)); }
int ImagePair::ImageHeight(int which) const { return PairImages().height(Image(which)); }

// The null tests come first so that the image access is not asked about a null image.
bool ImagePair::ImagesReady() const {
  const PairImageAccess& images = PairImages();
  return image1 && image2 && images.featureCount(image1) > 0 &&
         images.featureCount(image2) > 0 && !images.fileTitle(image1).empty() &&
         !images.fileTitle(image2).empty();
}

// A focal length stored with the geometry wins, then the image's own, then 1500. The results are
// always positive, which PhotoInverseK relies on when it divides by them.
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

// The matrices keep their old numbers, which the zero counts mark as invalid. The error of 100
// stands for no result, and putativeCount is untouched.
int ImagePair::ClearGeometry() {
  geometry.fInliers = geometry.poseInliers = geometry.hInliers = geometry.nh = 0;
  geometry.focal1 = geometry.focal2 = 0.0f;
  geometry.triangulationAngle = 0.0f;
  geometry.reprojectionError = 100.0f;
  return 0;
}

void ImagePair::ResetGeometry() {
  ClearGeometry();
  putativeCount = 0;
}

// Leaves the inlier list and putativeCount alone, so the count can exceed what is in memory until
// the matches are loaded again.
void ImagePair::FreeMatchBuffers() {
  putative.Release();
  points.Release();
}

// Compares title and width rather than pointers, so two objects for the same picture still form a
// self pair.
bool ImagePair::IsSelfPair() const {
  const PairImageAccess& images = PairImages();
  return images.fileTitle(image1) == images.fileTitle(image2) &&
         images.width(image1) == images.width(image2);
}

// Splits interleaved index pairs into two rows: {5, 9, 7, 2} gives 5 7 in row 0 and 9 2 in row 1.
// Without usable inlier pairs the earlier inliers and counts stay.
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
    // An earlier pose does not belong to the new inliers.
    geometry.poseInliers = 0;
  }
}

void ImagePair::DropInliersBeyondFeatureCount() {
  const FloatMatrix* loc1 = PairImages().locations(image1);
  const FloatMatrix* loc2 = PairImages().locations(image2);
  const int rows1 = loc1 ? loc1->height : 0, rows2 = loc2 ? loc2->height : 0;
  // With at least as many location rows as features on both sides, the indices need no filtering.
  if (rows1 >= FeatureCount(1) && rows2 >= FeatureCount(2)) return;
  int m = std::min<int>(geometry.fInliers, inliers.height == 2 ? inliers.width : 0);
  for (int k = 0; k < m;) {
    if (inliers[0][k] < rows1 && inliers[1][k] < rows2) {
      ++k;
      continue;
    }
    // The last inlier fills the gap and k stays, because the moved entry is still untested. With
    // rows1 = 100 and first-image indices 20, 150, 30, the 30 moves into slot 1 and passes next,
    // leaving m = 2. The order of the inliers is not kept.
    --m;
    inliers[0][k] = inliers[0][m];
    inliers[1][k] = inliers[1][m];
  }
  if (geometry.fInliers > m) geometry.fInliers = m;
  // The pose count follows the inlier count, so losing the last inlier also invalidates the pose.
  if (geometry.poseInliers > 0) geometry.poseInliers = geometry.fInliers;
}

// Computes F = K2^-T E K1^-1 with the focal lengths from EffectiveFocals. GetEssential goes the
// other way with the same ones, so the two agree up to scale as long as the focal lengths do not
// change in between.
void ImagePair::FundamentalFromEssential(const double* E, float* F) const {
  double f1, f2, K1inv[9], K2inv[9], left[9], result[9];
  EffectiveFocals(&f1, &f2);
  PhotoInverseK(ImageWidth(1), ImageHeight(1), f1, K1inv);
  PhotoInverseK(ImageWidth(2), ImageHeight(2), f2, K2inv);
  MatrixMultiplyTransposed3x3(K2inv, E, left);
  MatrixMultiply3x3(left, K1inv, result);
  for (int i = 0; i < 9; ++i) F[i] = static_cast<float>(result[i] / result[8]);
}

// Computes E = K2^T F K1 and scales it to unit Frobenius norm. A zero F gives a zero E without a
// division.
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

// An exact essential matrix has two equal singular values and a third of 0, so svRatio near 1
// means F fits the focal lengths. The third singular vectors point along the baseline in each
// camera, and their z part nears 1 for motion along the view axis. Without rotation and with t =
// (0, 0, 1), both results are 1. The absolute values are needed because the sign of a singular
// vector is arbitrary.
void ImagePair::AnalyzeEssential(double* forward, double* svRatio) const {
  double E[9], U[9], S[3], Vt[9];
  GetEssential(E);
  ComputeSvd(E, U, S, Vt, 3, 3);
  *svRatio = S[0] > 0 ? S[1] / S[0] : 0.0;
  // V[2][2] is Vt[2][2].
  *forward = std::max(std::fabs(U[8]), std::fabs(Vt[8]));
}

// Uses F for a point of image 1 and the transpose of F for a point of image 2. After scaling, a x
// + b y + c is the signed distance in pixels: (3, 4, 10) becomes (0.6, 0.8, 2), 2 px from the
// origin. A line with a = b = 0 stays unscaled.
int ImagePair::GetEpipolarLine(int toImage2, const float* point, double* line) const {
  const float* F = geometry.F;
  const double x = point[0], y = point[1];
  for (int r = 0; r < 3; ++r) {
    line[r] = toImage2 ? F[3 * r] * x + F[3 * r + 1] * y + F[3 * r + 2]
                       : F[r] * x + F[3 + r] * y + F[6 + r];
  }
  const double norm = std::sqrt(line[0] * line[0] + line[1] * line[1]);
  if (norm > 0) {
    for (int r = 0; r < 3; ++r) line[r] /= norm;
  }
  return 1;
}

// R[8] is the cosine of the angle between the two view axes, so minCos = 0.9 allows about 26
// degrees. The absolute value also accepts opposite directions.
bool ImagePair::IsViewAxisClose(double minCos) const {
  return geometry.poseInliers > 0 && std::fabs(geometry.R[8]) >= minCos;
}

// With a focal length of 1 the K matrices are mere shifts, so the result is H in pixels measured
// from the image centres. For an identity H and widths of 4000 and 2000, the x shift is 2000 -
// 1000 = 1000. A null out writes the result to the log instead.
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
  MatchFileLog("NH_%d_%d = %d;\r\n", i, j, geometry.nh);
  MatchFileLog("H_%d_%d = [%g %g %g\r\n%g %g %g\r\n%g %g %g];\r\n", i, j, Hc[0], Hc[1], Hc[2],
               Hc[3], Hc[4], Hc[5], Hc[6], Hc[7], Hc[8]);
  MatchFileLog("HN_%d_%d = inv(K%d) * H_%d_%d * K%d;\r\n", i, j, j, i, j, i);
  MatchFileLog("HX_%d_%d = inv(KX%d) * H_%d_%d * KX%d;\r\n\r\n", i, j, j, i, j, i);
}

namespace {

// Counts, focal lengths and quality figures always; each matrix only while
// its count says it is valid (the others stay as they are).
void CopyValidGeometry(const PairGeometry& from, PairGeometry& to) {
  to.fInliers = from.fInliers;
  to.poseInliers = from.poseInliers;
  to.hInliers = from.hInliers;
  to.nh = from.nh;
  to.reprojectionError = from.reprojectionError;
  to.triangulationAngle = from.triangulationAngle;
  to.focal1 = from.focal1;
  to.focal2 = from.focal2;
  if (from.fInliers > 0) std::copy(from.F, from.F + 9, to.F);
  // A pose without inliers of F is not trusted, so both counts are required.
  if (from.fInliers > 0 && from.poseInliers > 0) {
    std::copy(from.R, from.R + 9, to.R);
    std::copy(from.t, from.t + 3, to.t);
  }
  if (from.nh > 0) std::copy(from.H, from.H + 9, to.H);
}

}  // namespace

void ImagePair::CopyGeometry(const PairGeometry& stored) { CopyValidGeometry(stored, geometry); }

namespace {

// The record seen from the other image: roles swapped, F and H transposed,
// R inverted, t moved to the other camera.
PairGeometry Mirror(const PairGeometry& g) {
  PairGeometry m = g;
  m.focal1 = g.focal2;
  m.focal2 = g.focal1;
  Transpose3x3(g.F, m.F);
  Transpose3x3(g.H, m.H);
  Transpose3x3(g.R, m.R);
  for (int r = 0; r < 3; ++r) {
    // Uses m.R, so R has to be transposed first. This is t' = -R^T t: with R the identity, (1, 0,
    // 0) becomes (-1, 0, 0).
    m.t[r] = -(m.R[3 * r] * g.t[0] + m.R[3 * r + 1] * g.t[1] + m.R[3 * r + 2] * g.t[2]);
  }
  return m;
}

}  // namespace

void ImagePair::CopyGeometryMirrored(const PairGeometry& stored) { CopyGeometry(Mirror(stored)); }

PairGeometry ImagePair::StoredGeometry(bool mirrored) const {
  PairGeometry out;
  CopyValidGeometry(geometry, out);
  if (!mirrored) return out;
  // Mirror negates t, which turns a stored 0 into -0.0 with different bytes; the fill below
  // restores plain zeros when there is no pose.
  PairGeometry m = Mirror(out);
  // Zeros stay zeros: matrices without their count are stored as 0.
  if (geometry.fInliers <= 0 || geometry.poseInliers <= 0) std::fill(m.t, m.t + 3, 0.0f);
  return m;
}

// ---------------------------------------------------------------------------

void ImagePair::LoadGeometry(MatchFile& file) {
  if (!ImagesReady() || !file.IsOpen()) return;
  const PairImageAccess& images = PairImages();
  FreeMatchBuffers();
  // The owner of the file decides the direction: a record in the first image's file is read as it
  // stands, one in the second's is mirrored. If the file belongs to neither image, there are no
  // inliers.
  if (file.IsFileOf(images.basePath(image1), images.fileTitle(image1))) {
    putativeCount = file.ReadGeometry(images.basePath(image2), FeatureCount(2), *this, inliers);
  } else if (file.IsFileOf(images.basePath(image2), images.fileTitle(image2))) {
    putativeCount =
        file.ReadGeometryMirrored(images.basePath(image1), FeatureCount(1), *this, inliers);
  } else {
    geometry.fInliers = 0;
  }
  // The reader checks this image's indices only when its file knows the
  // feature count; the pair knows both.
  const int m = std::min<int>(geometry.fInliers, inliers.height == 2 ? inliers.width : 0);
  for (int k = 0; k < m; ++k) {
    // One index past the end discards the whole record, since it then belongs to a different set
    // of features.
    if (inliers[0][k] >= FeatureCount(1) || inliers[1][k] >= FeatureCount(2)) {
      MatchFileLog("WARNING: inlier indices out of range in [%s]\r\n", file.FilePath().c_str());
      ClearGeometry();
      inliers.Release();
      putativeCount = 0;
      return;
    }
  }
  // Records the focal lengths that go with the pose. If the image knows none, the field stays 0
  // and EffectiveFocals supplies its default later.
  if (geometry.poseInliers > 0) {
    if (geometry.focal1 == 0.0f) geometry.focal1 = images.focalLength(image1);
    if (geometry.focal2 == 0.0f) geometry.focal2 = images.focalLength(image2);
  }
}

int ImagePair::LoadPutativeMatches() {
  // Without two usable images the count in memory is returned unchanged.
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

// Without matches in memory this does nothing, so an empty pair does not overwrite a stored
// record. A direct save goes to the files of both images.
void ImagePair::SavePutativeMatches(int force) {
  if (!ImagesReady() || putativeCount <= 0 || !PutativeInMemory()) return;
  if (force || !GetFeatureSettings().asynchronousWrite) {
    const PairImageAccess& images = PairImages();
    WritePutativeToBoth(images.basePath(image1), images.basePath(image2), FeatureCount(1),
                        FeatureCount(2), putativeCount, putative);
  } else {
    RecordSaver::Enqueue(this, 0);
  }
}

void ImagePair::SaveVerifiedMatches(MatchFile* file, int force) {
  // A caller's open file forces a direct write, because the queue call has no way to pass it on.
  if (force || !GetFeatureSettings().asynchronousWrite || file) {
    const PairImageAccess& images = PairImages();
    if (!ImagesReady()) return;
    if (!SaveVerifiedRecord(file, images.basePath(image1), images.basePath(image2), putativeCount,
                            *this, inliers)) {
      MatchFileLog("ERROR: verified matches not saved for [%s]\r\n", images.basePath(image1).c_str());
    }
  } else {
    RecordSaver::Enqueue(this, 1);
  }
}

void ImagePair::ResetVerification() {
  ClearGeometry();
  inliers.Release();
  // Saving the cleared state replaces the stored verification too, while putativeCount is kept.
  SaveVerifiedMatches(nullptr, 0);
}

// ---------------------------------------------------------------------------

namespace {

// "[%d] [average scaling %.3f] [cov %.3f]" over the listed matches.
void PrintScaling(const IntMatrix& matches, int n, const FloatMatrix* loc1,
                  const FloatMatrix* loc2) {
  if (!loc1 || !loc2 || loc1->width < 4 || loc2->width < 4 || n <= 0) return;
  double sum = 0, sum2 = 0;
  int used = 0;
  for (int k = 0; k < n; ++k) {
    const int a = matches[0][k], b = matches[1][k];
    if (a < 0 || a >= loc1->height || b < 0 || b >= loc2->height) continue;
    // Averaging logarithms gives a geometric mean, so enlarging and shrinking cancel: ratios 2 and
    // 0.5 give a mean of 1.000 and a deviation factor of 2.000, where a plain average would give
    // 1.25.
    const float l = std::log(loc1->rows[a][3] / loc2->rows[b][3]);
    sum += l;
    sum2 += static_cast<double>(l) * l;
    ++used;
  }
  if (used == 0) return;
  const double mean = sum / used;
  // Rounding can make the variance slightly negative for equal ratios, and the square root would
  // then be NaN.
  const double deviation = std::sqrt(std::max(sum2 / used - mean * mean, 0.0));
  MatchFileLog("[%d] [average scaling %.3f] [cov %.3f]\r\n", n, std::exp(mean),
               std::exp(deviation));
}

}  // namespace

void ImagePair::PrintInfo() {
  const int inMemory = putative.height == 2 ? putative.width : 0;
  // Reloads the putative matches when memory holds fewer than the count says, or when there are
  // inliers but no count.
  if (inMemory < putativeCount || (putativeCount == 0 && geometry.fInliers > 0)) LoadPutativeMatches();
  const FloatMatrix* loc1 = PairImages().locations(image1);
  const FloatMatrix* loc2 = PairImages().locations(image2);
  MatchFileLog("\r\n# features : %d and %d\r\n", FeatureCount(1), FeatureCount(2));
  if (putativeCount > 0 && PutativeInMemory()) PrintScaling(putative, putativeCount, loc1, loc2);
  const int m = std::min<int>(geometry.fInliers, inliers.height == 2 ? inliers.width : 0);
  if (m > 0) {
    long long sum[2] = {0, 0};
    // Starting from the first inlier needs m > 0, which the enclosing test ensures.
    int low[2] = {inliers[0][0], inliers[1][0]}, high[2] = {low[0], low[1]};
    for (int k = 0; k < m; ++k) {
      for (int r = 0; r < 2; ++r) {
        sum[r] += inliers[r][k];
        low[r] = std::min(low[r], inliers[r][k]);
        high[r] = std::max(high[r], inliers[r][k]);
      }
    }
    MatchFileLog("\r\n[index] [%d: %d-%d] [%d: %d-%d]\r\n", static_cast<int>(sum[0] / m), low[0],
                 high[0], static_cast<int>(sum[1] / m), low[1], high[1]);
    PrintScaling(inliers, m, loc1, loc2);
  }
  if (geometry.hInliers > 0) {
    MatchFileLog("Homography NH = %d - %d\r\n", geometry.hInliers, geometry.nh);
  }
  if (geometry.poseInliers > 0) {
    const float* R = geometry.R;
    const float* t = geometry.t;
    MatchFileLog("F1 = %f, F2 = %f\r\n", geometry.focal1, geometry.focal2);
    // The centre of the second camera in the first one's frame, -R^T t, hence the column-wise
    // indices 0, 3, 6. The third row of R, logged next, is the second camera's view axis in that
    // frame.
    MatchFileLog("C2 = [%.3f, %.3f, %.3f]\r\n", -(R[0] * t[0] + R[3] * t[1] + R[6] * t[2]),
                 -(R[1] * t[0] + R[4] * t[1] + R[7] * t[2]),
                 -(R[2] * t[0] + R[5] * t[1] + R[8] * t[2]));
    MatchFileLog("Rz = [%.3f, %.3f, %.3f]\r\n", R[6], R[7], R[8]);
    const int wide = CountWideAnglePoints();
    MatchFileLog("NS = %d, AA = %.3f\r\n", wide, geometry.triangulationAngle);
    double forward, ratio;
    AnalyzeEssential(&forward, &ratio);
    MatchFileLog("SV = %.3f, Forward = %.3f, Z = %.3f\r\n", ratio, forward, R[8]);
  }
}
