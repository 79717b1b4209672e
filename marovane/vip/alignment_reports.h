// The residual statistics and match files of the model aligner: free functions
// that take their inputs whole, so the reports and tests share them.
// Stateless; any thread may call (each logs through LogPrintf).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "marovane/vip/similarity_fit.h"

namespace marovane {

class Image3D;

// Header line of the two image counts, then one line per match: the two
// image indices, the two planes and ten values a VIP; false (with an "ERROR: " line, an older file kept) when the file
// cannot be written.
bool WriteModelMatchFile(const std::string& path, int imagesA, int imagesB,
                         const std::vector<VIPPair>& matches,
                         const std::vector<std::pair<int, int>>& imagePairs);
// For every cell of b with depth, mapped by similarity into a: the smallest
// planar distance to the points of a's four cells around its projection.
void DepthResiduals(const Image3D& a, const Image3D& b, const Similarity3D& similarity,
                    std::vector<double>& distances);
// Logs count, mean and median (index count / 2 of the sorted finite values)
// and returns the median; 0 and no line for none. Drops the non-finite
// values and reorders the list.
double ReportDistanceStats(std::vector<double>& distances);
// The distance in x and y only.
double PlanarDistance(const float* a, const double* b);

}  // namespace marovane
