/*
 * Turns text into clamped numbers and tokens, measures files, and trims a mesh together with its
 * attributes so that element counts, attribute lengths and live counts agree.
 */
#include <wrap/io_trimesh/import_support.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace qel {
namespace tri {
namespace io {

int TextToInt(const char* text) {
  char* end = nullptr;
  errno = 0;
  // Where long is wider than int, "3000000000" arrives whole and is cut to 2147483647 below; where
  // it isn't, strtol itself saturates.
  const long v = std::strtol(text, &end, 10);
  if (end == text) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

void SplitTokens(const std::string& line, std::vector<std::string>& tokens) {
  size_t i = 0;
  while (i < line.size()) {
    const size_t start = line.find_first_not_of(" \t\r", i);
    if (start == std::string::npos) break;
    size_t end = line.find_first_of(" \t\r", start);
    if (end == std::string::npos) end = line.size();
    tokens.push_back(line.substr(start, end - start));
    i = end;
  }
}

int64_t FileSize(const char* filename) {
  std::ifstream in(filename, std::ios::binary | std::ios::ate);
  if (!in) return -1;
  const std::streamoff size = in.tellg();
  return size < 0 ? -1 : int64_t(size);
}

void RecountLive(CMesh& m) {
  m.vn = 0;
  for (const CVertex& v : m.vert) m.vn += v.IsD() ? 0 : 1;
  m.fn = 0;
  for (const CFace& f : m.face) m.fn += f.IsD() ? 0 : 1;
}

// Only shrinks: a list already short enough keeps its size, and its attributes aren't touched. The
// recount runs either way, so callers may use this after a successful load too.
void KeepFilled(CMesh& m, size_t vertKeep, size_t faceKeep) {
  if (m.vert.size() > vertKeep) {
    m.vert.resize(vertKeep);
    for (const AttributeRecord& r : m.vert_attr) r.handle->Resize(int(vertKeep));
  }
  if (m.face.size() > faceKeep) {
    m.face.resize(faceKeep);
    for (const AttributeRecord& r : m.face_attr) r.handle->Resize(int(faceKeep));
  }
  RecountLive(m);
}

}  // namespace io
}  // namespace tri
}  // namespace qel
