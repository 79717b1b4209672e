// REP features: one feature per element cell of the REP rectangles, a
// multi-level gradient descriptor over the cell, the ".rect" reader and the
// distance of two features.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/detection/gpu_features.h"
#include "marovane/features/matching/descriptor_dot_products.h"
#include "marovane/rep/repetition_analyzer.h"
#include "platform/file_system.h"

namespace marovane {
namespace {

constexpr int kHeaderInts = 10;
constexpr size_t kHeaderBytes = kHeaderInts * 4 + 4 * 4;
// Far beyond any facade; keeps one analysis's describe call bounded.
constexpr size_t kMaxSubPatches = 1 << 21;
// A database file holds some dozen features of a few kB.
constexpr std::streamoff kMaxRectFileBytes = std::streamoff(1) << 30;
// Level starts are 2^l - 1 level sizes; l stays far below an overflowing
// shift (features have at most three levels).
constexpr int kMaxLevelShift = 30;

int32_t Int32At(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
  int32_t out;
  std::memcpy(&out, &v, 4);
  return out;
}

float FloatAt(const uint8_t* p) {
  const int32_t bits = Int32At(p);
  float out;
  std::memcpy(&out, &bits, 4);
  return out;
}

// Sum of a[i] b[i] over n bytes: the matcher's kernel for whole blocks.
int64_t Dot(const uint8_t* a, const uint8_t* b, int n) {
  int64_t sum = 0;
  int at = 0;
  for (; at + kDescriptorBytes <= n; at += kDescriptorBytes) sum += DescriptorDotProduct(a + at, b + at);
  for (; at < n; ++at) sum += a[at] * b[at];
  return sum;
}

// Mean block similarity of a's and b's level of N bytes: the sum of the
// blocks' dot products over the block count.
double LevelSimilarity(const uint8_t* a, const uint8_t* b, int N) { return static_cast<double>(Dot(a, b, N)) * 128.0 / N; }

// a's block t against b's N bytes from (128 t + N/2) mod N: b rotated by
// half its length, byte by byte, so an odd block count reads only b's level.
double RotatedSimilarity(const uint8_t* a, const uint8_t* b, int N) {
  const int h = N / 2;
  return static_cast<double>(Dot(a, b + h, N - h) + Dot(a + N - h, b, h)) * 128.0 / N;
}

// Every block of a with its cells 0/1 and 2/3 of each row exchanged (bytes
// j and j ^ 8) against the same block of b.
double SwappedSimilarity(const uint8_t* a, const uint8_t* b, int N) {
  int64_t sum = 0;
  for (int at = 0; at < N; at += 16) sum += Dot(a + at + 8, b + at, 8) + Dot(a + at, b + at + 8, 8);
  return static_cast<double>(sum) * 128.0 / N;
}

// Byte where level l of a feature whose level 0 takes S bytes starts:
// (2^l - 1) S, or SIZE_MAX when no descriptor is that long.
size_t LevelStart(int level, int S) {
  if (level < 0 || level > kMaxLevelShift || S < 0) return SIZE_MAX;
  return static_cast<size_t>((int64_t{1} << level) - 1) * static_cast<size_t>(S);
}

// A rectangle of the file's producer has at least one element and one row,
// and no more cells than one describe call takes.
bool CountsFitARectangle(int elements, int rows) {
  return elements >= 1 && rows >= 1 && static_cast<int64_t>(elements) * rows <= static_cast<int64_t>(kMaxSubPatches);
}

}  // namespace

std::string RepetitionSettings::MakeRectFileName(const std::string& base) const {
  char tail[64];
  const int a = ras.load(), r = rsz.load();
  if (a == 0) {
    std::snprintf(tail, sizeof tail, ".rect%d", r);
  } else {
    std::snprintf(tail, sizeof tail, ".a%d.rect%d", a, r);
  }
  return base + tail;
}

bool REPFeature::LevelGrid(int level, int* columns, int* rows) const {
  int c = grid_columns, r = grid_rows;
  for (int k = level + 1; k < level_count; ++k) {
    int& longer = c >= r ? c : r;
    if (longer % 2) return false;
    longer /= 2;
  }
  *columns = c;
  *rows = r;
  return c > 0 && r > 0;
}

int REPFeature::LevelZeroBytes() const {
  int c = 0, r = 0;
  if (!LevelGrid(0, &c, &r)) return 0;
  const int64_t cells = static_cast<int64_t>(c) * r;  // both positive and below 2^31
  return cells <= INT32_MAX / 8 ? static_cast<int>(cells * 8) : 0;
}

REPFeature::ReadResult REPFeature::Read(const uint8_t* data, size_t size, size_t* offset) {
  if (size - *offset < kHeaderBytes) return ReadResult::kTruncated;
  const uint8_t* p = data + *offset;
  int32_t h[kHeaderInts];
  for (int k = 0; k < kHeaderInts; ++k) h[k] = Int32At(p + 4 * k);
  rectangle_index = h[0];
  repetition_index = h[1];
  other_analyzer = h[2];
  has_groups = h[3];
  element_count = h[4];
  row_count = h[5];
  grid_columns = h[6];
  grid_rows = h[7];
  const int32_t levels = h[8], bytes = h[9];
  left = FloatAt(p + 40);
  top = FloatAt(p + 44);
  right = FloatAt(p + 48);
  bottom = FloatAt(p + 52);
  size_t at = *offset + kHeaderBytes;
  descriptor.clear();
  const bool has_descriptor = levels > 0 && bytes > 0;
  if (has_descriptor) {
    if (static_cast<size_t>(bytes) > size - at) return ReadResult::kTruncated;
    at += static_cast<size_t>(bytes);
  }
  *offset = at;
  if (!CountsFitARectangle(element_count, row_count)) return ReadResult::kBadCounts;
  // Without a descriptor the feature keeps the level count it had.
  if (!has_descriptor) return ReadResult::kRead;
  // The distance reads every level at (2^l - 1) S in whole 128-byte blocks.
  const int kept_levels = level_count;
  level_count = levels;
  const int S = grid_columns > 0 && grid_rows > 0 && grid_columns <= 4096 && grid_rows <= 4096 && levels <= 3
                    ? LevelZeroBytes()
                    : 0;
  if (S <= 0 || S % 128 != 0 || static_cast<int64_t>(bytes) != static_cast<int64_t>(S) * ((1 << levels) - 1)) {
    level_count = kept_levels;
    return ReadResult::kWrongSize;
  }
  descriptor.assign(data + at - bytes, data + at);
  return ReadResult::kRead;
}

int ReadRectFile(const std::string& path, std::vector<REPFeature>& out) {
  if (platform::IsFolder(path)) {
    LogPrintf("ERROR: %s is a folder, not a REP feature file\r\n", path.c_str());
    return 0;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) return -1;
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size < 0 || size > kMaxRectFileBytes) {
    LogPrintf("ERROR: cannot read the REP feature file %s\r\n", path.c_str());
    return 0;
  }
  std::vector<uint8_t> data(static_cast<size_t>(size));
  if (size > 0 && !file.read(reinterpret_cast<char*>(data.data()), size)) {
    LogPrintf("ERROR: cannot read the REP feature file %s\r\n", path.c_str());
    return 0;
  }
  if (data.size() < 4) return 0;
  const int32_t count = Int32At(data.data());
  if (count <= 0) return 0;
  size_t offset = 4;
  int wrong_size = 0;
  // Each feature takes at least its header: the count cannot outgrow the file.
  const size_t most = (data.size() - 4) / kHeaderBytes;
  const size_t n = std::min(static_cast<size_t>(count), most);
  std::vector<REPFeature> read;
  read.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    REPFeature f;
    const REPFeature::ReadResult result = f.Read(data.data(), data.size(), &offset);
    if (result == REPFeature::ReadResult::kTruncated) break;
    if (result == REPFeature::ReadResult::kBadCounts) {
      LogPrintf("ERROR: %s is damaged: feature %d has %d elements in %d rows\r\n", path.c_str(), static_cast<int>(i),
                f.element_count, f.row_count);
      return 0;
    }
    if (result == REPFeature::ReadResult::kWrongSize) ++wrong_size;
    read.push_back(std::move(f));
  }
  if (static_cast<int64_t>(read.size()) < count) {
    LogPrintf("WARNING: %s is truncated: %d of %d features read\r\n", path.c_str(), static_cast<int>(read.size()),
              count);
  }
  if (wrong_size) {
    LogPrintf("WARNING: %d features of %s have descriptors of a wrong size: kept without them\r\n", wrong_size,
              path.c_str());
  }
  out.insert(out.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
  return static_cast<int>(read.size());
}

void REPFeature::PrintLevel(int level) const {
  const int S = LevelZeroBytes();
  if (level < 0 || level >= level_count || S <= 0) return;
  const size_t start = LevelStart(level, S);
  int columns = 0, rows = 0;
  if (!LevelGrid(level, &columns, &rows) || start >= descriptor.size()) return;
  const size_t end = std::min(descriptor.size(), start + static_cast<size_t>(columns) * rows * 8);
  std::string text = "[";
  for (size_t i = start; i < end; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%d ", descriptor[i]);
    text += number;
    if (text.size() >= 512) {
      LogString(text.c_str());
      text.clear();
    }
  }
  text += "]\r\n";
  LogString(text.c_str());
}

double REPDistance(const REPFeature& a, const REPFeature& b, bool flip, bool all_levels, bool size_check) {
  if (size_check) {
    // In 64 bits: counts of features made elsewhere may lie far apart.
    const int64_t larger = std::max(a.element_count, b.element_count);
    const int64_t difference = static_cast<int64_t>(a.element_count) - b.element_count;
    if (std::max(difference, -difference) > larger / 2) return kRejectedDistance;
    // a's cell aspect within [0.5, 2] times b's, without dividing.
    const double wa = a.right - a.left, ha = a.bottom - a.top, wb = b.right - b.left, hb = b.bottom - b.top;
    const double cross = wa * hb, reference = wb * ha;
    if (!(cross >= 0.5 * reference && cross <= 2 * reference)) return kRejectedDistance;
  }
  const int Sa = a.LevelZeroBytes(), Sb = b.LevelZeroBytes();
  double best = 0;
  for (int l = 0; l < a.level_count && l < b.level_count && Sa > 0 && Sb > 0; ++l) {
    int ca = 0, ra = 0, cb = 0, rb = 0;
    if (!a.LevelGrid(l, &ca, &ra) || !b.LevelGrid(l, &cb, &rb) || ca != cb || ra != rb) break;
    const int N = ca * ra * 8;
    const size_t start_a = LevelStart(l, Sa), start_b = LevelStart(l, Sb);
    if (N % 128 != 0 || start_a > a.descriptor.size() || a.descriptor.size() - start_a < static_cast<size_t>(N) ||
        start_b > b.descriptor.size() || b.descriptor.size() - start_b < static_cast<size_t>(N)) {
      break;
    }
    const uint8_t* da = a.descriptor.data() + start_a;
    const uint8_t* db = b.descriptor.data() + start_b;
    best = std::max(best, LevelSimilarity(da, db, N));
    if (!all_levels) break;
    if (flip) best = std::max(best, ca <= 4 ? SwappedSimilarity(da, db, N) : RotatedSimilarity(da, db, N));
  }
  const double c = std::min(best / kUnitDescriptorDot, 1.0);
  return std::sqrt(2 - 2 * c);
}

double REPDistance(const REPFeature& a, const REPFeature& b, const RepetitionSettings& s) {
  return REPDistance(a, b, s.dist_flip.load() != 0, s.dist_all_levels.load() != 0, s.dist_size_check.load() != 0);
}

namespace {

struct Patch {
  float x, y, w, h;
};

// The cell of element i, row j of rectangle k, with its levels' patches.
REPFeature MakeCellFeature(const RepRectangle& R, int k, int i, int j, int r, std::vector<Patch>& patches) {
  const float dx = (R.right - R.left) / R.element_count, dy = (R.bottom - R.top) / R.row_count;
  REPFeature f;
  f.repetition_index = R.repetition;
  f.element_count = R.element_count;
  f.row_count = R.row_count;
  f.has_groups = R.has_groups;
  f.rectangle_index = k;
  f.left = R.left + dx * i;
  f.right = R.left + dx * (i + 1);
  f.top = R.top + dy * j;
  f.bottom = R.top + dy * (j + 1);
  patches.push_back({f.left, f.top, dx, dy});
  f.grid_columns = r;
  f.grid_rows = r;
  f.level_count = 1;
  if (dx > std::sqrt(2.0f) * dy) {
    float w = dx;
    for (int p = 1; p < 4;) {
      p *= 2;
      w /= 2;
      for (int q = 0; q < p; ++q) patches.push_back({f.left + q * w, f.top, w, dy});
      f.grid_columns = p * r;
      ++f.level_count;
      if (!(dy < w)) break;
    }
  } else if (dy > std::sqrt(2.0f) * dx && R.row_count == 1) {
    for (int q = 0; q < 2; ++q) patches.push_back({f.left, f.top + q * dy / 2, dx, dy / 2});
    f.grid_rows = 2 * r;
    f.level_count = 2;
  }
  f.descriptor.assign(static_cast<size_t>(f.LevelZeroBytes()) * ((1 << f.level_count) - 1), 0);
  return f;
}

// Each level to unit blocks on average, clamped at 0.2, scaled by 512.
void QuantiseLevel(const float* values, int N, uint8_t* out) {
  const double K = N / 128.0;
  double sum = 0;
  for (int i = 0; i < N; ++i) sum += static_cast<double>(values[i]) * values[i];
  const double e = std::sqrt(sum / K);
  if (!(e > 0) || !std::isfinite(e)) {
    std::fill(out, out + N, 0);  // a featureless level has no length
    return;
  }
  std::vector<double> clamped(N);
  double sum2 = 0;
  for (int i = 0; i < N; ++i) {
    const double v = values[i] > 0 ? std::min(values[i] / e, 0.2) : 0.0;
    clamped[i] = v;
    sum2 += v * v;
  }
  const double e2 = std::sqrt(sum2 / K);
  for (int i = 0; i < N; ++i) {
    const double b = e2 > 0 ? clamped[i] / e2 * 512 + 0.5 : 0;
    out[i] = static_cast<uint8_t>(std::min(255.0, std::floor(b)));
  }
}

}  // namespace

void RepetitionAnalyzer::ComputeREPFeatures() {
  {
    ScopedGLMutex lock(gl_window);
    BuildRepRectangles(repetitions, false, rep_rectangles);
    rep_features.clear();
    MarkChanged();
  }
  const int r = settings().rsz.load(), ras = settings().ras.load();
  if (r <= 0 || r % 4 != 0) {
    LogPrintf("WARNING: rsz %d is no positive multiple of 4: no REP features\r\n", r);
    return;
  }
  const int s = r / 4;
  std::vector<REPFeature> features;
  std::vector<Patch> patches;
  for (size_t k = 0; k < rep_rectangles.size(); ++k) {
    const RepRectangle& R = rep_rectangles[k];
    const float dx = (R.right - R.left) / std::max(1, R.element_count), dy = (R.bottom - R.top) / std::max(1, R.row_count);
    if (R.element_count < 1 || R.row_count < 1 || !(dx > 0) || !(dy > 0) || !std::isfinite(dx) || !std::isfinite(dy) ||
        static_cast<double>(R.element_count) * R.row_count > kMaxSubPatches) {
      continue;
    }
    for (int j = 0; j < R.row_count; ++j) {
      for (int i = 0; i < R.element_count; ++i) {
        features.push_back(MakeCellFeature(R, static_cast<int>(k), i, j, r, patches));
      }
    }
    if (patches.size() * s * s > kMaxSubPatches) break;
  }
  const size_t count = patches.size() * s * s;
  if (features.empty() || count > kMaxSubPatches) {
    if (count > kMaxSubPatches) LogPrintf("WARNING: %zu REP sub-patches are too many to describe\r\n", count);
    LogPrintf("%d features computed\r\n", 0);
    return;
  }
  FeatureData rows;
  if (!rows.ResizeLocations(static_cast<int>(count), 4)) return;
  rows.count = static_cast<int>(count);
  int n = 0;
  const float f = (ras > 0 && ras <= 8) ? ras / 16.0f : 0.0f;
  for (const Patch& p : patches) {
    for (int u = 0; u < s; ++u) {
      for (int v = 0; v < s; ++v) {
        float* row = (*rows.locations)[n++];
        float x = p.x + u * p.w / s, y = p.y + v * p.h / s, w = p.w / s, h = p.h / s;
        x -= f * w;
        y -= f * h;
        w *= 1 + 2 * f;
        h *= 1 + 2 * f;
        row[0] = x, row[1] = y, row[2] = w, row[3] = h;
      }
    }
  }
  ByteMatrix grey;
  FloatMatrix values;
  if (!rectified_image->GetGreyImage(grey) || !GpuDescribeKeypointsFloat(grey, rows, values, n)) {
    LogPrintf("ERROR: the REP descriptors of %d sub-patches could not be computed\r\n", n);
    return;
  }
  // The sub-patches' 128-value blocks follow feature and level order.
  size_t block = 0;
  std::vector<float> level_values;
  for (REPFeature& feature : features) {
    const int S = feature.LevelZeroBytes();
    for (int l = 0; l < feature.level_count; ++l) {
      const int N = S << l;
      level_values.resize(N);
      for (int b = 0; b < N / 128; ++b, ++block) std::copy(values[block], values[block] + 128, &level_values[128 * b]);
      QuantiseLevel(level_values.data(), N, &feature.descriptor[static_cast<size_t>((1 << l) - 1) * S]);
    }
  }
  {
    ScopedGLMutex lock(gl_window);
    rep_features = std::move(features);
    MarkChanged();
  }
  LogPrintf("%d features computed\r\n", static_cast<int>(rep_features.size()));
}

void RepetitionAnalyzer::ComputeREPDescriptors() {
  for (RepetitionAnalyzer* a = this; a && !a->repetitions.empty(); a = a->next_analyzer.get()) {
    a->ComputeREPFeatures();
    a->BuildElementFeatureSets(false);
  }
}

}  // namespace marovane
