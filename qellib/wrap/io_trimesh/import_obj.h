// Loads a Wavefront OBJ file and its MTL material library into a CMesh: a
// pre-scan counts statements and derives the load mask, the main pass fills
// the vertices and collects triangles (fans, or GLU's tessellator from five
// corners on), then makes every face at once. One load on the caller's thread.
#pragma once

#include <qel/complex/mesh.h>
#include <wrap/io_trimesh/io_mask.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace qel {
namespace tri {
namespace io {

struct ObjScanInfo {
  int mask = -1;  // -1: not yet scanned
  MeshLoadCallback callback = nullptr;
  int numVertices = 0;
  int numFaces = 0;
  int numTexCoords = 0;
  int numNormals = 0;
};

struct ObjMaterial {
  int textureIndex = -1;
  std::string name;
  float Ka[3] = {0, 0, 0};
  float Kd[3] = {1, 1, 1};
  float Ks[3] = {0, 0, 0};
  float Tr = 1;  // opaque until "d" or "Tr" says otherwise
  int illum = 0;
  float Ns = 0;
  std::string map;
};

struct ObjTriangle {
  int v[3];
  int n[3];
  int t[3];
  int16_t tInd;
  bool edge[3];
};

class ObjImporter {
 public:
  enum Error {
    E_NOERROR = 0,
    E_MATERIAL_LIBRARY = 3,
    E_MATERIAL_NOT_FOUND = 5,
    E_IDENTICAL_INDICES = 9,
    E_CANTOPEN = 10,
    E_UNESPECTEDEOF = 12,
    E_ABORTED = 14,
    E_NO_VERTEX = 16,
    E_BAD_VERTEX_STATEMENT = 20,
    E_BAD_TEXCOORD_STATEMENT = 22,
    E_BAD_NORMAL_STATEMENT = 24,
    E_LESS_THAN_3VERTINFACE = 26,
    E_BAD_VERT_INDEX = 28,
    E_BAD_TEXCOORD_INDEX = 30
  };

  static int Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb = nullptr);
  static int Open(CMesh& m, const char* filename, ObjScanInfo& info);
  static bool ScanFile(const char* filename, ObjScanInfo& info);
  // The tokens of the next statement that is neither empty nor a comment;
  // "#MRGB" colour blocks met on the way go to colours when it is given.
  static void NextStatement(std::istream& in, std::vector<std::string>& tokens, std::vector<Color4b>* colours);
  static bool ReadMaterialLibrary(const char* filename, std::vector<ObjMaterial>& materials,
                                  std::vector<std::string>& textures);
  // The form (v, v/t, v//n, v/t/n) is chosen by the mask, not by the token.
  static void SplitCorner(std::string token, int& v, int& n, int& t, int mask);
  // Negative indices count back from the end; true when index ends in range.
  static bool ResolveIndex(int& index, int count);
};

}  // namespace io
}  // namespace tri
}  // namespace qel
