// Descriptors of rectangles: 4 x 4 cells, row by row, of 8-bin gradient
// orientation histograms (see quillon_detector.h).
#include <algorithm>
#include <cmath>

#include "standins/quillon/quillon_detector.h"

namespace quillon {
namespace {

// 4 x 4 cells of 8 bins make the 128 floats that the literals below count on; these constants and
// the literals must change together.
constexpr int kCells = 4;
constexpr int kBins = 8;
constexpr double kPi = 3.14159265358979323846;

void DescribeRectangle(const GreyImage& image, const float* rect, bool unnormalised, float* out) {
  std::fill(out, out + 128, 0.0f);
  double x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  // Written as !(w > 0) so that a NaN side is refused too. A refused rectangle keeps the zeros
  // filled in above.
  if (!std::isfinite(x) || !std::isfinite(y) || !(w > 0) || !(h > 0) || !std::isfinite(w) || !std::isfinite(h) ||
      image.width < 3 || image.height < 3) {
    return;
  }
  // Pixels whose centres lie in the rectangle and that have four neighbours.
  auto clamp = [](double v, int low, int high) {
    // Limits the value while it is still a double, since converting one outside the range of int
    // is undefined.
    return static_cast<int>(std::max<double>(low, std::min<double>(high, v)));
  };
  // With x = 2.3 the first column is ceil(1.8) = 2, whose centre 2.5 lies inside. The limits also
  // empty the loops for a rectangle off the image: to the left last_column is 0 and first_column
  // 1, to the right they are width - 2 and width - 1.
  int first_column = clamp(std::ceil(x - 0.5), 1, image.width - 1);
  int last_column = clamp(std::floor(x + w - 0.5), 0, image.width - 2);
  int first_row = clamp(std::ceil(y - 0.5), 1, image.height - 1);
  int last_row = clamp(std::floor(y + h - 0.5), 0, image.height - 2);
  const uint8_t* p = image.pixels.data();
  const int stride = image.width;
  for (int row = first_row; row <= last_row; ++row) {
    // A centre exactly on the far edge would give cell 4: y = 0.5, h = 8, row = 8 yields 8 * 4 / 8
    // = 4, which min brings back to 3.
    int cy = std::min(kCells - 1, std::max(0, static_cast<int>((row + 0.5 - y) * kCells / h)));
    for (int column = first_column; column <= last_column; ++column) {
      int cx = std::min(kCells - 1, std::max(0, static_cast<int>((column + 0.5 - x) * kCells / w)));
      const uint8_t* c = p + static_cast<size_t>(row) * stride + column;
      double dx = (c[1] - c[-1]) / 255.0;
      double dy = (c[stride] - c[-stride]) / 255.0;
      double magnitude = std::sqrt(dx * dx + dy * dy);
      if (magnitude == 0) continue;
      // Counter-clockwise as seen on the screen: image rows grow downwards.
      double angle = std::atan2(-dy, dx);
      // Moves the angle from atan2's range to 0..2 pi, so that bin is not negative.
      if (angle < 0) angle += 2 * kPi;
      double bin = angle / (2 * kPi) * kBins;
      int b0 = static_cast<int>(bin) % kBins;
      double frac = bin - std::floor(bin);
      float* cell = out + (cy * kCells + cx) * kBins;
      // Shares the magnitude linearly between two neighbouring bins. At 350 degrees bin is 7.78,
      // so 22% goes to bin 7 and 78% wraps round to bin 0.
      cell[b0] += static_cast<float>(magnitude * (1 - frac));
      cell[(b0 + 1) % kBins] += static_cast<float>(magnitude * frac);
    }
  }
  if (unnormalised) return;
  double sum = 0;
  for (int i = 0; i < 128; ++i) sum += static_cast<double>(out[i]) * out[i];
  // A rectangle without any gradient stays all zero instead of being divided by zero.
  if (sum <= 0) return;
  float scale = static_cast<float>(1 / std::sqrt(sum));
  for (int i = 0; i < 128; ++i) out[i] *= scale;
}

}  // namespace

// Descriptor i belongs to the rectangle x, y, w, h at rects[4 * i]. Floats left over after the
// last full group of four are ignored.
void DescribeRectangles(const GreyImage& image, const DetectorOptions& options, const std::vector<float>& rects,
                        std::vector<float>* descriptors) {
  size_t count = rects.size() / 4;
  descriptors->assign(count * 128, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    DescribeRectangle(image, &rects[4 * i], options.unnormalised, &(*descriptors)[128 * i]);
  }
}

}  // namespace quillon
