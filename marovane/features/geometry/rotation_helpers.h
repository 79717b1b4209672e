// Small geometric helpers of the pair geometry, pose estimation, the camera
// model and the dense export: reprojection errors under a 3x4 matrix,
// camera inlier counts, Rodrigues conversions and clipping an image line to
// the image rectangle. Stateless; any thread may call.
#pragma once

namespace marovane {

// p: 3x4 row-major projection (a ModelCamera can be passed, P is its first
// member). Returns (u - x)^2 + (v - y)^2 for the projection (u, v) of the
// 3-D point (X, Y, Z) and the image point (x, y).
double ProjectionErrorSquared(const double* p, const double* point2d, const double* point3d);

// Counts the correspondences whose squared error is strictly below threshold
// (squared pixels); *mean (when not null) receives the mean error of those,
// NaN when there is none.
int CountCameraInliers(const double* points2d, const double* points3d, int count, const double* p,
                       double threshold, double* mean);

// w: axis times angle in radians; r: 3x3 row-major rotation.
void AxisAngleToRotation(const double* w, double* r);
void RotationToAxisAngle(const double* r, double* w);

// line (a, b, c): a x + b y + c = 0; the rectangle [0, width] x [0, height].
// Writes the border intersections found strictly inside the edges to
// points (x0, y0, x1, y1); true when exactly two were found.
bool ClipLineToRect(const float* line, float width, float height, float* points);

// The row-major 3x3 rotation of the quaternion (w, x, y, z), normalised first;
// a zero quaternion gives the identity.
void QuaternionToRotation(double w, double x, double y, double z, double R[9]);
// Unit quaternion (w, x, y, z) of a row-major rotation.
void RotationToQuaternion(const double* R, double* q);

}  // namespace marovane
