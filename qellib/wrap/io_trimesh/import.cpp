/*
 * Matches the end of the file name against a small table, hands the mesh to the first importer
 * that fits and remembers that importer's type. ErrorText later picks its texts by the remembered
 * type, because the importers number their results differently: 1 is a file that can't be opened
 * for STL, but an incompatible vertex signature for VMI. So ErrorText must be called after Open
 * and before another Open changes the type.
 */
#include <wrap/io_trimesh/import.h>

#include <wrap/io_trimesh/import_obj.h>
#include <wrap/io_trimesh/import_off.h>
#include <wrap/io_trimesh/import_ply.h>
#include <wrap/io_trimesh/import_stl.h>
#include <wrap/io_trimesh/import_vmi.h>

#include <locale>

namespace qel {
namespace tri {
namespace io {
namespace {

// StlImporter::Open takes no mask, so the two components are set here, before the file is opened
// and even if opening fails.
int OpenStl(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb) {
  mask = Mask::IOM_VERTEXCOORD | Mask::IOM_FACEINDEX;
  return StlImporter::Open(m, filename, cb);
}

struct Importer {
  const char* extension;
  int type;
  int (*open)(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb);
};

const Importer kImporters[] = {
    {"ply", MeshImporter::Ply, &PlyImporter::Open},
    {"stl", MeshImporter::Stl, &OpenStl},
    {"off", MeshImporter::Off, &OffImporter::Open},
    {"obj", MeshImporter::Obj, &ObjImporter::Open},
    {"vmi", MeshImporter::Vmi, &VmiImporter::Open},
};

const char* const kStlTexts[] = {"No errors", "Can't open file", "Premature End of file"};

const char* const kOffTexts[] = {
    "No errors",
    "Can't open file",
    "Invalid file",
    "Invalid file: OFF file should have in the first line the OFF keyword as a first token",
    "Unsupported format",
    "Face with more than 3 vertices",
    "File with high dimensional vertexes are not supported",
    "Error Degenerate Face with less than 3 vertices",
};

// Entry code / 2: an even code and the next odd one share a text.
const char* const kObjTexts[] = {
    "No errors",
    "Material library file wrong or not found, a default white material is used",
    "Some materials definitions were not found, a default white material is used where no material was available",
    "Texture file not found",
    "Identical index vertices found in the same face",
    "Can't open file",
    "Premature End of file",
    "File opening aborted",
    "No vertex field found",
    "No face field found",
    "Vertex statement with less than 3 coords",
    "Texture coords statement with less than 2 coords",
    "Vertex normal statement with less than 3 coords",
    "Face with less than 3 vertices",
    "Bad vertex index in face",
    "Bad texture coords index in face",
};

const char* const kVmiTexts[] = {
    "No errors",
    "The file has a incompatible vertex signature",
    "The file has a incompatible Face signature",
    "General failure of the file opening",
};

// N comes from the array itself, so a text added to a table widens the accepted range with it. A
// code below 0 or from N on never reaches the array.
template <size_t N>
const char* Lookup(const char* const (&texts)[N], int entry) {
  return entry >= 0 && size_t(entry) < N ? texts[entry] : "Unknown error";
}

}  // namespace

int MeshImporter::lastType = MeshImporter::None;

int MeshImporter::Open(CMesh& m, const char* filename, int& mask, MeshLoadCallback cb) {
  for (const Importer& i : kImporters) {
    if (filename == nullptr || !FileHasExtension(filename, i.extension)) continue;
    const int r = i.open(m, filename, mask, cb);
    lastType = i.type;
    return r;
  }
  // Forgets the load before, so that ErrorText answers the 1 below with "Unknown type". A null
  // name ends here too.
  lastType = None;
  return 1;
}

const char* MeshImporter::ErrorText(int code) {
  switch (lastType) {
    case Ply: return PlyImporter::ErrorText(code);
    case Stl: return Lookup(kStlTexts, code);
    case Off: return Lookup(kOffTexts, code);
    // 9 / 2 is 4, the text on identical indices; 28 / 2 is 14, the bad vertex index.
    case Obj: return Lookup(kObjTexts, code / 2);
    case Vmi: return Lookup(kVmiTexts, code);
    default: return "Unknown type";
  }
}

bool FileHasExtension(std::string name, std::string extension) {
  const std::locale loc;
  for (char& c : name) c = std::tolower(c, loc);
  for (char& c : extension) c = std::tolower(c, loc);
  // The length test must come first: for a name shorter than the extension the subtraction would
  // wrap round. "A.PLY" against "ply" compares from 5 - 3 = 2.
  return name.size() >= extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

}  // namespace io
}  // namespace tri
}  // namespace qel
