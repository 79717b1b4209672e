// Loads a binary or ascii stereolithography file into a CMesh as a triangle
// soup: three vertices of its own per facet, facet normals dropped. The form
// is told from the file's length and bytes. One load on the caller's thread.
#pragma once

#include <qel/complex/mesh.h>
#include <wrap/io_trimesh/io_mask.h>

namespace qel {
namespace tri {
namespace io {

class StlImporter {
 public:
  enum Error { E_NOERROR = 0, E_CANTOPEN = 1, E_UNESPECTEDEOF = 2 };

  static int Open(CMesh& m, const char* filename, MeshLoadCallback cb = nullptr);
  static int OpenBinary(CMesh& m, const char* filename, MeshLoadCallback cb = nullptr);
  static int OpenAscii(CMesh& m, const char* filename, MeshLoadCallback cb = nullptr);
};

}  // namespace io
}  // namespace tri
}  // namespace qel
