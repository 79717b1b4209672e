// Reader of PLY files (ascii, binary little- and big-endian). It parses the
// header into element declarations, lets a caller bind chosen properties to
// byte offsets in a plain record (each binding naming the exact file type the
// header declares), and reads the body one instance at a time into such a
// record, converting every bound value and reading past every unbound one.
// It knows nothing of meshes. One reader per file, on one thread.
#pragma once

#include <wrap/ply/ply_input.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qel {
namespace ply {

enum PlyTypes { T_NOTYPE, T_CHAR, T_SHORT, T_INT, T_UCHAR, T_USHORT, T_UINT, T_FLOAT, T_DOUBLE, T_MAXTYPE };

enum PlyFormat { F_UNSPECIFIED, F_ASCII, F_BINLITTLE, F_BINBIG };

enum PlyError {
  E_NOERROR,
  E_CANTOPEN,
  E_NOTHEADER,
  E_UNESPEOF,
  E_NOFORMAT,
  E_SYNTAX,
  E_PROPOUTSIDEELEMENT,
  E_BADTYPENAME,
  E_ELEMNOTFOUND,
  E_PROPNOTFOUND,
  E_BADTYPE,
  E_INCOMPATIBLETYPE,
  E_BADCAST,
  E_MAXPLYERRORS
};

// Size in a binary file of each type code (index 0 gives 0).
extern const int TypeSize[T_MAXTYPE];

// Text of a reader error code 0..12; null outside.
const char* ReaderErrorText(int code);

// Where one property goes in the caller's record. Callers keep static tables
// of these; byteOrder is set by the reader.
struct PlyFieldBinding {
  const char* elemName;
  const char* propName;
  int32_t fileType;
  int32_t memType;
  int32_t memOffset;
  int32_t isList;
  int32_t allocList;
  int32_t countFileType;
  int32_t countMemType;
  int32_t countOffset;
  int32_t byteOrder;
  // In-place lists: the most values the record has room for at memOffset; a
  // longer list fails the read.
  int32_t listCapacity;

  int MemTypeSize() const { return memType > 0 && memType < T_MAXTYPE ? TypeSize[memType] : 0; }
};

using PlyReadFn = bool (*)(PlyInput& file, void* record, const PlyFieldBinding* binding);

struct PlyPropertyDecl {
  std::string name;
  int32_t type = T_NOTYPE;
  int32_t isList = 0;
  int32_t countType = T_NOTYPE;
  int32_t stored = 0;
  PlyFieldBinding binding{};
  PlyReadFn readFn = nullptr;
};

struct PlyElementDecl {
  std::string name;
  int32_t count = 0;
  std::vector<PlyPropertyDecl> props;

  PlyPropertyDecl* FindProperty(const char* name);
  void AddProperty(const char* name, int type, int isList, int countType);
  // 0, or the error code 9, 10, 11 or 12.
  int AddToRead(const char* propName, int fileType, int memType, int memOffset, int isList, int allocList,
                int countFileType, int countMemType, int countOffset, int listCapacity = 0);
};

class PlyReader {
 public:
  PlyReader();
  ~PlyReader();
  PlyReader(const PlyReader&) = delete;
  PlyReader& operator=(const PlyReader&) = delete;

  // Reads and parses the header: 0, or -1 with error set (file closed).
  int Open(const char* path);
  static int FindType(const char* name);
  PlyElementDecl* FindElement(const char* name);
  // 0 when accepted, else -1 with error set; no binding changes on failure.
  int AddToRead(const char* elemName, const char* propName, int fileType, int memType, int memOffset, int isList,
                int allocList, int countFileType, int countMemType, int countOffset, int listCapacity = 0);
  int AddToRead(const PlyFieldBinding& b);
  const char* ElementName(int i) const;
  int ElementCount(int i) const;
  void SetCurrentElement(int i);
  // One instance of the current element into record (null when nothing of
  // the element is bound): 0, or -1 at the first value that can't be read.
  int Read(void* record);

  // Whether the rest of the file can hold that many instances of element i
  // (each at least its smallest size: binary bytes, or two ascii characters
  // a value). Callers ask before allocating for a count from the header.
  bool CanHold(int i, int64_t instances) const;

  std::vector<PlyElementDecl> elements;
  std::vector<std::string> comments;
  PlyInput file;
  float version = 0;
  int32_t error = E_NOERROR;
  int32_t format = F_UNSPECIFIED;
  std::string header;
  PlyElementDecl* cure = nullptr;

 private:
  int ParseHeader();
  bool ReadHeaderPiece(std::string& piece);
};

// Writes value at place as the given type: the low 8, 16 or 32 bits, or as a
// float or double.
void StoreCount(void* place, int type, int value);

}  // namespace ply
}  // namespace qel
