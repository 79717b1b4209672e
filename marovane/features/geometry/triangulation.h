// Linear triangulation (two views, N views, optional radial correction of
// the measurements), the inverse of the one-coefficient radial model, and
// the two-view point measures of verification. Re-entrant; any thread.
#pragma once

#include "marovane/features/geometry/matrix2d.h"

namespace marovane {

// P1, P2: 3x4 row-major. distortion1/2: (k1, k2) or null (both needed for a
// correction). Returns 1 with X set, or 0 with X = 0 for a point at infinity.
int TriangulateTwoViewPoint(const double* x1, const double* x2, const double* P1,
                            const double* P2, double* X, float f1, float f2,
                            const double* distortion1, const double* distortion2, int mode);
// n views: P n x 12, f n, x n x 2, distortion n x 2.
int TriangulateMultiViewPoint(int n, const double* P, const double* f, const double* x,
                              const double* distortion, double* X, int mode);
// r with r (1 + k r^2) = rd; the root nearest rd when there are several.
double InvertRadialDistortion(double rd, double k);

// Row i of out = triangulation of row i of both point lists with
// P1 = [I | 0], P2 = [R | t]; returns the rows that succeeded.
int TriangulateWithPose(const DoubleMatrix& points1, const DoubleMatrix& points2, int n,
                        const double* R, const double* t, DoubleMatrix& out);
int TriangulateWithPoseF(const DoubleMatrix& points1, const DoubleMatrix& points2, int n,
                         const float* R, const float* t, DoubleMatrix& out);

// Mean squared reprojection error in pixels squared of n two-view points
// against their normalised measurements, for the pose (R, t).
float MeanReprojectionError(const DoubleMatrix& points1, const DoubleMatrix& points2,
                            const DoubleMatrix& points3d, int n, const double* R,
                            const double* t, double f1, double f2);

}  // namespace marovane
