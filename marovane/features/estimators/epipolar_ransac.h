// Geometric verification of a pair: RANSAC mixing five-point essential and
// seven-point fundamental samples over focal-normalised points, the
// eight-point refit, the Sampson count and the relative pose with its
// cheirality and reprojection tests. Re-entrant: matching workers verify
// different pairs at once; only the process-wide thresholds are shared.
#pragma once

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

// Points: n rows of (x, y) doubles, contiguous. Returns the inlier count (0
// when no model with more than 8 inliers was found); inliers (room for n)
// receives their indices in increasing order.
int ransac_fundamental_essential(const double* points1, const double* points2, int n,
                                 double threshold, double* model, int* inliers);
// Five-point samples only, every one of the given draws (no early stop):
// for the one pair whose pose starts a model, where an early stop on a wrong
// essential matrix of an almost planar scene must not decide. Returns the
// best model's inlier count (0 below 9) with their indices in inliers.
int RansacEssentialThorough(const double* points1, const double* points2, int n, double threshold,
                            int draws, double* model, int* inliers);
// Seven correspondences; solutions has room for 3 x 9. Returns 0 to 3.
int SolveSevenPoint(const double* points1, const double* points2, double* solutions);
// Normalised eight-point fit over the selected pairs (flags null = all).
// Returns the number used, 0 when the null-space solve is rejected.
int EstimateFundamentalEightPoint(const double* points1, const double* points2,
                                  const unsigned char* flags, int n, double* F);
int CountSampsonInliers(int n, const double* points1, const double* points2, const double* F,
                        double threshold);
// Points normalised (n rows of 2, contiguous); E is changed. Returns 1 with
// R, t, the two-view points and the mean squared error set, else 0.
int RecoverRelativePose(const double* points1, const double* points2, int n, double* E,
                        double f1, double f2, float* R, float* t, DoubleMatrix& points3d,
                        float* error);
void NegateIfNegativeDeterminant(double* m);
void NegateLastRowIfNegativeDeterminant(double* m);
// One five-point solve and one homography DLT, so first-call costs are paid
// when a workspace is made.
void WarmUpSolvers();

}  // namespace marovane
