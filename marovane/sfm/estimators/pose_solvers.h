// Geometric estimators on point correspondences alone: the three-point pose
// with a known focal length, RANSAC around it and around the six-point DLT
// camera, least-squares similarities between 3-D and between 2-D point sets,
// and a RANSAC plane. Free functions over row-major arrays of doubles; no
// state between calls. Re-entrant; sampling uses the calling thread's
// platform::Rand15 generator.
#pragma once

namespace marovane {

// world: 3 points (X, Y, Z); image: 3 centred points (x, y). Writes up to four
// 3x4 cameras diag(f, f, 1) [R | t] (12 values each) to poses; returns how many.
int SolveP3P(const double* worldPoints, const double* imagePoints, double focal, double* poses);

// RANSAC over SolveP3P. camera: 12 values, written only when a sample found
// an inlier; mask (n bytes, 1 inlier) may be null. Thresholds are squared
// pixels. Returns the inlier count, or 0 when it is below 4. Progress goes to
// standard output.
int RansacP3P(const double* imagePoints, const double* worldPoints, int n, double* camera,
              double focal, double threshold, unsigned char* mask, float confidence);

// RANSAC over the six-point DLT camera; the inliers are refitted when there
// are fewer than 300. Returns the inlier count, or 0 when it is below 7.
int RansacDlt6(const double* imagePoints, const double* worldPoints, int n, double* camera,
               double threshold, unsigned char* mask, float focal);

// Least-squares similarity M (4x4, last row 0 0 0 1) with B ~ M A. Both point
// arrays (n x 3) are normalised in place. Returns n, or 0 when n < 3 or a
// set has no spread.
int EstimateSimilarityMatrix3D(double* a, double* b, int n, double* m);

// B ~ scale R A + t. Returns 1, or 0 when the fit failed or its 3x3 part has
// no positive determinant. The arrays are normalised in place.
int EstimateSimilarity3D(double* a, double* b, int n, double* scale, double* r, double* t);

// The same in two dimensions: M is 3x3 with last row 0 0 1.
int EstimateSimilarity2D(double* a, double* b, int n, double* m);

// plane: a, b, c, d with unit normal. excluded: one flag per point, non-zero
// excluded; may be null. Returns the best plane's inlier count (at least 5) or 0.
int RansacPlane(const float* const* points, int n, double* plane, double threshold,
                const int* excluded);

// points: three (X, Y, Z). Returns 1, or 0 when they are collinear.
int PlaneFromThreePoints(double* plane, const double* points);

// Points not excluded whose |a X + b Y + c Z + d| is strictly below threshold.
int CountPlaneInliers(const double* plane, const float* const* points, int n,
                      const int* excluded, double threshold);

// Determinant of the left 3x3 block of a matrix with rows of four values.
double Determinant3x3(const double* m);

}  // namespace marovane
