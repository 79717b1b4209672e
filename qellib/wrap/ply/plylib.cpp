/*
 * Turns the text header of a PLY file into elements with their properties, then walks the body
 * through one function pointer per property. Open comes first, since it fills the declarations
 * that AddToRead checks a binding against. SetCurrentElement then picks the routine for each
 * property of one element, so its bindings have to be in place by then. Read runs those routines
 * in declaration order and moves the shared file position on, so elements are consumed in header
 * order, each as many times as it declares.
 */
#include <wrap/ply/plylib.h>

#include <wrap/ply/ply_read_routines.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qel {
namespace ply {
namespace {

// Header lines are read in pieces of this many characters.
constexpr size_t kLinePiece = 510;

struct TypeName {
  const char* first;
  const char* second;
};

// Indexed by PlyTypes, so the rows must follow that enum: FindType returns the row number as the
// type code. Row 0 only fills the place of T_NOTYPE and is not searched.
const TypeName kTypeNames[T_MAXTYPE] = {
    {"none", "none"},   {"char", "int8"},   {"short", "int16"},  {"int", "int32"},      {"uchar", "uint8"},
    {"ushort", "uint16"}, {"uint", "uint32"}, {"float", "float32"}, {"double", "float64"},
};

// Indexed by PlyError; a code added to that enum needs its text at the same position here.
const char* const kErrorTexts[E_MAXPLYERRORS] = {
    "No errors",          "Can't open file",        "Header not found",         "Eof in header",
    "Format not found",   "Syntax error on header", "Property without element", "Bad type name",
    "Element not found",  "Property not found",     "Bad type on addtoread",    "Incompatible type",
    "Bad cast",
};

struct FormatName {
  const char* name;
  int format;
};

const FormatName kFormats[] = {{"ascii", F_ASCII}, {"binary_little_endian", F_BINLITTLE}, {"binary_big_endian", F_BINBIG}};

// A word with its offset in the line, kept so that a comment's text can be cut from the original
// line with its spacing intact.
struct Token {
  size_t at;
  std::string text;
};

// Counting the carriage return as a separator lets headers with CRLF line ends parse like the
// others. A blank line gives an empty vector.
std::vector<Token> Tokens(const std::string& line) {
  std::vector<Token> out;
  const char* sep = " \t\n\r";
  size_t i = line.find_first_not_of(sep);
  while (i != std::string::npos) {
    const size_t e = line.find_first_of(sep, i);
    out.push_back({i, line.substr(i, e == std::string::npos ? std::string::npos : e - i)});
    i = e == std::string::npos ? e : line.find_first_not_of(sep, e);
  }
  return out;
}

bool ValidType(int t) { return t > T_NOTYPE && t < T_MAXTYPE; }

}  // namespace

const int TypeSize[T_MAXTYPE] = {0, 1, 2, 4, 1, 2, 4, 4, 8};

const char* ReaderErrorText(int code) { return code >= 0 && code < E_MAXPLYERRORS ? kErrorTexts[code] : nullptr; }

// Copying bytes lets place sit at any alignment. Signed and unsigned types of one width share a
// branch because their stored bits are the same: 300 as T_CHAR keeps 300 - 256 = 44. An unknown
// type writes nothing.
void StoreCount(void* place, int type, int value) {
  switch (type) {
    case T_CHAR:
    case T_UCHAR: {
      const uint8_t v = static_cast<uint8_t>(value);
      std::memcpy(place, &v, 1);
      break;
    }
    case T_SHORT:
    case T_USHORT: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(place, &v, 2);
      break;
    }
    case T_INT:
    case T_UINT:
      std::memcpy(place, &value, 4);
      break;
    case T_FLOAT: {
      const float v = static_cast<float>(value);
      std::memcpy(place, &v, 4);
      break;
    }
    case T_DOUBLE: {
      const double v = value;
      std::memcpy(place, &v, 8);
      break;
    }
    default:
      break;
  }
}

PlyPropertyDecl* PlyElementDecl::FindProperty(const char* name) {
  for (PlyPropertyDecl& p : props)
    if (p.name == name) return &p;
  return nullptr;
}

void PlyElementDecl::AddProperty(const char* name, int type, int isList, int countType) {
  PlyPropertyDecl p;
  p.name = name;
  p.type = type;
  p.isList = isList;
  p.countType = countType;
  props.push_back(std::move(p));
}

// The first check that fails picks the code, and all of them come before the first write to the
// binding. isList is compared as a number with the declared 0 or 1, so a list must be passed as
// exactly 1.
int PlyElementDecl::AddToRead(const char* propName, int fileType, int memType, int memOffset, int isList,
                              int allocList, int countFileType, int countMemType, int countOffset,
                              int listCapacity) {
  PlyPropertyDecl* p = FindProperty(propName);
  if (p == nullptr) return E_PROPNOTFOUND;
  if (!ValidType(fileType) || !ValidType(memType)) return E_BADTYPE;
  if (isList && (!ValidType(countFileType) || !ValidType(countMemType))) return E_BADTYPE;
  if (isList != p->isList || fileType != p->type) return E_INCOMPATIBLETYPE;
  if (isList && countFileType != p->countType) return E_INCOMPATIBLETYPE;
  // No routine turns a float into an integer.
  if (!HasConversion(fileType, memType)) return E_BADCAST;
  PlyFieldBinding& b = p->binding;
  b.fileType = fileType;
  b.memType = memType;
  b.memOffset = memOffset;
  b.isList = isList;
  b.allocList = allocList;
  b.countFileType = countFileType;
  b.countMemType = countMemType;
  b.countOffset = countOffset;
  b.listCapacity = listCapacity > 0 ? listCapacity : 0;
  // Without this mark SetCurrentElement would replace the types by the declared ones and pick a
  // routine that reads past the value.
  p->stored = 1;
  return E_NOERROR;
}

PlyReader::PlyReader() = default;
PlyReader::~PlyReader() = default;

int PlyReader::FindType(const char* name) {
  if (name == nullptr) return -1;
  for (int t = T_CHAR; t < T_MAXTYPE; ++t)
    if (std::strcmp(name, kTypeNames[t].first) == 0 || std::strcmp(name, kTypeNames[t].second) == 0) return t;
  return -1;
}

PlyElementDecl* PlyReader::FindElement(const char* name) {
  for (PlyElementDecl& e : elements)
    if (e.name == name) return &e;
  return nullptr;
}

int PlyReader::AddToRead(const char* elemName, const char* propName, int fileType, int memType, int memOffset,
                         int isList, int allocList, int countFileType, int countMemType, int countOffset,
                         int listCapacity) {
  PlyElementDecl* e = FindElement(elemName);
  if (e == nullptr) {
    error = E_ELEMNOTFOUND;
    return -1;
  }
  const int r = e->AddToRead(propName, fileType, memType, memOffset, isList, allocList, countFileType, countMemType,
                             countOffset, listCapacity);
  if (r != E_NOERROR) {
    error = r;
    return -1;
  }
  return 0;
}

int PlyReader::AddToRead(const PlyFieldBinding& b) {
  return AddToRead(b.elemName, b.propName, b.fileType, b.memType, b.memOffset, b.isList, b.allocList,
                   b.countFileType, b.countMemType, b.countOffset, b.listCapacity);
}

const char* PlyReader::ElementName(int i) const {
  return i >= 0 && i < int(elements.size()) ? elements[size_t(i)].name.c_str() : nullptr;
}

int PlyReader::ElementCount(int i) const { return i >= 0 && i < int(elements.size()) ? elements[size_t(i)].count : 0; }

// Call it after the element's AddToRead calls: a property bound later keeps its old routine until
// this runs again. An index out of range leaves no current element, which makes Read fail.
void PlyReader::SetCurrentElement(int i) {
  cure = nullptr;
  if (i < 0 || i >= int(elements.size())) return;
  cure = &elements[size_t(i)];
  for (PlyPropertyDecl& p : cure->props) {
    p.binding.byteOrder = format;
    if (!p.stored) {
      // Reading past needs the declared types.
      p.binding.fileType = p.type;
      p.binding.isList = p.isList;
      p.binding.countFileType = p.countType;
    }
    p.readFn = ChooseReadFn(format, p.stored != 0, p.binding);
  }
}

// Instances aren't counted here, so the caller stops after ElementCount calls. On failure, record
// may already hold the values that came before the bad one.
int PlyReader::Read(void* record) {
  if (cure == nullptr || !file.IsOpen()) return -1;
  for (const PlyPropertyDecl& p : cure->props) {
    if (p.readFn == nullptr || (record == nullptr && p.stored)) return -1;
    if (!p.readFn(file, record, &p.binding)) return -1;
  }
  return 0;
}

// Divides instead of multiplying, so a huge count can't overflow. A list adds only its count,
// since it may be empty: an int and a uchar-counted list need 4 + 1 = 5 bytes, so 15 bytes hold 3
// instances.
bool PlyReader::CanHold(int i, int64_t instances) const {
  if (i < 0 || i >= int(elements.size()) || instances < 0) return false;
  int64_t least = 0;
  for (const PlyPropertyDecl& p : elements[size_t(i)].props)
    least += format == F_ASCII ? 2 : TypeSize[p.isList ? p.countType : p.type];
  // An element without properties adds up to 0, which would make the division below undefined.
  if (least < 1) least = 1;
  // The last ascii value needs no separator after it; an unknown size
  // (not a regular file) is already the largest count.
  const int64_t rest = file.Remaining();
  const int64_t room = rest < INT64_MAX && format == F_ASCII ? rest + 1 : rest;
  return instances <= room / least;
}

bool PlyReader::ReadHeaderPiece(std::string& piece) {
  if (!file.ReadLine(piece, kLinePiece)) return false;
  header += piece;
  return true;
}

// Clears the header text and the current element, while elements and comments keep what an earlier
// Open added.
int PlyReader::Open(const char* path) {
  file.Close();
  header.clear();
  cure = nullptr;
  if (path == nullptr || !file.Open(path)) {
    error = E_CANTOPEN;
    return -1;
  }
  header.reserve(1536);
  error = ParseHeader();
  if (error != E_NOERROR) {
    file.Close();
    return -1;
  }
  return 0;
}

// The first two lines are fixed by position; declarations and comments then follow until
// end_header. Too few words give E_UNESPEOF on the format line but E_SYNTAX in a declaration, and
// a blank line gives E_UNESPEOF anywhere after the first line.
int PlyReader::ParseHeader() {
  std::string line;
  if (!ReadHeaderPiece(line)) return E_UNESPEOF;
  if (line.compare(0, 3, "ply") != 0) return E_NOTHEADER;

  if (!ReadHeaderPiece(line)) return E_UNESPEOF;
  std::vector<Token> t = Tokens(line);
  if (t.empty()) return E_UNESPEOF;
  if (t[0].text != "format") return E_NOFORMAT;
  if (t.size() < 2) return E_UNESPEOF;
  // Reset first, so that a reader opened again can't keep the format of its last file when the new
  // name is unknown.
  format = F_UNSPECIFIED;
  for (const FormatName& f : kFormats)
    if (t[1].text == f.name) format = f.format;
  if (format == F_UNSPECIFIED) return E_NOFORMAT;
  if (t.size() < 3) return E_UNESPEOF;
  version = static_cast<float>(std::strtod(t[2].text.c_str(), nullptr));

  PlyElementDecl* current = nullptr;
  for (;;) {
    if (!ReadHeaderPiece(line)) return E_UNESPEOF;
    t = Tokens(line);
    if (t.empty()) return E_UNESPEOF;
    const std::string& key = t[0].text;
    if (key == "comment" || key == "obj_info") {
      // Skips the keyword and one separator, keeping the rest with its line end. A bare "comment"
      // and its newline make 8 characters and rest is 8, so the text is empty.
      const size_t rest = t[0].at + key.size() + 1;
      comments.push_back(rest < line.size() ? line.substr(rest) : std::string());
    } else if (key == "end_header") {
      return E_NOERROR;
    } else if (key == "element") {
      if (t.size() < 3) return E_SYNTAX;
      // strtol sets errno on overflow but doesn't clear it on success, so a leftover ERANGE would
      // refuse a good count.
      errno = 0;
      char* end = nullptr;
      const long count = std::strtol(t[2].text.c_str(), &end, 10);
      // A count below zero or beyond an int declares nothing readable.
      if (count < 0 || count > INT_MAX || errno == ERANGE) return E_SYNTAX;
      PlyElementDecl e;
      e.name = t[1].text;
      e.count = static_cast<int32_t>(count);
      elements.push_back(std::move(e));
      // push_back may move the elements, so the pointer is taken again after each one.
      current = &elements.back();
    } else if (key == "property") {
      if (current == nullptr) return E_PROPOUTSIDEELEMENT;
      if (t.size() < 2) return E_SYNTAX;
      if (t[1].text == "list") {
        if (t.size() < 3) return E_SYNTAX;
        const int countType = FindType(t[2].text.c_str());
        if (countType < 0) return E_BADTYPENAME;
        if (t.size() < 4) return E_SYNTAX;
        const int type = FindType(t[3].text.c_str());
        if (type < 0) return E_BADTYPENAME;
        if (t.size() < 5) return E_SYNTAX;
        current->AddProperty(t[4].text.c_str(), type, 1, countType);
      } else {
        const int type = FindType(t[1].text.c_str());
        if (type < 0) return E_BADTYPENAME;
        if (t.size() < 3) return E_SYNTAX;
        current->AddProperty(t[2].text.c_str(), type, 0, T_NOTYPE);
      }
    } else {
      return E_SYNTAX;
    }
  }
}

}  // namespace ply
}  // namespace qel
