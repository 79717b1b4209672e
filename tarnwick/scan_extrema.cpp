/*
 * Finds the extrema of one difference-of-Gaussian level and refines them to sub-pixel places.
 * ScanExtrema drives the rest: a magnitude test, comparison with the 3x3 neighbourhoods on the
 * level itself and the levels below and above, the edge test, then RefineKeypoint. That one
 * repeats FitOffset, which builds a 3x3 system for SolveSmallSystem, and steps to a neighbouring
 * pixel while the fit points there. Level s needs both neighbours s - 1 and s + 1 in the stack.
 */
#include "tarnwick/scan_extrema.h"

#include <algorithm>
#include <cmath>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tarnwick {

// The sign of value picks the test: positive must be a maximum, anything else a minimum. Ties
// pass, which also lets the centre pixel be compared with itself on its own level.
bool IsLocalExtremum(float value, const DogLevel& dog, int r, int c) {
  if (dog.lazy_lower) {
    for (int i = r - 1; i <= r + 1; ++i) {
      for (int j = c - 1; j <= c + 1; ++j) {
        const float d = dog.At(i, j);
        if (value > 0.0f ? d > value : d < value) return false;
      }
    }
    return true;
  }
  for (int i = r - 1; i <= r + 1; ++i) {
    const float* a = dog.upper->Row(i);
    const float* b = dog.lower->Row(i);
    for (int j = c - 1; j <= c + 1; ++j) {
      const float d = a[j] - b[j];
      if (value > 0.0f ? d > value : d < value) return false;
    }
  }
  return true;
}

bool PassesEdgeTest(const DogLevel& d, int r, int c, float edge_ratio) {
  const float center = d.At(r, c);
  const float hrr = d.At(r - 1, c) - 2.0f * center + d.At(r + 1, c);
  const float hcc = d.At(r, c - 1) - 2.0f * center + d.At(r, c + 1);
  const float hrc = ((d.At(r + 1, c + 1) - d.At(r + 1, c - 1)) - (d.At(r - 1, c + 1) - d.At(r - 1, c - 1))) * 0.25f;
  const float trace = hrr + hcc;
  const float det = hrr * hcc - hrc * hrc;
  // This is trace^2 / det < (e + 1)^2 / e multiplied out, so no division by a zero det occurs. A
  // saddle or a straight ridge has det <= 0 and fails, because the left side is never negative.
  // For curvatures -0.02 and -0.02 with e = 10, 0.016 < 0.0484 passes.
  return edge_ratio * trace * trace < (edge_ratio + 1.0f) * (edge_ratio + 1.0f) * det;
}

bool SolveSmallSystem(float* x, float h[3][3], int n) {
  for (int i = 0; i < n; ++i) {
    int pivot = i;
    for (int j = i + 1; j < n; ++j) {
      if (std::fabs(h[j][i]) > std::fabs(h[pivot][i])) pivot = j;
    }
    // The pivot is the largest entry left in the column, so zero here means the whole rest of the
    // column is zero.
    if (h[pivot][i] == 0.0f) return false;
    if (pivot != i) {
      for (int k = 0; k < n; ++k) std::swap(h[i][k], h[pivot][k]);
      std::swap(x[i], x[pivot]);
    }
    for (int j = i + 1; j < n; ++j) {
      const float f = h[j][i] / h[i][i];
      for (int k = i; k < n; ++k) h[j][k] -= f * h[i][k];
      x[j] -= f * x[i];
    }
  }
  // Back substitution runs upwards because row i needs the solved x[k] of the rows below it.
  for (int i = n - 1; i >= 0; --i) {
    float sum = x[i];
    for (int k = i + 1; k < n; ++k) sum -= h[i][k] * x[k];
    x[i] = sum / h[i][i];
  }
  return true;
}

bool FitOffset(float offset[3], const DogLevel* dogs, int s, int r, int c, float* value) {
  const DogLevel& below = dogs[s - 1];
  const DogLevel& here = dogs[s];
  const DogLevel& above = dogs[s + 1];
  const float center = here.At(r, c);
  const float g[3] = {(above.At(r, c) - below.At(r, c)) / 2.0f, (here.At(r + 1, c) - here.At(r - 1, c)) / 2.0f,
                      (here.At(r, c + 1) - here.At(r, c - 1)) / 2.0f};
  float h[3][3];
  h[0][0] = below.At(r, c) - 2.0f * center + above.At(r, c);
  h[1][1] = here.At(r - 1, c) - 2.0f * center + here.At(r + 1, c);
  h[2][2] = here.At(r, c - 1) - 2.0f * center + here.At(r, c + 1);
  h[0][1] = h[1][0] =
      ((above.At(r + 1, c) - above.At(r - 1, c)) - (below.At(r + 1, c) - below.At(r - 1, c))) / 4.0f;
  h[0][2] = h[2][0] =
      ((above.At(r, c + 1) - above.At(r, c - 1)) - (below.At(r, c + 1) - below.At(r, c - 1))) / 4.0f;
  h[1][2] = h[2][1] =
      ((here.At(r + 1, c + 1) - here.At(r + 1, c - 1)) - (here.At(r - 1, c + 1) - here.At(r - 1, c - 1))) / 4.0f;
  // The vertex is where the gradient of the fitted quadratic vanishes, H * offset = -g. For 0.1 -
  // 0.01 * (x - 0.4)^2 seen from x = 0, g = 0.008 and h = -0.02 give 0.4, and the value below
  // becomes 0.0984 + 0.5 * 0.4 * 0.008 = 0.1.
  for (int i = 0; i < 3; ++i) offset[i] = -g[i];
  if (!SolveSmallSystem(offset, h, 3)) return false;
  const float dot = offset[0] * g[0] + offset[1] * g[1] + offset[2] * g[2];
  *value = center + 0.5f * dot;
  return true;
}

bool RefineKeypoint(const DogLevel* dogs, int s, int r, int c, const ScanSettings& settings, int moves_left,
                    RefinedLocation* out) {
  const int rows = dogs[s].rows();
  const int cols = dogs[s].cols();
  for (;;) {
    float o[3];
    float value = 0.0f;
    if (!FitOffset(o, dogs, s, r, c, &value)) return false;
    int nr = r, nc = c;
    // Row and column may each step by one pixel per round, while the level stays fixed. The bounds
    // hold r between 3 and rows - 3, so the r - 1 and r + 1 reads of the next fit stay inside the
    // image; columns work alike.
    if (o[1] > 0.6 && r < rows - 3) nr = r + 1;
    else if (o[1] < -0.6 && r > 3) nr = r - 1;
    if (o[2] > 0.6 && c < cols - 3) nc = c + 1;
    else if (o[2] < -0.6 && c > 3) nc = c - 1;
    if (moves_left > 0 && (nr != r || nc != c)) {
      r = nr;
      c = nc;
      --moves_left;
      continue;
    }
    // Offsets above 0.6 can remain when the moves run out or the bounds stop a step; up to 1.5
    // they are still accepted.
    if (std::fabs(o[0]) > 1.5 || std::fabs(o[1]) > 1.5 || std::fabs(o[2]) > 1.5) return false;
    if (std::fabs(value) < settings.peak_threshold) return false;
    out->level = s;
    out->r = r;
    out->c = c;
    out->row = static_cast<float>(r) + o[1];
    out->col = static_cast<float>(c) + o[2];
    out->scale = static_cast<float>(kInitialSigma * std::pow(2.0, (s + o[0]) / 3.0));
    return true;
  }
}

void ScanExtrema(const DogLevel* dogs, int s, int first, int end, const ScanSettings& settings,
                 std::vector<RefinedLocation>* out) {
  const DogLevel& d = dogs[s];
  const int r0 = std::max(first, kScanBorder);
  const int r1 = std::min(end, d.rows() - kScanBorder);
  const int c1 = d.cols() - kScanBorder;
  // The fitted peak can be higher than the pixel, so pixels slightly under the threshold go on to
  // refinement, which applies the full threshold.
  const double pretest = 0.8 * settings.peak_threshold;
  // For a float x, x > pretest exactly when x > below, the largest float
  // not above pretest: the vector pre-filter below passes the same pixels.
  float below = static_cast<float>(pretest);
  if (static_cast<double>(below) > pretest) below = std::nextafter(below, -1.0f);
  for (int r = r0; r < r1; ++r) {
    const float* a = d.upper->Row(r);
    const float* b = d.lower->Row(r);
    auto candidate = [&](int c) {
      const float v = a[c] - b[c];
      if (!(std::fabs(v) > pretest)) return;
      // The own level is tested first, since its lower image is stored; a neighbouring level may
      // have to blur for every pixel it reads.
      if (!IsLocalExtremum(v, d, r, c) || !IsLocalExtremum(v, dogs[s - 1], r, c) ||
          !IsLocalExtremum(v, dogs[s + 1], r, c) || !PassesEdgeTest(d, r, c, settings.edge_ratio)) {
        return;
      }
      RefinedLocation loc;
      if (RefineKeypoint(dogs, s, r, c, settings, kMaxMoves, &loc)) out->push_back(loc);
    };
    int c = kScanBorder;
#ifdef __SSE2__
    const __m128 limit = _mm_set1_ps(below);
    // Masking off the sign bit gives the absolute value of four floats at once.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (; c + 4 <= c1; c += 4) {
      const __m128 v = _mm_sub_ps(_mm_loadu_ps(a + c), _mm_loadu_ps(b + c));
      const int mask = _mm_movemask_ps(_mm_cmpgt_ps(_mm_and_ps(v, magnitude), limit));
      // Bits are visited from low to high, which keeps the column order. A mask of 5 calls
      // candidate for c and c + 2, then stops as no higher bit is left.
      for (int k = 0; mask >> k; ++k) {
        if (mask >> k & 1) candidate(c + k);
      }
    }
#endif
    // Takes the up to three columns left over, or the whole row without SSE2. With 32 columns, 5
    // to 24 go in fours and 25 and 26 come here.
    for (; c < c1; ++c) candidate(c);
  }
}

}  // namespace tarnwick
