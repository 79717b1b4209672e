/*
 * Reads and writes 8-bit binary PGM images through stdio. The reader parses the header with
 * single-character pushback, checks the sizes before it allocates, and collects the whole pixel
 * block before it touches the caller's image, which a failed load therefore leaves as it was. The
 * writer converts and sends one row at a time.
 */
#include "tarnwick/pgm_stream.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

namespace tarnwick {

const char kPgmError[] =
    "ERROR: Input is not a standard raw PGM file.\nUse xv or PNM tools to convert file to 8-bit PGM format.\n";

namespace {

// "%d" without its overflow: false unless an int was read.
bool ReadInt(FILE* stream, int* value) {
  int ch = std::fgetc(stream);
  while (ch != EOF && std::isspace(ch)) ch = std::fgetc(stream);
  bool negative = false;
  if (ch == '+' || ch == '-') {
    negative = ch == '-';
    ch = std::fgetc(stream);
  }
  if (ch == EOF || !std::isdigit(ch)) {
    if (ch != EOF) std::ungetc(ch, stream);
    return false;
  }
  long long v = 0;
  for (; ch != EOF && std::isdigit(ch); ch = std::fgetc(stream)) {
    v = v * 10 + (ch - '0');
    // Checked after each digit, so v stays far below the range of long long however many digits
    // follow.
    if (v > INT_MAX) return false;
  }
  // The character after the number goes back, so the caller decides what to do with it; after the
  // maximum value it is the separator before the pixels.
  if (ch != EOF) std::ungetc(ch, stream);
  *value = static_cast<int>(negative ? -v : v);
  return true;
}

}  // namespace

void SkipPgmComments(FILE* stream) {
  for (;;) {
    int ch = std::fgetc(stream);
    while (ch != EOF && std::isspace(ch)) ch = std::fgetc(stream);
    if (ch != '#') {
      if (ch != EOF) std::ungetc(ch, stream);
      return;
    }
    while (ch != EOF && ch != '\n') ch = std::fgetc(stream);
  }
}

bool LoadPgmStream(FILE* stream, Image* image) {
  const int c1 = std::fgetc(stream);
  const int c2 = std::fgetc(stream);
  int width = 0, height = 0, max_value = 0;
  SkipPgmComments(stream);
  bool ok = ReadInt(stream, &width);
  SkipPgmComments(stream);
  ok = ok && ReadInt(stream, &height);
  SkipPgmComments(stream);
  ok = ok && ReadInt(stream, &max_value);
  if (!ok || c1 != 'P' || c2 != '5' || max_value > 255) return false;
  // Sides must be positive and the pixel count must fit an int.
  if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > INT_MAX) return false;
  // Exactly one byte is dropped here. Skipping more whitespace or comments would eat pixels whose
  // values happen to look like them.
  std::fgetc(stream);

  // The block is read in chunks, so a header that promises more than the
  // stream holds costs no more memory than the stream.
  const size_t total = static_cast<size_t>(width) * height;
  std::vector<unsigned char> bytes;
  size_t have = 0;
  while (have < total) {
    // At most 16 MiB per round: 40000000 pixels arrive as 16777216, 16777216 and 6445568 bytes.
    const size_t want = std::min(total - have, static_cast<size_t>(1) << 24);
    bytes.resize(have + want);
    const size_t got = std::fread(bytes.data() + have, 1, want, stream);
    have += got;
    if (got < want) return false;
  }
  *image = NewImage(height, width);
  const double scale = 1.0 / 255;
  for (size_t i = 0; i < total; ++i) image->pixels[i] = static_cast<float>(bytes[i] * scale);
  return true;
}

bool StorePgmStream(FILE* stream, const Image& image) {
  if (std::fprintf(stream, "P5\n%d %d\n255\n", image.cols, image.rows) < 0) return false;
  // A negative width would turn into a huge size; with 0 the line is empty and each fwrite of
  // nothing counts as success.
  std::vector<unsigned char> line(image.cols > 0 ? image.cols : 0);
  for (int r = 0; r < image.rows; ++r) {
    const float* row = image.Row(r);
    for (int c = 0; c < image.cols; ++c) {
      const float v = row[c] * 255.0f;
      // The negated test also sends NaN to 0. Clamping comes before the cast because converting an
      // out-of-range float to int is undefined. A value of 0.5 gives 127.5 and is stored as 127.
      line[c] = static_cast<unsigned char>(!(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<int>(v));
    }
    if (std::fwrite(line.data(), 1, line.size(), stream) != line.size()) return false;
  }
  return true;
}

}  // namespace tarnwick
