// Plane detection on depth grids: a sequential RANSAC over about 100 x 100
// samples of each image's grid; every plane is refined by PCA, given an
// in-plane frame and an extent clipped to where its points are dense, and
// its support taken out before the next search. Runs on the caller's thread
// and draws from its random generator (Image3D::ComputeVIPs seeds it with the
// run's seed first); the planes go to the caller.
#pragma once

#include <vector>

#include "marovane/vip/image_3d.h"

namespace marovane {

// planes is cleared and filled; threshold receives the inlier distance t
// (the depth range over 150). Returns 0.
int DetectPlanes(const std::vector<Image3D*>& images, std::vector<Plane3D>& planes, double* threshold);

// The number of grid samples the search draws from.
int CountPlaneSamples(const std::vector<Image3D*>& images);

// points: (x, y, z) relative to the plane's origin; the first two values of
// every flagged point become its plane coordinates (points past the end of
// flags count as flagged). Orients the plane's normal by the camera rotation
// R (rows: image x, image y down, viewing direction), sets u, v and the
// extent clipped by two 64-bin histograms. False when the extent is empty
// or not finite (no bins can be made).
bool FitPlaneFrame(std::vector<double>& points, Plane3D& plane, const double* R, const std::vector<int>& flags);

// origin = centroid of count points (x, y, z each), u, v, normal = right
// singular vectors of the centred points, largest first. scratch holds the
// centred points.
void FitPlanePca(const double* points, int count, std::vector<double>& scratch, Plane3D& plane);

// The densest segment of values[0..last] whose bins reach minCount, runs
// joined across gaps up to maxGap (and 1.5 times the run's length); lo and
// hi are one bin outside it. Returns its total, 0 (lo, hi untouched) when no
// bin reaches minCount. Ties keep the earlier segment.
int DensestHistogramSegment(const int* values, int last, int minCount, int maxGap, int* lo, int* hi);

}  // namespace marovane
