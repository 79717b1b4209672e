// The ".rect" REP feature file beside a photograph, read into the
// analyzer's rep_features. Outside input: every count is bounded by the
// bytes left and a feature whose descriptor could not be compared is
// skipped.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/rep/repetition_analyzer.h"
#include "marovane/rep/repetition_file.h"

namespace marovane {
namespace {

constexpr size_t kHeaderBytes = 40 + 16;
constexpr size_t kMaxRectFileBytes = size_t(1) << 30;

std::string RectFilePath(const std::string& base, const RepetitionSettings& s) {
  char suffix[64];
  const int ras = s.ras.load(), rsz = s.rsz.load();
  if (ras == 0) {
    std::snprintf(suffix, sizeof suffix, ".rect%d", rsz);
  } else {
    std::snprintf(suffix, sizeof suffix, ".a%d.rect%d", ras, rsz);
  }
  return base + suffix;
}

// The level-0 byte count S of the finest grid, and whether the descriptor
// holds exactly the (2^L - 1) S bytes its levels need.
bool DescriptorFits(const REPFeature& f, long long bytes) {
  if (f.level_count < 1 || f.level_count > 3 || f.grid_columns <= 0 || f.grid_rows <= 0) return false;
  const long long S = static_cast<long long>(f.grid_columns) * f.grid_rows * 8;
  return bytes == ((1LL << f.level_count) - 1) * S;
}

}  // namespace

void RepetitionAnalyzer::LoadRectFeatures() {
  if (original_image->path.empty()) return;
  const std::string path = RectFilePath(original_image->path, settings());
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.size() > kMaxRectFileBytes) {
    LogPrintf("ERROR: %s is too large for a REP feature file\r\n", path.c_str());
    return;
  }
  RepFileReader in(std::move(data));
  int count = 0;
  if (!in.Int(&count) || count <= 0) return;
  std::vector<REPFeature> features;
  int read = 0;
  bool truncated = false;
  for (; read < count; ++read) {
    int32_t h[10];
    float cell[4];
    if (in.left() < kHeaderBytes || !in.Bytes(h, sizeof h) || !in.Bytes(cell, sizeof cell)) {
      truncated = true;
      break;
    }
    REPFeature f;
    f.rectangle_index = h[0];
    f.repetition_index = h[1];
    f.other_analyzer = h[2] == 1 ? 1 : 0;
    f.has_groups = h[3];
    f.element_count = h[4];
    f.row_count = h[5];
    f.grid_columns = h[6];
    f.grid_rows = h[7];
    f.left = cell[0];
    f.top = cell[1];
    f.right = cell[2];
    f.bottom = cell[3];
    const int levels = h[8], bytes = h[9];
    if (levels > 0 && bytes > 0) {
      if (static_cast<size_t>(bytes) > in.left()) {
        truncated = true;
        break;
      }
      f.level_count = levels;
      f.descriptor.resize(static_cast<size_t>(bytes));
      in.Bytes(f.descriptor.data(), f.descriptor.size());
    }
    // The distance reads every level at its offset: a short one would overread.
    if (!DescriptorFits(f, static_cast<long long>(f.descriptor.size()))) continue;
    features.push_back(std::move(f));
  }
  if (truncated) LogPrintf("WARNING: %s ends inside feature %d of %d\r\n", path.c_str(), read + 1, count);
  ScopedGLMutex lock(gl_window);
  rep_features = std::move(features);
  MarkChanged();
  LogPrintf("%d features loaded\r\n", static_cast<int>(rep_features.size()));
}

}  // namespace marovane
