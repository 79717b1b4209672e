// ImagePair: the matching state of two images (putative and inlier matches,
// fundamental matrix, relative pose, homography, their counts and the
// two-view points). The workspace owns the records; the images are not
// owned. One thread changes a record at a time (the matching pool hands a
// pair to one worker); the record saver only reads the putative matches.
#pragma once

#include <cstdint>
#include <vector>

#include "marovane/features/geometry/matrix2d.h"
#include "marovane/features/pairs/pair_geometry.h"

namespace marovane {

class BasicImage;
class MatchFile;

// The best essential matrix a thorough search finds for a pair: its inlier
// count (-1 without a verified geometry, the matches or the feature
// locations) and, when posed, its relative pose and inliers (feature
// pairs, first and second image interleaved).
struct ThoroughPose {
  int inliers = -1;
  bool posed = false;
  float R[9] = {};
  float t[3] = {};
  std::vector<int32_t> matches;
};

class ImagePair {
 public:
  ImagePair(BasicImage* first, BasicImage* second);
  // Waits until the record saver holds no record of this pair.
  ~ImagePair();
  ImagePair(const ImagePair&) = delete;
  ImagePair& operator=(const ImagePair&) = delete;

  // Bookkeeping.
  int ClearGeometry();
  void ResetGeometry();
  void FreeMatchBuffers();
  bool IsSelfPair() const;
  void SetMatches(int n, const int32_t* pairs, int m, const int32_t* inlierPairs);
  void DropInliersBeyondFeatureCount();

  // The fundamental-matrix inlier count when the reconstruction may use the
  // pair at the minimum e, else 0: a weak pair (e <= F < 3e with fewer than
  // e transfer inliers) also needs e + 5 homography inliers.
  int UsableInliers(int e) const;
  // Verified inliers held in memory: the stored count within the list read;
  // 0 without any.
  int HeldInliers() const;

  // Geometry with the pair's focal lengths, principal points at the centres.
  void FundamentalFromEssential(const double* E, float* F) const;
  void SetEssential(const double* E) { FundamentalFromEssential(E, geometry.F); }
  int GetEssential(double* E) const;
  void AnalyzeEssential(double* forward, double* svRatio) const;
  int GetEpipolarLine(int toImage2, const float* point, double* line) const;
  bool IsViewAxisClose(double minCos) const;
  void GetNormalizedHomography(double* out) const;

  // Two-view points (two_view_points.cpp).
  void GetNormalizedInlierPoints(DoubleMatrix& points1, DoubleMatrix& points2) const;
  void TriangulateInliers(const DoubleMatrix& points1, const DoubleMatrix& points2);
  const DoubleMatrix& GetTriangulatedInliers();
  int RemovePointsBehindCameras();
  float ComputeReprojectionError(const DoubleMatrix& points1, const DoubleMatrix& points2) const;
  void ComputeTriangulationAngle();
  int CountWideAnglePoints();

  // Match files.
  void LoadGeometry(MatchFile& file);
  int LoadPutativeMatches();
  void SavePutativeMatches(bool force);
  void SaveVerifiedMatches(MatchFile* file, bool force);
  void ResetVerification();

  void PrintInfo();

  // Putative matching (putative_matching.cpp).
  void ComputePutativeMatches(bool force, int threadIndex);
  // Verification (geometric_verification.cpp).
  int VerifyGeometry();
  // A thorough essential search over the putative matches
  // (RansacEssentialThorough with the given draws, the verification's focal
  // lengths and threshold) and the pose of its best model; the record is
  // not changed.
  ThoroughPose ThoroughEssentialPose(int draws) const;
  // Takes a thorough search's pose and inliers in place of the recorded
  // ones (in memory only; the caller keeps what it puts back) and
  // triangulates them; false when nothing is left in front of both cameras.
  bool AdoptPose(const ThoroughPose& pose);
  void UseHomographyInliers();
  // Homography counts (homography_inliers.cpp).
  void ComputeHomographyInliers(int inlierFlag);

  // Guided matching (guided_matching.cpp). F in raw pixels, H maps image 1
  // to image 2, th is the transfer tolerance per coordinate.
  // guided_matching: the guided matches replace the putative matrix; the
  // putative count is left as it was. Returns their number.
  int guided_matching(const float* F, const double* H, double th);
  // th 0: an eighth of image 2's larger side. The pair's inliers and
  // geometry become those of the guided matches; the putative matches are
  // put back and the match files stay as they were.
  int GuidedMatchAndVerify(const float* F, const double* H, double th);
  // 0 below 20 inliers; else guided by a similarity fitted to the inliers.
  int RunGuidedMatching();
  // Least-squares similarity of the inlier locations (image 1 to 2) and
  // its largest residual per coordinate; the number of inliers or 0.
  int FitSimilarityToInliers(double* S, double* largestResidual) const;
  void VerifyWithFocalScales(float a, float b);

  // Image fields through the installed image access.
  int FeatureCount(int which) const;
  int ImageIndex(int which) const;
  int ImageWidth(int which) const;
  int ImageHeight(int which) const;
  bool ImagesReady() const;  // both have features and a file title

  PairGeometry geometry;
  int32_t putativeCount = 0;
  int16_t strongPair = 0;
  int16_t modelInliers = 0;
  IntMatrix putative;   // 2 x capacity; row 0 image 1, row 1 image 2
  IntMatrix inliers;    // 2 x F inlier count
  DoubleMatrix points;  // pose count x 3, camera-1 coordinates
  BasicImage* image1;
  BasicImage* image2;
  // Records of this pair the record saver holds; changed and read under the
  // saver's lock.
  int savingRecords = 0;

 private:
  BasicImage* Image(int which) const { return which == 1 ? image1 : image2; }
  // Pair focal lengths with 0 replaced by the images' own.
  void EffectiveFocals(double* f1, double* f2) const;
  // RemovePointsBehindCameras, moving two measurement lists in step.
  int RemoveBehind(DoubleMatrix* measured1, DoubleMatrix* measured2);
  bool PutativeInMemory() const { return putative.height == 2 && putative.width >= putativeCount; }
};

// The tolerance of a similarity-guided match from its largest residual e
// and an eighth of the image size d.
double GuidedMatchTolerance(double e, int d);

// 3x3 helpers of the pair geometry.
void PhotoK(int width, int height, double f, double* K);
void PhotoInverseK(int width, int height, double f, double* Kinv);

}  // namespace marovane
