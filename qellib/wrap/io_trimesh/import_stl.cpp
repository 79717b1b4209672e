/*
 * Loads facets by opening the file twice. The first opening only probes length and bytes to choose
 * a reader; the chosen reader opens the file again and clears the mesh once that succeeds. The
 * binary reader sizes the mesh up front and fills it record by record, while the ascii reader
 * grows it facet by facet. In both, facet i owns vertices 3i to 3i+2, and facets completed before
 * a failure stay in the mesh.
 */
#include <wrap/io_trimesh/import_stl.h>

#include <qel/complex/allocate.h>
#include <wrap/io_trimesh/import_support.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace qel {
namespace tri {
namespace io {
namespace {

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

constexpr int64_t kHeaderSize = 84;
constexpr int64_t kFacetSize = 50;

int64_t Length(std::FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return 0;
  const long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  return n < 0 ? 0 : int64_t(n);
}

// Assembles little-endian bytes whatever the host's order: 2C 01 00 00 gives 300. The casts come
// before the shifts so that a high top byte can't overflow a signed int.
uint32_t U32(const unsigned char* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }

float F32(const unsigned char* b) {
  const uint32_t u = U32(b);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

// The facet count at byte 80; false when the file is too short to hold it.
bool ReadCount(std::FILE* f, int32_t& n) {
  unsigned char b[4];
  if (std::fseek(f, 80, SEEK_SET) != 0 || std::fread(b, 1, 4, f) != 4) return false;
  n = int32_t(U32(b));
  return true;
}

}  // namespace

int StlImporter::Open(CMesh& m, const char* filename, MeshLoadCallback cb) {
  bool binary = false;
  {
    File f(std::fopen(filename, "rb"));
    if (!f) return E_CANTOPEN;
    const int64_t length = Length(f.get());
    int32_t n = 0;
    // A count of 300 needs exactly 84 + 50 * 300 = 15084 bytes. The 64-bit product keeps large
    // counts from overflowing.
    if (ReadCount(f.get(), n) && length == kHeaderSize + kFacetSize * int64_t(n)) binary = true;
    unsigned char probe[128];
    const size_t got = length >= kHeaderSize && std::fseek(f.get(), 84, SEEK_SET) == 0
                           ? std::fread(probe, 1, sizeof probe, f.get())
                           : 0;
    for (size_t i = 0; i < got; ++i) binary = binary || probe[i] > 127;
  }
  return binary ? OpenBinary(m, filename, cb) : OpenAscii(m, filename, cb);
}

int StlImporter::OpenBinary(CMesh& m, const char* filename, MeshLoadCallback cb) {
  File f(std::fopen(filename, "rb"));
  if (!f) return E_CANTOPEN;
  const int64_t length = Length(f.get());
  int32_t n = 0;
  const bool counted = ReadCount(f.get(), n);
  m.Clear();
  // Only the facets the file holds are read; a count it can't back, or a
  // negative one, is a premature end.
  const int64_t held = length >= kHeaderSize ? (length - kHeaderSize) / kFacetSize : 0;
  const int64_t facets = !counted || n < 0 ? 0 : n > held ? held : n;
  // With a count of 5 in a 184-byte file, held is 2: two facets load and the result is still
  // E_UNESPECTEDEOF.
  int r = counted && n >= 0 && n <= held ? int(E_NOERROR) : int(E_UNESPECTEDEOF);
  size_t filled = 0;
  try {
    AddFacesAt(m, size_t(facets));
    AddVerticesAt(m, size_t(facets) * 3);
    unsigned char rec[kFacetSize];
    for (int64_t i = 0; i < facets; ++i) {
      // Inside the loop n is above 0, as facets never exceeds it, so the division is defined.
      if (cb != nullptr && i % 1000 == 0) cb(int(i * 100 / n), "STL Mesh Loading");
      if (std::fread(rec, 1, sizeof rec, f.get()) != sizeof rec) {
        r = E_UNESPECTEDEOF;
        break;
      }
      CFace& face = m.face[size_t(i)];
      for (int k = 0; k < 3; ++k) {
        CVertex& v = m.vert[size_t(i) * 3 + size_t(k)];
        // Bytes 0 to 11 hold the normal; the corners start at 12, 24 and 36, and the last two
        // bytes are ignored.
        const unsigned char* p = rec + 12 + 12 * k;
        v.P = Point3f(F32(p), F32(p + 4), F32(p + 8));
        face.V(k) = &v;
      }
      filled = size_t(i) + 1;
    }
  } catch (const std::bad_alloc&) {
    r = E_UNESPECTEDEOF;
  }
  // Also runs after bad_alloc, when filled may be 0 although faces were already added.
  KeepFilled(m, filled * 3, filled);
  return r;
}

int StlImporter::OpenAscii(CMesh& m, const char* filename, MeshLoadCallback cb) {
  File f(std::fopen(filename, "r"));
  if (!f) return E_CANTOPEN;
  std::FILE* fp = f.get();
  const int64_t length = Length(fp);
  m.Clear();
  for (int c = std::fgetc(fp); c != EOF && c != '\n'; c = std::fgetc(fp)) {
  }
  int64_t pass = 0;
  size_t facets = 0;
  // Skipped words need no check: a facet stands or falls by its numbers.
  auto skip = [fp](const char* format) { return std::fscanf(fp, format) == EOF; };
  try {
    while (!std::feof(fp)) {
      ++pass;
      if (cb != nullptr && pass % 1000 == 0 && length > 0)
        cb(int(int64_t(std::ftell(fp)) * 100 / length), "STL Mesh Loading");
      float n[3];
      if (std::fscanf(fp, "%*s %*s %f %f %f\n", &n[0], &n[1], &n[2]) != 3) continue;
      skip("%*s %*s");
      Point3f p[3];
      // The corners go to locals first, so this early return leaves no half-built facet behind.
      for (Point3f& q : p)
        if (std::fscanf(fp, "%*s %f %f %f\n", &q[0], &q[1], &q[2]) != 3) return E_UNESPECTEDEOF;
      skip("%*s");
      skip("%*s");
      // End of file is set here when endfacet is the file's last word with no line end after it;
      // that facet isn't added.
      if (std::feof(fp)) break;
      AddFacesAt(m, 1);
      AddVerticesAt(m, 3);
      // References are taken after both additions, because growing a vector can move its elements.
      CFace& face = m.face.back();
      for (int k = 0; k < 3; ++k) {
        CVertex& v = m.vert[facets * 3 + size_t(k)];
        v.P = p[k];
        face.V(k) = &v;
      }
      ++facets;
    }
  } catch (const std::bad_alloc&) {
    // The half-made last facet goes.
    KeepFilled(m, facets * 3, facets);
    return E_UNESPECTEDEOF;
  }
  return E_NOERROR;
}

}  // namespace io
}  // namespace tri
}  // namespace qel
