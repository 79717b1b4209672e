/*
 * Turns keypoints into text in one preallocated string, and into arrows painted on an image. The
 * text side writes through a bare pointer with no checks on the way, so the room reserved per
 * keypoint has to cover the longest possible record. The drawing side rotates and scales each
 * stroke into image pixels, drops it if an end is outside, and only then paints it.
 */
#include "tarnwick/keypoint_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarnwick {

std::string FormatKeypointText(const std::vector<Keypoint>& keys) {
  // " %d" of every byte value, made once, so the values need no printf.
  static const struct Table {
    char text[256][5];
    unsigned char size[256];
    Table() {
      for (int v = 0; v < 256; ++v) size[v] = static_cast<unsigned char>(std::snprintf(text[v], 5, " %d", v));
    }
  } table;
  // Room per keypoint: the position line (cut at 199 characters, far more
  // than four numbers of a detection take), 8 line ends, 128 values of at
  // most 4 characters.
  constexpr int kLine = 200;
  constexpr size_t kMaxKey = kLine + 8 + kDescriptorLength * 4;
  std::string text(32 + keys.size() * kMaxKey, '\0');
  char* out = &text[0];
  out += std::snprintf(out, 32, "%d %d\n", static_cast<int>(keys.size()), kDescriptorLength);
  for (const Keypoint& key : keys) {
    const int n = std::snprintf(out, kLine, "%4.2f %4.2f %4.2f %4.3f", key.row, key.column, key.scale, key.orientation);
    // snprintf returns the length it wanted, not what it stored, so a cut line must advance by 199
    // at most.
    out += std::min(std::max(n, 0), kLine - 1);
    for (int i = 0; i < kDescriptorLength; ++i) {
      if (i % 20 == 0) *out++ = '\n';
      const unsigned v = key.descriptor[i];
      // Copies a fixed 4 bytes but advances by the true length. For 7 that is 2, and the two spare
      // zero bytes are overwritten by what follows.
      std::memcpy(out, table.text[v], 4);
      out += table.size[v];
    }
    *out++ = '\n';
  }
  text.resize(static_cast<size_t>(out - text.data()));
  return text;
}

bool PrintKeypointText(FILE* out, const std::vector<Keypoint>& keys, FILE* err) {
  const std::string text = FormatKeypointText(keys);
  // The count goes to err even after a short write; only the return value tells of the failure.
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  std::fprintf(err, "%d keypoints found.\n", static_cast<int>(keys.size()));
  return ok;
}

void PaintLine(Image* image, int r1, int c1, int r2, int c2) {
  if (r1 == r2 && c1 == c2) return;
  // Stepping along the longer side leaves no gaps and keeps the divisor above 0. From (5,2) to
  // (1,4) the ends are swapped, and row 3 gets column 4 + 2 * -2 / 4 = 3. Nothing here checks
  // bounds, so both ends must lie inside the image.
  if (std::abs(c2 - c1) > std::abs(r2 - r1)) {
    if (c1 > c2) {
      std::swap(r1, r2);
      std::swap(c1, c2);
    }
    for (int c = c1; c <= c2; ++c) image->At(r1 + (c - c1) * (r2 - r1) / (c2 - c1), c) = 1.0f;
  } else {
    if (r1 > r2) {
      std::swap(r1, r2);
      std::swap(c1, c2);
    }
    for (int r = r1; r <= r2; ++r) image->At(r, c1 + (r - r1) * (c2 - c1) / (r2 - r1)) = 1.0f;
  }
}

void DrawKeypointStroke(Image* image, const Keypoint& key, float x1, float y1, float x2, float y2) {
  const double len = 6.0 * key.scale;
  const double s = std::sin(static_cast<double>(key.orientation));
  const double c = std::cos(static_cast<double>(key.orientation));
  // y runs along the keypoint's direction and x across it; at orientation 0, y points to higher
  // columns. The 0.5 makes the later truncation round to the nearest pixel.
  const double row1 = len * (c * x1 - s * y1) + key.row + 0.5;
  const double col1 = len * (s * x1 + c * y1) + key.column + 0.5;
  const double row2 = len * (c * x2 - s * y2) + key.row + 0.5;
  const double col2 = len * (s * x2 + c * y2) + key.column + 0.5;
  // Range-checked before the conversion, which truncates toward zero.
  auto inside = [](double v, int size) { return v > -1.0 && v < size; };
  if (!inside(row1, image->rows) || !inside(col1, image->cols) || !inside(row2, image->rows) ||
      !inside(col2, image->cols)) {
    return;
  }
  PaintLine(image, static_cast<int>(row1), static_cast<int>(col1), static_cast<int>(row2), static_cast<int>(col2));
}

void MarkKeypoints(Image* image, const std::vector<Keypoint>& keys, FILE* err) {
  for (const Keypoint& key : keys) {
    // The shaft, then two barbs that meet at its tip. Each stroke is checked by itself, so an
    // arrow near the border may be drawn in part.
    DrawKeypointStroke(image, key, 0.0f, 0.0f, 0.0f, 1.0f);
    DrawKeypointStroke(image, key, 0.1f, 0.85f, 0.0f, 1.0f);
    DrawKeypointStroke(image, key, -0.1f, 0.85f, 0.0f, 1.0f);
  }
  std::fprintf(err, "%d keypoints found.\n", static_cast<int>(keys.size()));
}

}  // namespace tarnwick
