// The one door through which scenegen loads a mesh file: picks the importer
// by the name's extension (PLY, STL, OFF, OBJ, VMI), runs it, and explains its
// result code afterwards. The type of the last load is process-wide: one load
// and its ErrorText at a time, on one thread.
#pragma once

#include <qel/complex/mesh.h>
#include <wrap/io_trimesh/io_mask.h>

#include <string>

namespace qel {
namespace tri {
namespace io {

class MeshImporter {
 public:
  enum Type { None = 0, Ply = 1, Stl = 2, Off = 3, Obj = 4, Vmi = 5 };

  // The chosen importer's result, or 1 (with mesh and mask untouched) when
  // no extension matches.
  static int Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb = nullptr);
  // The text of code as the importer of the last Open numbers it; never null.
  static const char* ErrorText(int code);

  static int lastType;
};

// The name ends in the extension, letters compared in small case; no dot is
// needed.
bool FileHasExtension(std::string name, std::string extension);

}  // namespace io
}  // namespace tri
}  // namespace qel
