// Loads a PLY file (any encoding) into a CMesh through the PLY file reader:
// binds the properties it knows into fixed records, trying alternative types
// and names, then walks the elements in file order. Polygons become fans,
// strips and range grids become triangles, a camera element sets the shot,
// "TextureFile" comments name textures. One load runs on the caller's thread.
#pragma once

#include <qel/complex/mesh.h>
#include <wrap/io_trimesh/io_mask.h>
#include <wrap/ply/plylib.h>

#include <cstdint>
#include <string>

namespace qel {
namespace tri {
namespace io {

struct PlyLoadInfo {
  int status = 0;
  int mask = 0;
  MeshLoadCallback cb = nullptr;
  // Extra scalar bindings whose memOffset is the byte offset inside CVertex
  // (or CFace) where the value goes.
  int vertexDataCount = 0;
  const ply::PlyFieldBinding* vertexData = nullptr;
  int faceDataCount = 0;
  const ply::PlyFieldBinding* faceData = nullptr;
  std::string header;
};

// The records the reader fills, one instance at a time.
struct PlyVertexRecord {
  float position[3];
  float normal[3];
  int32_t flags;
  float quality;
  float intensity;
  uint8_t red, green, blue;
  uint8_t data[256];
  float radius;
  float u, v, w;
};

struct PlyFaceRecord {
  int32_t size;  // vertex count, kept whole
  int32_t v[512];
  int32_t flags;
  float quality;
  float texcoord[32];
  uint8_t ntexcoord;
  int32_t texcoordind;
  float colors[32];
  uint8_t ncolors;
  uint8_t red, green, blue;
  uint8_t data[256];
};

struct PlyEdgeRecord {
  int32_t vertex1;
  int32_t vertex2;
};

struct PlyStripRecord {
  int32_t size;
  int32_t* v;  // allocated by the reader, freed by the importer
};

struct PlyGridCellRecord {
  uint8_t num_pts;
  int32_t pts[5];
};

struct PlyCameraRecord {
  float view_px, view_py, view_pz;
  float x_axisx, x_axisy, x_axisz;
  float y_axisx, y_axisy, y_axisz;
  float z_axisx, z_axisy, z_axisz;
  float focal;
  float scalex, scaley;
  float centerx, centery;
  int32_t viewportx, viewporty;
  float k1, k2, k3, k4;
};

class PlyImporter {
 public:
  enum Error {
    E_NO_VERTEX = 14,
    E_NO_FACE = 15,
    E_SHORTFILE = 16,
    E_NO_3VERTINFACE = 17,
    E_BAD_VERT_INDEX = 18,
    E_NO_6TCOORD = 19,
    E_DIFFER_COLORS = 20,
    E_BAD_VERT_INDEX_EDGE = 21,
    E_MAXPLYINFOERRORS = 22
  };

  // 0 on success, else a status code whose text ErrorText gives; the
  // components found are reported through mask.
  static int Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb = nullptr);
  static int Open(CMesh& m, const char* filename, PlyLoadInfo& pi);
  static const char* ErrorText(int code);
};

// name with every "<this>" (letters in any case) replaced by the PLY file's
// base name without a final ".ply".
std::string ExpandTextureName(const std::string& name, const std::string& plyFileName);

}  // namespace io
}  // namespace tri
}  // namespace qel
