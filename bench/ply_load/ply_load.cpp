// Benchmark: loading large PLY files into a CMesh on one core. Writes a binary
// little-endian file of 5 M vertices (position, normal, colour) and 10 M
// triangles, and an ascii file of 1 M vertices and 2 M triangles, into a
// temporary folder, loads each through the PLY importer and prints the times
// against the targets (binary <= 3 s, ascii <= 6 s).
// Usage: ply_load [vertices_binary faces_binary vertices_ascii faces_ascii]

#include <wrap/io_trimesh/import_ply.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The fields hold 27 bytes but alignment normally pads the struct to 28, which is why the writer
// emits each array separately instead of the whole struct.
struct VertexOut {
  float p[3];
  float n[3];
  uint8_t c[3];
};

// Lays the vertices out in rows of 2000: i = 4001 gives x = 1, y = 2. The colour is the low three
// bytes of i, here 161, 15 and 0.
VertexOut MakeVertex(int64_t i) {
  const float x = float(i % 2000), y = float(i / 2000);
  VertexOut v{{x, y, std::sin(x * 0.01f) * std::cos(y * 0.01f)}, {0, 0, 1},
              {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)}};
  return v;
}

// Faces 2k and 2k + 1 are the two halves of one grid cell: j = 5 gives a = 2 and the corners 3,
// 2003, 2002. The modulus keeps the largest index, a + 2001, at nv - 1 or below, so nv must exceed
// 2001. With the default 5 M vertices and 10 M faces, the last 2001 cells repeat the first ones.
void MakeFace(int64_t j, int64_t nv, int32_t out[3]) {
  const int64_t a = (j / 2) % (nv - 2001);
  if (j % 2 == 0) {
    out[0] = int32_t(a);
    out[1] = int32_t(a + 1);
    out[2] = int32_t(a + 2000);
  } else {
    out[0] = int32_t(a + 1);
    out[1] = int32_t(a + 2001);
    out[2] = int32_t(a + 2000);
  }
}

// The property order and types must match what both writers emit: six floats and three bytes per
// vertex, then a one-byte count and three 32-bit indices per face.
std::string Header(const char* format, int64_t nv, int64_t nf) {
  return std::string("ply\nformat ") + format + " 1.0\ncomment ply_load benchmark\nelement vertex " +
         std::to_string(nv) +
         "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
         "property float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\nelement face " +
         std::to_string(nf) + "\nproperty list uchar int vertex_indices\nend_header\n";
}

// Numbers go out in the machine's own byte order, so the header's little-endian claim holds on a
// little-endian host. A vertex takes 27 bytes and a face 13, about 265 MB at the default sizes.
bool WriteBinary(const std::string& path, int64_t nv, int64_t nf) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::string h = Header("binary_little_endian", nv, nf);
  std::fwrite(h.data(), 1, h.size(), f);
  for (int64_t i = 0; i < nv; ++i) {
    const VertexOut v = MakeVertex(i);
    std::fwrite(v.p, 4, 3, f);
    std::fwrite(v.n, 4, 3, f);
    std::fwrite(v.c, 1, 3, f);
  }
  for (int64_t j = 0; j < nf; ++j) {
    int32_t c[3];
    MakeFace(j, nv, c);
    const uint8_t three = 3;
    std::fwrite(&three, 1, 1, f);
    std::fwrite(c, 4, 3, f);
  }
  // Closing flushes what is still buffered, so a failure of that last write is reported here.
  return std::fclose(f) == 0;
}

bool WriteAscii(const std::string& path, int64_t nv, int64_t nf) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const std::string h = Header("ascii", nv, nf);
  std::fwrite(h.data(), 1, h.size(), f);
  for (int64_t i = 0; i < nv; ++i) {
    const VertexOut v = MakeVertex(i);
    // %g keeps six significant digits, so the sine heights are rounded while the whole-number x
    // and y of the default grid print exactly.
    std::fprintf(f, "%g %g %g %g %g %g %d %d %d\n", v.p[0], v.p[1], v.p[2], v.n[0], v.n[1], v.n[2], v.c[0], v.c[1],
                 v.c[2]);
  }
  for (int64_t j = 0; j < nf; ++j) {
    int32_t c[3];
    MakeFace(j, nv, c);
    // The leading 3 is the list length that the header declares before the indices.
    std::fprintf(f, "3 %d %d %d\n", c[0], c[1], c[2]);
  }
  return std::fclose(f) == 0;
}

// Loads the file and checks the result; returns seconds, or -1 on failure.
double Load(const std::string& path, int64_t nv, int64_t nf) {
  CMesh m;
  int mask = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const int r = qel::tri::io::PlyImporter::Open(m, path.c_str(), mask);
  // Taken before the checks and before the mesh is destroyed, so only the import is timed.
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r != 0 || m.vn != nv || m.fn != nf) {
    std::printf("load of %s failed: %d (%s), vn %d, fn %d\n", path.c_str(), r,
                qel::tri::io::PlyImporter::ErrorText(r), m.vn, m.fn);
    return -1;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t nvb = 5000000, nfb = 10000000, nva = 1000000, nfa = 2000000;
  // The sizes are replaced all four together; with another argument count the defaults stay.
  if (argc == 5) {
    nvb = std::atoll(argv[1]);
    nfb = std::atoll(argv[2]);
    nva = std::atoll(argv[3]);
    nfa = std::atoll(argv[4]);
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp ? tmp : "/tmp") + "/ply_load_XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
  // buffer, and the file paths can only be built afterwards.
  if (!mkdtemp(&folder[0])) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string bin = folder + "/binary.ply", asc = folder + "/ascii.ply";
  int status = 0;
  // If the binary file fails, the ascii one is not attempted. Both outcomes still reach the
  // cleanup below.
  if (!WriteBinary(bin, nvb, nfb) || !WriteAscii(asc, nva, nfa)) {
    std::printf("cannot write the files in %s\n", folder.c_str());
    status = 1;
  } else {
    const double tb = Load(bin, nvb, nfb);
    const double ta = Load(asc, nva, nfa);
    std::printf("binary little-endian, %lld vertices, %lld triangles: %.2f s (target 3 s)\n", (long long)nvb,
                (long long)nfb, tb);
    std::printf("ascii, %lld vertices, %lld triangles: %.2f s (target 6 s)\n", (long long)nva, (long long)nfa, ta);
    // Only a failed load, marked by -1, changes the exit status; a missed target is visible only
    // in the printed times.
    if (tb < 0 || ta < 0) status = 1;
  }
  // rmdir removes only an empty folder, so the files go first. Removing one that was never written
  // merely fails.
  std::remove(bin.c_str());
  std::remove(asc.c_str());
  rmdir(folder.c_str());
  return status;
}
