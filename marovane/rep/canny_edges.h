// Canny edge chains: Gaussian smoothing, central differences, non-maximum
// suppression and hysteresis, where every edge pixel carries the label of its
// chain and a chain takes a new label where the gradient turns by more than
// asin(1/4). Re-entrant; the smoothing and suppression run on a pool of
// threads and give the same result for any thread count.
#pragma once

#include <cstdint>
#include <vector>

namespace marovane {

// Normalised weights, 1 + 2 ceil(2.5 sigma) taps.
std::vector<double> MakeGaussianKernel(float sigma);

// grey: rows x cols bytes, row-major. smoothed (x 90, rounded) and labels
// (0 none, 3 and above a chain) are caller-owned arrays of the same size.
// False with an "ERROR: " line when a buffer could not be had (outputs then
// undefined).
bool CannyEdges(const uint8_t* grey, int rows, int cols, float sigma, float low_ratio, float high_ratio,
                uint16_t* smoothed, int32_t* labels);

}  // namespace marovane
