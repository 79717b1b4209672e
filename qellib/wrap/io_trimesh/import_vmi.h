// Loads the library's own binary mesh image (VMI) into a CMesh: a header that
// names the writer's components, then the shot, counters, raw vertex and face
// records and every named attribute. The file is checked whole before the
// mesh is touched. One load at a time, on the caller's thread.
#pragma once

#include <qel/complex/mesh.h>
#include <wrap/io_trimesh/io_mask.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {
namespace tri {
namespace io {

// The bytes of a VMI file and how far they are read. Every read is checked
// against what is left.
class VmiFile {
 public:
  bool Load(const char* filename);
  bool Read(void* out, size_t n);
  bool U32(uint32_t& v);
  bool Skip(size_t n);
  const char* Here() const { return bytes_.data() + pos_; }
  size_t Left() const { return bytes_.size() - pos_; }

 private:
  std::vector<char> bytes_;
  size_t pos_ = 0;
};

class VmiImporter {
 public:
  enum Error { E_NOERROR = 0, E_VERTEX_SIGNATURE = 1, E_FACE_SIGNATURE = 2, E_GENERAL = 3 };
  enum ElementKind { kVertex, kFace, kMesh };

  // 3 also for a file that is cut short or whose data can't be stored (see
  // the source); the mesh is then left as it was, apart from the header's box.
  static int Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb = nullptr);

  // False when the header is cut short or lacks "end_header".
  static bool ReadHeader(VmiFile& file, std::vector<std::string>& vertexNames, std::vector<std::string>& faceNames,
                         int& vn, int& fn, float box[6], int& mask);
  // A length, then that many bytes; the text ends at the first zero byte.
  static bool ReadText(VmiFile& file, std::string& text);
  static bool VertexOptionalMask(VmiFile& file, int& mask);
  static bool FaceOptionalMask(VmiFile& file, int& mask);
  static int VertexComponentBit(std::string name);
  static int FaceComponentBit(std::string name);
  // One attribute block entry; element i of data at byte i * s. Sizes above
  // 1048576 bytes are not stored.
  static void AddAttributeData(ElementKind kind, CMesh& m, const char* name, unsigned s, const void* data);
};

}  // namespace io
}  // namespace tri
}  // namespace qel
