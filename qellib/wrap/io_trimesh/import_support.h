// Small pieces the text and binary mesh importers share: integers read from
// file text without overflow, file sizes for bounding counts, and the clean-up
// that leaves a failed load with only completely filled elements. Same thread
// as the mesh being loaded.
#pragma once

#include <qel/complex/mesh.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {
namespace tri {
namespace io {

// Decimal integer as atoi reads it (leading blanks, sign, digits up to the
// first other character, 0 for none), clamped to the range of int.
int TextToInt(const char* text);
inline int TextToInt(const std::string& text) { return TextToInt(text.c_str()); }

// Appends the maximal runs of characters other than blank, tab and carriage
// return.
void SplitTokens(const std::string& line, std::vector<std::string>& tokens);

// Size in bytes of the named file, -1 when it can't be opened.
int64_t FileSize(const char* filename);

// Drops the vertices from vertKeep and the faces from faceKeep on (with
// their attribute values) and recounts vn and fn from the deleted bits. The
// faces kept must not point at the vertices dropped.
void KeepFilled(CMesh& m, size_t vertKeep, size_t faceKeep);
void RecountLive(CMesh& m);

}  // namespace io
}  // namespace tri
}  // namespace qel
