// The detector against a plain rendering of its algorithm: every Gaussian,
// difference and gradient image stored whole, the done map as an image,
// recursion for the moves, the full descriptor loop and a list that grows
// at its head. Where the algorithm leaves a precision open, the detector's
// choice is taken; the rest is written out anew. Both must give the same
// floats in the same order, at any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tarnwick/detector.h"
#include "tarnwick/test_images.h"

namespace tarnwick {
namespace {

namespace ti = testing_images;

// Position and scale are in pixels of the input image: octave values are multiplied by the
// octave's pixel size before they are stored here.
struct PlainKey {
  float row, column, scale, orientation;
  uint8_t descriptor[kDescriptorLength];
};

// Counts the rare paths a scene takes, so that the test can show they were reached. A move is one
// step of Refine to a neighbouring pixel, taken is a refined point dropped because its pixel was
// already used, and an extra orientation is each peak after a location's first.
struct PlainStats {
  int moves = 0, taken = 0, extra_orientations = 0;
};

Image Zeros(int rows, int cols) { return ti::Constant(rows, cols, 0.0f); }

// Convolves line[0, n) padded with copies of its ends, in place.
void BlurLine(float* first, int n, ptrdiff_t stride, const std::vector<float>& kernel) {
  // The kernel length must be odd, so that h entries lie on each side of the centre. With n = 5
  // and h = 2, buffer entries 0 and 1 repeat the first value, 2 to 6 hold the line, and 7 and 8
  // repeat the last.
  const int length = static_cast<int>(kernel.size());
  const int h = length / 2;
  std::vector<float> buffer(n + 2 * h);
  for (int i = 0; i < n + 2 * h; ++i) {
    const int at = i < h ? 0 : i - h >= n ? n - 1 : i - h;
    buffer[i] = first[at * stride];
  }
  // Writing the result into the buffer is sound because sum i reads entries i and up, and later
  // sums start at i + 1. The order of the additions is part of the expected result, since floats
  // are compared bit by bit.
  for (int i = 0; i < n; ++i) {
    float sum = 0.0f;
    for (int k = 0; k < length; ++k) sum += kernel[k] * buffer[i + k];
    buffer[i] = sum;
  }
  for (int i = 0; i < n; ++i) first[i * stride] = buffer[i];
}

void BlurInPlace(Image* image, float sigma) {
  int length = static_cast<int>(8.0f * sigma + 1.0f);
  if (length < 3) length = 3;
  if (length % 2 == 0) ++length;
  std::vector<float> kernel(length);
  float sum = 0.0f;
  for (int k = 0; k < length; ++k) {
    const float x = static_cast<float>(k - length / 2);
    kernel[k] = static_cast<float>(std::exp(static_cast<double>(-(x * x) / (2.0f * sigma * sigma))));
    sum += kernel[k];
  }
  // Dividing by the sum makes the weights add up to one, up to rounding, so flat areas keep their
  // brightness although the tails are cut off.
  for (float& v : kernel) v /= sum;
  for (int r = 0; r < image->rows; ++r) BlurLine(image->Row(r), image->cols, 1, kernel);
  for (int c = 0; c < image->cols; ++c) BlurLine(image->Row(0) + c, image->rows, image->cols, kernel);
}

// Runs the whole algorithm depth first: each extremum found by the scan is refined, oriented and
// described before the scan goes on. The order of keys therefore follows directly from the scan
// order. Detect does not clear keys or stats, so each scene needs a fresh object.
class PlainDetector {
 public:
  std::vector<PlainKey> keys;  // head first
  PlainStats stats;

  void Detect(const Image& in) {
    // A side of one pixel would double to 2 * 1 - 2 = 0, leaving nothing to scan.
    if (in.rows < 2 || in.cols < 2) return;
    // Doubles by averaging neighbours. The last input row and column serve only as neighbours,
    // hence the 2n - 2: a 96x128 input becomes 190x254.
    Image base = Zeros(2 * in.rows - 2, 2 * in.cols - 2);
    for (int r = 0; r + 1 < in.rows; ++r) {
      for (int c = 0; c + 1 < in.cols; ++c) {
        base.At(2 * r, 2 * c) = in.At(r, c);
        base.At(2 * r + 1, 2 * c) = (in.At(r, c) + in.At(r + 1, c)) * 0.5f;
        base.At(2 * r, 2 * c + 1) = (in.At(r, c) + in.At(r, c + 1)) * 0.5f;
        base.At(2 * r + 1, 2 * c + 1) = (in.At(r, c) + in.At(r, c + 1) + in.At(r + 1, c) + in.At(r + 1, c + 1)) * 0.25f;
      }
    }
    // Doubling turns the assumed input blur of 0.5 into 1.0 pixel. Variances add, so reaching 1.6
    // takes sqrt(1.6 * 1.6 - 1), about 1.249.
    BlurInPlace(&base, static_cast<float>(std::sqrt(static_cast<double>(kSigma0) * kSigma0 - 1.0)));
    float p = 0.5f;
    while (base.rows > 12 && base.cols > 12) {
      // The returned Gaussian has twice the blur of the octave's base, which is again 1.6 after
      // halving, so the next octave needs no blur of its own. Rows of 190 go to 95, 47 and 23, and
      // the loop ends at 11.
      Image next = BuildOctave(std::move(base), p);
      base = Zeros(next.rows / 2, next.cols / 2);
      for (int r = 0; r < base.rows; ++r) {
        for (int c = 0; c < base.cols; ++c) base.At(r, c) = next.At(2 * r, 2 * c);
      }
      p = 2 * p;
    }
  }

 private:
  static constexpr float kSigma0 = 1.6f;
  const float T = 0.04f / 3;
  // Working images of the current octave. mag_ and ori_ hold the gradients of one level at a time,
  // and done_ marks the pixels that have already given a keypoint at any level of the octave.
  Image g_[6], d_[5], done_, mag_, ori_;
  float p_ = 0;

  Image BuildOctave(Image image, float p) {
    p_ = p;
    const float k = static_cast<float>(std::pow(2.0, 1.0 / 3));
    // Going from blur sigma to k * sigma takes an added blur of sigma * sqrt(k * k - 1), because
    // each Gaussian is made from the previous one and not from the base.
    const float f = std::sqrt(k * k - 1.0f);
    float sigma = kSigma0;
    g_[0] = std::move(image);
    for (int i = 1; i < 6; ++i) {
      g_[i] = CloneImage(g_[i - 1]);
      BlurInPlace(&g_[i], sigma * f);
      sigma = sigma * k;
    }
    for (int i = 0; i < 5; ++i) {
      d_[i] = CloneImage(g_[i]);
      for (size_t j = 0; j < d_[i].Size(); ++j) d_[i].pixels[j] -= g_[i + 1].pixels[j];
    }
    ScanExtrema();
    return std::move(g_[3]);
  }

  // Visits levels, then rows, then columns, and this order decides which of two candidates gets a
  // pixel first. done_ is cleared once per octave, not per level, so a pixel used at level 1 stays
  // closed at levels 2 and 3.
  void ScanExtrema() {
    const int R = d_[0].rows, C = d_[0].cols;
    done_ = Zeros(R, C);
    for (int s = 1; s <= 3; ++s) {
      // Must come before the scan of the level, because Refine goes straight on to orientations
      // and descriptors, which read mag_ and ori_.
      Gradients(g_[s]);
      for (int r = 5; r <= R - 6; ++r) {
        for (int c = 5; c <= C - 6; ++c) {
          const float v = d_[s].At(r, c);
          // The contrast limit is loosened to 0.8 * T, about 0.0107, because interpolation can
          // still raise the value; Refine applies the full T. Cheap tests stand first, so few
          // pixels reach the later ones.
          if (std::fabs(v) > 0.8 * T && IsLocalExtremum(v, d_[s], r, c) && IsLocalExtremum(v, d_[s - 1], r, c) &&
              IsLocalExtremum(v, d_[s + 1], r, c) && PassesEdgeTest(d_[s], r, c)) {
            Refine(s, r, c, 5);
          }
        }
      }
    }
  }

  // The sign of v decides between maximum and minimum. Neighbours equal to v are accepted, so
  // adjacent pixels of a plateau can all pass, and the comparison of v with itself does no harm.
  static bool IsLocalExtremum(float v, const Image& d, int r, int c) {
    for (int i = r - 1; i <= r + 1; ++i) {
      for (int j = c - 1; j <= c + 1; ++j) {
        if (v > 0 ? !(d.At(i, j) <= v) : !(d.At(i, j) >= v)) return false;
      }
    }
    return true;
  }

  // Rejects points whose principal curvatures differ by a factor of 10 or more, using trace
  // squared over determinant < 11 * 11 / 10. Curvatures -1 and -1 give 40 < 121 and pass; -10 and
  // -1 give 1210 < 1210 and fail. A determinant of zero or less fails too, as the left side is
  // never negative.
  static bool PassesEdgeTest(const Image& d, int r, int c) {
    const float hrr = d.At(r - 1, c) - 2.0f * d.At(r, c) + d.At(r + 1, c);
    const float hcc = d.At(r, c - 1) - 2.0f * d.At(r, c) + d.At(r, c + 1);
    const float hrc =
        ((d.At(r + 1, c + 1) - d.At(r + 1, c - 1)) - (d.At(r - 1, c + 1) - d.At(r - 1, c - 1))) * 0.25f;
    return 10.0f * (hrr + hcc) * (hrr + hcc) < 121.0f * (hrr * hcc - hrc * hrc);
  }

  // Moves to the neighbouring pixel while the fitted offset points there, at most five times, then
  // tests and records the point. The level s stays fixed even when the scale offset is large. A
  // singular fit drops the candidate.
  void Refine(int s, int r, int c, int moves_left) {
    const int R = d_[0].rows, C = d_[0].cols;
    float o[3], value;
    if (!FitOffset(o, s, r, c, &value)) return;
    // Steps only beyond 0.6, not 0.5, so a point about midway between two pixels is less likely to
    // bounce. The bounds keep x within 3 and n - 3, so the fit finds all its neighbours inside the
    // image.
    auto step = [](float offset, int x, int n) {
      return offset > 0.6 && x < n - 3 ? x + 1 : offset < -0.6 && x > 3 ? x - 1 : x;
    };
    const int r2 = step(o[1], r, R), c2 = step(o[2], c, C);
    if (moves_left > 0 && (r2 != r || c2 != c)) {
      ++stats.moves;
      return Refine(s, r2, c2, moves_left - 1);
    }
    if (std::fabs(o[0]) > 1.5 || std::fabs(o[1]) > 1.5 || std::fabs(o[2]) > 1.5 || std::fabs(value) < T) return;
    // The pixel tested is the one where the moves ended, not where the scan started, so two
    // extrema can meet here. It is marked only after the offset and contrast tests, so a rejected
    // candidate does not block a later one.
    if (done_.At(r, c) > 0) {
      ++stats.taken;
      return;
    }
    done_.At(r, c) = 1.0f;
    const float scale = static_cast<float>(kSigma0 * std::pow(2.0, (s + o[0]) / 3.0));
    AssignOrientations(scale, static_cast<float>(r) + o[1], static_cast<float>(c) + o[2]);
  }

  // Fits a quadratic to the 3x3x3 neighbourhood and solves H * o = -g for its stationary point, in
  // the order scale, row, column. Returns false without setting value if a pivot is exactly zero.
  bool FitOffset(float o[3], int s, int r, int c, float* value) {
    const Image &a = d_[s + 1], &d = d_[s], &b = d_[s - 1];
    const float g[3] = {(a.At(r, c) - b.At(r, c)) / 2, (d.At(r + 1, c) - d.At(r - 1, c)) / 2,
                        (d.At(r, c + 1) - d.At(r, c - 1)) / 2};
    float h[3][3];
    h[0][0] = b.At(r, c) - 2 * d.At(r, c) + a.At(r, c);
    h[1][1] = d.At(r - 1, c) - 2 * d.At(r, c) + d.At(r + 1, c);
    h[2][2] = d.At(r, c - 1) - 2 * d.At(r, c) + d.At(r, c + 1);
    h[0][1] = h[1][0] = ((a.At(r + 1, c) - a.At(r - 1, c)) - (b.At(r + 1, c) - b.At(r - 1, c))) / 4;
    h[0][2] = h[2][0] = ((a.At(r, c + 1) - a.At(r, c - 1)) - (b.At(r, c + 1) - b.At(r, c - 1))) / 4;
    h[1][2] = h[2][1] =
        ((d.At(r + 1, c + 1) - d.At(r + 1, c - 1)) - (d.At(r - 1, c + 1) - d.At(r - 1, c - 1))) / 4;
    // o starts as the right-hand side and is turned into the solution in place. g is left
    // untouched, as the interpolated value below needs it.
    for (int i = 0; i < 3; ++i) o[i] = -g[i];
    // Elimination with partial pivoting, then back-substitution.
    for (int col = 0; col < 3; ++col) {
      int best = col;
      for (int row = col + 1; row < 3; ++row) {
        if (std::fabs(h[row][col]) > std::fabs(h[best][col])) best = row;
      }
      if (h[best][col] == 0) return false;
      for (int k = 0; k < 3; ++k) std::swap(h[col][k], h[best][k]);
      std::swap(o[col], o[best]);
      for (int row = col + 1; row < 3; ++row) {
        const float f = h[row][col] / h[col][col];
        for (int k = col; k < 3; ++k) h[row][k] -= f * h[col][k];
        o[row] -= f * o[col];
      }
    }
    for (int row = 2; row >= 0; --row) {
      for (int k = row + 1; k < 3; ++k) o[row] -= h[row][k] * o[k];
      o[row] /= h[row][row];
    }
    *value = d.At(r, c) + 0.5f * (o[0] * g[0] + o[1] * g[1] + o[2] * g[2]);
    return true;
  }

  // Differences span two pixels and are not halved; at the borders the one-pixel difference is
  // doubled to match. A ramp of 1 per column gives dx = 2 everywhere. dy is the row above minus
  // the row below, so angles count with the vertical axis pointing up.
  void Gradients(const Image& im) {
    const int R = im.rows, C = im.cols;
    mag_ = Zeros(R, C);
    ori_ = Zeros(R, C);
    for (int r = 0; r < R; ++r) {
      for (int c = 0; c < C; ++c) {
        const float dx = c == 0 ? 2 * (im.At(r, 1) - im.At(r, 0))
                         : c == C - 1 ? 2 * (im.At(r, c) - im.At(r, c - 1))
                                      : im.At(r, c + 1) - im.At(r, c - 1);
        const float dy = r == 0 ? 2 * (im.At(0, c) - im.At(1, c))
                         : r == R - 1 ? 2 * (im.At(r - 1, c) - im.At(r, c))
                                      : im.At(r - 1, c) - im.At(r + 1, c);
        mag_.At(r, c) = std::sqrt(dx * dx + dy * dy);
        ori_.At(r, c) = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
      }
    }
  }

  static void SmoothCircular(float* hist, int n) {
    // prev keeps the left neighbour's value from before this pass, since the bin itself has been
    // overwritten. The last bin reads hist[0] after its update, so the result depends on the
    // direction of the pass.
    float prev = hist[n - 1];
    for (int i = 0; i < n; ++i) {
      const float old = hist[i];
      hist[i] = (prev + hist[i] + (i < n - 1 ? hist[i + 1] : hist[0])) * 0.33333334f;
      prev = old;
    }
  }

  // Builds a histogram of gradient directions around the point and adds one key per strong peak.
  // All arguments are in pixels of the current octave, and mag_ and ori_ must belong to the
  // point's level. Scale 2 gives sigma 3 and radius 9.
  void AssignOrientations(float scale, float row, float col) {
    const int R = mag_.rows, C = mag_.cols;
    const float sigma = 1.5f * scale;
    const int radius = static_cast<int>(3 * sigma);
    const int r0 = static_cast<int>(row + 0.5), c0 = static_cast<int>(col + 0.5);
    float hist[36] = {};
    for (int i = r0 - radius; i <= r0 + radius; ++i) {
      for (int j = c0 - radius; j <= c0 + radius; ++j) {
        if (!(i >= 0 && i < R - 2 && j >= 0 && j < C - 2)) continue;
        const float m = mag_.At(i, j);
        const float d2 = (i - row) * (i - row) + (j - col) * (j - col);
        if (m > 0 && d2 < radius * radius + 0.5) {
          const float w = static_cast<float>(std::exp(static_cast<double>(-d2 / (2 * sigma * sigma))));
          // The factor is 36 bins per full turn. The added constant is slightly more than pi,
          // which keeps -pi in bin 0; an angle of +pi gives about 36.006, and the min brings it
          // back to bin 35.
          const int bin = std::min(35, static_cast<int>((ori_.At(i, j) + 3.1425927) * 5.729577866666166));
          hist[bin] += w * m;
        }
      }
    }
    for (int n = 0; n < 6; ++n) SmoothCircular(hist, 36);
    float max = 0;
    for (float v : hist) max = std::max(max, v);
    int peaks = 0;
    for (int i = 0; i < 36; ++i) {
      const float prev = hist[(i + 35) % 36], next = hist[(i + 1) % 36];
      if (hist[i] > prev && hist[i] > next && hist[i] >= 0.8 * max) {
        // Vertex of the parabola through three bins. For 6, 10, 8 it is 0.5 * -2 / -6, about 0.17
        // of a bin towards the larger neighbour. The strict comparisons above keep the denominator
        // from being zero.
        const float offset = 0.5f * (prev - next) / (prev - 2 * hist[i] + next);
        PlainKey key;
        key.row = p_ * row;
        key.column = p_ * col;
        key.scale = p_ * scale;
        key.orientation = static_cast<float>((i + 0.5 + offset) * 0.17453292777777776 - 3.1415927);
        // The orientation must be set first, because the descriptor window is turned by it. The
        // scale passed is the octave's own, not key.scale.
        BuildDescriptor(&key, scale, row, col);
        // Inserting at the head puts the newest key first, the order DetectKeypoints reaches by
        // reversing its list at the end.
        keys.insert(keys.begin(), key);
        if (++peaks > 1) ++stats.extra_orientations;
      }
    }
  }

  void BuildDescriptor(PlainKey* key, float scale, float row, float col) {
    float index[4][4][8] = {};
    const int r0 = static_cast<int>(row + 0.5), c0 = static_cast<int>(col + 0.5);
    const float sine = static_cast<float>(std::sin(static_cast<double>(key->orientation)));
    const float cosine = static_cast<float>(std::cos(static_cast<double>(key->orientation)));
    const float spacing = 3 * scale;
    // A sample counts while u and v lie within 2.5 cells of the centre, so a turned window reaches
    // to its corner, about 2.5 * sqrt(2) cells. Scale 2 gives a spacing of 6 and a radius of 21.
    const int radius = static_cast<int>(spacing * 3.535 + 0.5);
    for (int i = -radius; i <= radius; ++i) {
      for (int j = -radius; j <= radius; ++j) {
        const float u = (cosine * i + sine * j - (row - r0)) / spacing;
        const float v = (cosine * j - sine * i - (col - c0)) / spacing;
        const float ru = u + 1.5f, cu = v + 1.5f;
        if (ru > -1 && ru < 4 && cu > -1 && cu < 4) AddSample(index, *key, r0 + i, c0 + j, u, v, ru, cu);
      }
    }
    float vec[kDescriptorLength];
    std::memcpy(vec, index, sizeof vec);
    NormalizeUnit(vec);
    // Clipping limits the influence of single large gradients. The second normalisation runs only
    // if something was clipped, because even a repeated scaling by nearly one could change low
    // bits.
    bool clipped = false;
    for (float& x : vec) {
      if (x > 0.2) {
        x = 0.2f;
        clipped = true;
      }
    }
    if (clipped) NormalizeUnit(vec);
    // Truncates rather than rounds; a value of 0.5 would give 256 and is held at 255.
    for (int i = 0; i < kDescriptorLength; ++i) key->descriptor[i] = static_cast<uint8_t>(std::min(255, static_cast<int>(vec[i] * 512)));
  }

  // Spreads one gradient over up to eight bins: two cell rows, two cell columns and two
  // directions, weighted by closeness. Samples outside the image add nothing.
  void AddSample(float index[4][4][8], const PlainKey& key, int r, int c, float u, float v, float ru, float cu) {
    if (r < 0 || r >= mag_.rows || c < 0 || c >= mag_.cols) return;
    const float weight = static_cast<float>(std::exp(-(u * u + v * v) * 0.125) * mag_.At(r, c));
    float angle = ori_.At(r, c) - key.orientation;
    while (angle > 6.2831854) angle -= 6.2831855f;
    while (angle < 0) angle += 6.2831855f;
    const float o = static_cast<float>(angle * 8 * 0.15915494074072684);
    const float x[3] = {ru, cu, o};
    int whole[3];
    float frac[3];
    for (int n = 0; n < 3; ++n) {
      // Rounds down for negative values as well: -0.3 becomes -1 with fraction 0.7. Cell -1 is
      // then skipped and cell 0 receives 0.7 of the weight.
      whole[n] = static_cast<int>(x[n] >= 0 ? x[n] : x[n] - 1);
      frac[n] = x[n] - whole[n];
    }
    for (int dr = 0; dr < 2; ++dr) {
      const int rc = whole[0] + dr;
      if (rc < 0 || rc > 3) continue;
      const float wr = weight * (dr == 1 ? frac[0] : 1 - frac[0]);
      for (int dc = 0; dc < 2; ++dc) {
        const int cc = whole[1] + dc;
        if (cc < 0 || cc > 3) continue;
        const float wc = wr * (dc == 1 ? frac[1] : 1 - frac[1]);
        // Directions wrap round from bin 7 to bin 0, whereas cells beyond the 4x4 grid are
        // dropped.
        index[rc][cc][whole[2] >= 8 ? 0 : whole[2]] += wc * (1 - frac[2]);
        index[rc][cc][whole[2] + 1 >= 8 ? 0 : whole[2] + 1] += wc * frac[2];
      }
    }
  }

  static void NormalizeUnit(float* vec) {
    double sum = 0;
    for (int i = 0; i < kDescriptorLength; ++i) sum += static_cast<double>(vec[i]) * vec[i];
    // An all-zero vector stays as it is, avoiding a division by zero.
    if (sum == 0) return;
    const float factor = static_cast<float>(1 / std::sqrt(sum));
    for (int i = 0; i < kDescriptorLength; ++i) vec[i] *= factor;
  }
};

// Compares bit patterns, so 0.0 and -0.0 count as different.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs the plain detector once per scene and the real one with one and four threads. Sizes are
// compared first, so the loop can index both lists with i.
TEST(DetectKeypoints, GivesTheFloatsOfThePlainAlgorithm) {
  const struct {
    const char* name;
    Image image;
  } scenes[] = {
      {"texture 96x128", ti::Texture(96, 128, 2026, 70)},
      {"texture 150x170", ti::Texture(150, 170, 11, 120)},
      {"fine texture 61x203", ti::Texture(61, 203, 5, 300, 0.8, 1.5)},
      {"texture 233x190", ti::Texture(233, 190, 9, 260, 1.0, 4.0)},
      {"blob", ti::Blob(70, 90, 33.4f, 41.7f, 5.0f)},
      {"texture 96x96, a position taken twice", ti::Texture(96, 96, 37, 211, 1.0, 1.5)},
  };
  PlainStats total;
  for (const auto& scene : scenes) {
    PlainDetector plain;
    plain.Detect(scene.image);
    total.moves += plain.stats.moves;
    total.taken += plain.stats.taken;
    total.extra_orientations += plain.stats.extra_orientations;
    for (int threads : {1, 4}) {
      DetectorOptions options;
      options.threads = threads;
      const std::vector<Keypoint> keys = DetectKeypoints(scene.image, options);
      ASSERT_EQ(keys.size(), plain.keys.size()) << scene.name;
      for (size_t i = 0; i < keys.size(); ++i) {
        const Keypoint& a = keys[i];
        const PlainKey& b = plain.keys[i];
        ASSERT_TRUE(SameFloat(a.row, b.row) && SameFloat(a.column, b.column) && SameFloat(a.scale, b.scale) &&
                    SameFloat(a.orientation, b.orientation))
            << scene.name << " key " << i << ": " << a.row << " " << a.column << " " << a.scale << " "
            << a.orientation << " vs " << b.row << " " << b.column << " " << b.scale << " " << b.orientation;
        ASSERT_EQ(std::memcmp(a.descriptor.data(), b.descriptor, kDescriptorLength), 0) << scene.name << " key " << i;
      }
    }
  }
  // The scenes reach the paths worth comparing.
  EXPECT_GT(total.moves, 0);
  // Without these checks a change to the scenes could leave the done map or the secondary peaks
  // uncompared while the test still passed.
  EXPECT_GT(total.taken, 0);
  EXPECT_GT(total.extra_orientations, 0);
}

}  // namespace
}  // namespace tarnwick
