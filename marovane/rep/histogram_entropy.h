// Entropy of a list of measured values: a histogram over integer bins with a
// Gaussian spread of every value over eleven bins, then -sum p ln p. Low
// when the values pile up, high when they scatter; 100.0 is the worst.
#pragma once

#include <vector>

namespace marovane {

constexpr float kWorstEntropy = 100.0f;

// mirrored: absolute values (those above 16 dropped), histogram symmetric
// about zero. The histogram stays in out for drawing.
float SmoothedHistogramEntropy(bool mirrored, const std::vector<float>& values, std::vector<float>& out);
float HistogramEntropy(const std::vector<float>& histogram);
// percent[i]: cumulative percentage up to bin i; first_bin[k]: the first bin
// whose percentage reaches k (k = 0 .. 100).
void CumulativePercentiles(int n, const int* bins, int total, int* percent, int first_bin[101]);

}  // namespace marovane
