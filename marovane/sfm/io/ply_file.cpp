/*
 * Writes vertices as ASCII or little-endian binary PLY and reads ASCII or binary PLY of either
 * byte order into a DensePointList. For writing, the header and all records are gathered in one
 * string and handed to a ReplacingFile, which is committed only after the write succeeds. For
 * reading, the header becomes a list of vertex properties, each with its byte size and a slot, and
 * that list drives the parsing into RawVertex records. These are appended to the caller's lists
 * under the GL lock at the end, so a refused file leaves the lists as they were.
 */
#include "marovane/sfm/io/ply_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "marovane/features/base/gl_context.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/path_utils.h"
#include "marovane/sfm/io/number_text.h"
#include "marovane/features/base/replacing_file.h"

namespace marovane {

namespace {

// ---- writing ----

void PutFloat(std::string& out, float value) {
  // Shifting the bits out gives low byte first on a host of either byte order: 1.0f is 0x3f800000
  // and is written as 00 00 80 3f.
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
}

void PutInt32(std::string& out, int32_t value) {
  // The unsigned copy keeps the bit pattern, so -1 becomes four ff bytes.
  const uint32_t bits = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((bits >> (8 * k)) & 0xff));
}

// The properties must stay in the order and types in which both record writers put the values,
// since a reader finds each value by its place alone.
std::string PlyHeader(PlyKind kind, size_t count, bool binary) {
  std::string h = "ply\n";
  h += binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
  h += "element vertex " + std::to_string(count) + "\n";
  h += "property float x\nproperty float y\nproperty float z\n";
  if (kind != PlyKind::Sparse) h += "property float nx\nproperty float ny\nproperty float nz\n";
  h += "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n";
  if (kind == PlyKind::Sparse) {
    h += "property int32 number_of_camera_sees_this_point\n"
         "property float mrvn_cnx\nproperty float mrvn_cny\nproperty float mrvn_cnz\n";
  } else if (kind == PlyKind::DenseWithSizes) {
    h += "property float psz\n";
  }
  h += "end_header\n";
  return h;
}

// Must write exactly PlyRecordSize(kind) bytes, in the header's order.
void AppendBinaryRecord(std::string& out, PlyKind kind, const PlyVertex& v) {
  for (double p : v.position) PutFloat(out, NarrowToFloat(p));
  if (kind != PlyKind::Sparse)
    for (float n : v.normal) PutFloat(out, n);
  for (uint8_t c : v.colour) out.push_back(static_cast<char>(c));
  if (kind == PlyKind::Sparse) {
    PutInt32(out, v.cameras);
    for (float d : v.direction) PutFloat(out, d);
  } else if (kind == PlyKind::DenseWithSizes) {
    PutFloat(out, v.size);
  }
}

// Same order as the binary record, with single blanks between values and none before the line end.
void AppendAsciiRecord(std::string& out, PlyKind kind, const PlyVertex& v) {
  auto number = [&out](double value) {
    AppendNumber(out, value, 6);
    out.push_back(' ');
  };
  // Dense positions are floats already; sparse ones are written as doubles.
  for (double p : v.position) number(kind == PlyKind::Sparse ? p : static_cast<double>(NarrowToFloat(p)));
  if (kind != PlyKind::Sparse)
    for (float n : v.normal) number(n);
  for (int k = 0; k < 3; ++k) {
    AppendInteger(out, v.colour[k]);
    // In a Dense record blue is the last value; the other kinds have more to follow.
    if (k < 2 || kind != PlyKind::Dense) out.push_back(' ');
  }
  if (kind == PlyKind::Sparse) {
    AppendInteger(out, v.cameras);
    for (float d : v.direction) {
      out.push_back(' ');
      AppendNumber(out, d, 6);
    }
  } else if (kind == PlyKind::DenseWithSizes) {
    AppendNumber(out, v.size, 6);
  }
  out.push_back('\n');
}

// ---- reading ----

enum class PlyFormat { Ascii, LittleEndian, BigEndian };
enum class PropertyType { Float, Byte, Integer };

// Marks a property whose bytes or text are read past and not kept.
constexpr int kSkipped = -1;
constexpr int kSizeSlot = 9;

// One property of the file's vertex element, in file order. The size is needed even for a skipped
// property, to find the next one in a binary record.
struct VertexProperty {
  PropertyType type;
  int size;
  int slot;  // 0..2 position, 3..5 normal, 6..8 colour, 9 point size, -1 skipped
};

struct TypeWord {
  const char* word;
  PropertyType type;
  int size;
};
// A vertex property of another type, such as double, makes ReadHeader refuse the file.
constexpr TypeWord kTypeWords[] = {
    {"float", PropertyType::Float, 4},  {"float32", PropertyType::Float, 4}, {"uchar", PropertyType::Byte, 1},
    {"uint8", PropertyType::Byte, 1},   {"int", PropertyType::Integer, 4},   {"int32", PropertyType::Integer, 4},
};

struct NameSlot {
  const char* name;
  PropertyType type;
  int slot;
};
// Several names may share a slot, so "red" and "diffuse_red" both fill slot 6.
constexpr NameSlot kNameSlots[] = {
    {"x", PropertyType::Float, 0},
    {"y", PropertyType::Float, 1},
    {"z", PropertyType::Float, 2},
    {"nx", PropertyType::Float, 3},
    {"ny", PropertyType::Float, 4},
    {"nz", PropertyType::Float, 5},
    {"diffuse_red", PropertyType::Byte, 6},
    {"red", PropertyType::Byte, 6},
    {"intensity", PropertyType::Byte, 6},
    {"diffuse_green", PropertyType::Byte, 7},
    {"green", PropertyType::Byte, 7},
    {"diffuse_blue", PropertyType::Byte, 8},
    {"blue", PropertyType::Byte, 8},
    {"psz", PropertyType::Float, kSizeSlot},
};

int SlotOf(std::string_view name, PropertyType type) {
  for (const NameSlot& s : kNameSlots)
    if (name == s.name) return s.type == type ? s.slot : kSkipped;
  return kSkipped;
}

struct PlyHeaderInfo {
  PlyFormat format = PlyFormat::Ascii;
  bool formatSeen = false;
  int vertexCount = -1;
  std::vector<VertexProperty> properties;
  int recordSize = 0;
};

// Reads up to and including the word end_header, leaving the reader at the line end before the
// data. The counts and slots are judged by the caller.
bool ReadHeader(TextReader& in, const char* name, PlyHeaderInfo& h) {
  std::string_view word;
  if (!in.Word(&word) || word != "ply") {
    LogPrintf("ERROR: %s is not a PLY file\r\n", name);
    return false;
  }
  enum class Element { None, Vertex, Other } element = Element::None;
  bool vertexSeen = false, otherSeen = false;
  for (;;) {
    if (!in.Word(&word)) {
      LogPrintf("ERROR: PLY header of %s has no end_header\r\n", name);
      return false;
    }
    if (word == "end_header") return true;
    if (word == "comment" || word == "obj_info") {
      // Free text could hold words such as "element" or "end_header", so the whole line goes.
      in.SkipLine();
    } else if (word == "format") {
      if (!in.Word(&word)) return false;
      if (word == "ascii") {
        h.format = PlyFormat::Ascii;
      } else if (word == "binary_little_endian") {
        h.format = PlyFormat::LittleEndian;
      } else if (word == "binary_big_endian") {
        h.format = PlyFormat::BigEndian;
      } else {
        LogPrintf("ERROR: unknown PLY format %.*s in %s\r\n", static_cast<int>(word.size()), word.data(), name);
        return false;
      }
      h.formatSeen = true;
    } else if (word == "element") {
      if (!in.Word(&word)) return false;
      if (word == "vertex" && !vertexSeen) {
        // Vertex data is read straight after the header, so an element before it would put its
        // data in the way.
        if (otherSeen) {
          LogPrintf("ERROR: the vertex element of %s is not the first element\r\n", name);
          return false;
        }
        vertexSeen = true;
        element = Element::Vertex;
        if (!in.Int(&h.vertexCount)) {
          LogPrintf("ERROR: bad vertex count in %s\r\n", name);
          return false;
        }
      } else {
        // A second vertex element also lands here, so the first one's count and properties stay.
        otherSeen = true;
        element = Element::Other;
      }
    } else if (word == "property") {
      if (!in.Word(&word)) return false;
      // The remaining words of such a property come round as unknown keywords and are passed over.
      if (element != Element::Vertex) continue;
      const TypeWord* type = nullptr;
      for (const TypeWord& t : kTypeWords)
        if (word == t.word) type = &t;
      if (!type) {
        LogPrintf("ERROR: unsupported vertex property type %.*s in %s\r\n", static_cast<int>(word.size()),
                  word.data(), name);
        return false;
      }
      if (!in.Word(&word)) return false;
      h.properties.push_back({type->type, type->size, SlotOf(word, type->type)});
      // Skipped properties count too, since their bytes are in each binary record.
      h.recordSize += type->size;
    }
  }
}

// Builds the value by shifts, so neither the host's byte order nor the alignment of p matters.
uint32_t Word32(const unsigned char* p, bool bigEndian) {
  if (bigEndian) return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

float FloatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// One vertex as read: slots 0..5 and 9 in value, 6..8 in colour.
struct RawVertex {
  float value[10] = {};
  int colour[3] = {};
};

// The lists must already be long enough for index.
void Store(DensePointList& dense, size_t index, const RawVertex& v, bool withSizes) {
  dense.positions[index] = {v.value[0], v.value[1], v.value[2]};
  dense.normals[index] = {v.value[3], v.value[4], v.value[5]};
  // Keeps the low byte, so an ASCII colour of 260 is stored as 4.
  for (int k = 0; k < 3; ++k) dense.colours[index][k] = static_cast<uint8_t>(v.colour[k] & 0xff);
  if (withSizes) dense.sizes[index] = v.value[kSizeSlot];
}

}  // namespace

// Dense takes 12 bytes of position, 12 of normal and 3 of colour, 27 in all. Sizes add 4, and a
// sparse record is 12 + 3 + 4 + 12, so both of those take 31. Change it together with
// AppendBinaryRecord.
int PlyRecordSize(PlyKind kind) { return kind == PlyKind::Dense ? 27 : 31; }

bool WritePlyFile(const std::string& path, PlyKind kind, const std::vector<PlyVertex>& vertices, bool binary) {
  ReplacingFile file(path);
  if (!file.Open()) return false;
  std::string out = PlyHeader(kind, vertices.size(), binary);
  // The 64 bytes for a text record are only a reserve; the string grows when lines are longer.
  out.reserve(out.size() + vertices.size() * (binary ? PlyRecordSize(kind) : 64));
  for (const PlyVertex& v : vertices) {
    if (binary) {
      AppendBinaryRecord(out, kind, v);
    } else {
      AppendAsciiRecord(out, kind, v);
    }
  }
  // Commit is reached only when the write succeeded.
  return file.Write(out) && file.Commit();
}

// Returns 1 when points were appended, even if fewer than the header promised, and 0 when the file
// was refused.
int ReadPlyFile(const std::string& path, DensePointList& dense, GLContext* window) {
  const char* name = FindFileName(path.c_str());
  TextReader in;
  if (!in.LoadFile(path)) {
    LogPrintf("ERROR: unable to open %s\r\n", path.c_str());
    return 0;
  }
  PlyHeaderInfo h;
  if (!ReadHeader(in, name, h)) return 0;
  int positions = 0, colours = 0, sizes = 0;
  // Properties are counted by slot, so the various names for a colour are treated alike.
  for (const VertexProperty& p : h.properties) {
    positions += p.slot >= 0 && p.slot < 3;
    colours += p.slot >= 6 && p.slot < 9;
    sizes += p.slot == kSizeSlot;
  }
  if (positions != 3 || colours != 3 || h.vertexCount < 0) {
    LogPrintf("ERROR: %s needs x, y, z and three colour properties of a vertex element\r\n", name);
    return 0;
  }
  LogPrintf("Loading %s, %d vertices...\r\n", name, h.vertexCount);

  const size_t existing = dense.positions.size();
  // Sizes are kept only when the list has one for each point already there, which an empty list
  // satisfies. Otherwise the new sizes would line up with the wrong points.
  const bool withSizes = sizes == 1 && dense.sizes.size() == existing;
  std::vector<RawVertex> read;
  if (h.format == PlyFormat::Ascii) {
    // Each value needs a character and a separator: no more records than that fit.
    const int64_t room = in.BytesLeft() / (2 * static_cast<int64_t>(h.properties.size())) + 1;
    // The header's count alone must not decide the memory taken. With six properties and 120 bytes
    // left, room is 120 / 12 + 1 = 11, whatever the header claims.
    read.reserve(static_cast<size_t>(std::min<int64_t>(h.vertexCount, room)));
    for (int i = 0; i < h.vertexCount; ++i) {
      RawVertex v;
      bool complete = true;
      for (const VertexProperty& p : h.properties) {
        double value = 0;
        if (!in.Double(&value)) {
          complete = false;
          break;
        }
        if (p.slot >= 6 && p.slot < 9) {
          v.colour[p.slot - 6] = TruncateToInt(value);
        } else if (p.slot >= 0 && p.slot < 6) {
          v.value[p.slot] = NarrowToFloat(value);
        }
      }
      // A vertex cut off in the middle is dropped whole, and reading stops there.
      if (!complete) break;
      read.push_back(v);
    }
  } else {
    // One line end after end_header (CR LF also taken).
    if (in.Peek() == '\r') in.Advance(1);
    if (in.Peek() == '\n') in.Advance(1);
    const bool big = h.format == PlyFormat::BigEndian;
    const int64_t available = h.recordSize > 0 ? in.BytesLeft() / h.recordSize : h.vertexCount;
    // Only whole records count: 100 bytes with records of 27 give 3, and the last 19 bytes are
    // left. This bound keeps the record pointer inside the text.
    const int64_t count = std::min<int64_t>(h.vertexCount, available);
    read.resize(static_cast<size_t>(count));
    const unsigned char* record = reinterpret_cast<const unsigned char*>(in.Text().data()) + in.Position();
    for (RawVertex& v : read) {
      for (const VertexProperty& p : h.properties) {
        if (p.slot >= 0 && p.slot < 6) {
          v.value[p.slot] = FloatOf(Word32(record, big));
        } else if (p.slot >= 6 && p.slot < 9) {
          v.colour[p.slot - 6] = record[0];
        } else if (p.slot == kSizeSlot && withSizes) {
          v.value[p.slot] = FloatOf(Word32(record, big));
        }
        // Moves on by the size in the file, for skipped properties as well; otherwise the values
        // after them would be read from the wrong bytes.
        record += p.size;
      }
    }
  }
  if (static_cast<int64_t>(read.size()) < h.vertexCount)
    LogPrintf("WARNING: %s holds %d of its %d vertices; the missing ones are left out\r\n", name,
              static_cast<int>(read.size()), h.vertexCount);

  // Parsing is finished by now, so the lock covers just the growing and filling of the lists.
  ScopedGLMutex lock(window);
  const size_t total = existing + read.size();
  // Positions, normals and colours grow together so that one index means the same point in each;
  // the points already there stay in front.
  dense.positions.resize(total);
  dense.normals.resize(total);
  dense.colours.resize(total);
  if (withSizes) dense.sizes.resize(total, 0.0f);
  for (size_t i = 0; i < read.size(); ++i) Store(dense, existing + i, read[i], withSizes);
  return 1;
}

}  // namespace marovane
