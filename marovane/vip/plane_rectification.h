// Plane rectification: the fronto-parallel view of a plane of a
// depth-carrying image (Image3D::RectifyPlane, RenderPlaneImage) and the
// homography between two planes' coordinates seen from a camera centre.
#pragma once

#include "marovane/vip/image_3d.h"

namespace marovane {

// H (row-major) maps coordinates (a, b, 1) on plane A to k (a', b', 1) on
// plane B along rays from the centre C: H = M_B^-1 M_A, M = [u v origin-C].
// Returns 1, or 0 (H untouched) when the centre lies on plane B.
int PlaneToPlaneHomography(const Plane3D& A, const Plane3D& B, const double* C, double* H);

}  // namespace marovane
