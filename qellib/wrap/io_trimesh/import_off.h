// Loads an OFF-family text file (OFF, COFF, NOFF, STOFF, ...) into a CMesh:
// positions, optional normals and colours, polygons as triangle fans with the
// quad diagonal picked by shape and fold. One load at a time, on the caller's
// thread: the used-diagonal set is shared by every call in the process.
#pragma once

#include <qel/complex/mesh.h>
#include <wrap/io_trimesh/io_mask.h>

#include <istream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace tri {
namespace io {

// Quad diagonals already used in the file being read, as ordered pairs.
extern std::set<std::pair<const CVertex*, const CVertex*>> OffUsedDiagonals;

// 148 colours, four equal components each.
extern const float (&OffColorMap)[148][4];

class OffImporter {
 public:
  enum Error {
    NoError = 0,
    CantOpen = 1,
    InvalidFile = 2,
    InvalidFile_MissingOFF = 3,
    UnsupportedFormat = 4,
    ErrorNotTriangularFace = 5,
    ErrorHighDimension = 6,
    ErrorDegenerateFace = 7
  };

  static int Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb = nullptr);

  // The tokens of the next line that is neither empty nor a '#' comment;
  // empty at the end of the input.
  static void NextLineTokens(std::istream& in, std::vector<std::string>& tokens);

  // May rotate the four corners so that the fan's diagonal is the better one
  // and no diagonal is used twice; any other length only empties the set.
  static void ChooseQuadDiagonal(std::vector<CVertex*>& quad);
};

}  // namespace io
}  // namespace tri
}  // namespace qel
