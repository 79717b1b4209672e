/*
 * Checks the PLY reader from header to body by writing small crafted files and reading them back.
 * Header tests compare error codes and parsed declarations. Binding tests try AddToRead against a
 * fixed header, and body tests go through the full order of open, bind, select the element and
 * read into a plain record. Many tests run a table of cases with a fresh reader for each, because
 * declarations pile up in a reader that is opened again.
 */
#include <wrap/ply/plylib.h>
#include <wrap/ply/ply_test_files.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace ply {
namespace {

using testing::Bytes;
using testing::WriteFile;

// The two opening lines of a valid ascii header, so that a case built on it fails only for what
// follows them.
const std::string kAscii = "ply\nformat ascii 1.0\n";

// Each call rewrites the same h.ply, so a test should be done with one reader's body before it
// opens the next.
int OpenText(const std::string& text, PlyReader& r) { return r.Open(WriteFile("h.ply", text).c_str()); }

// Walks the parser line by line: the magic word, the format line, then elements, properties,
// unknown keywords and over-long lines. The expected codes also pin the order of the checks, for
// instance that a misspelt type is reported as E_BADTYPENAME.
TEST(PlyHeader, ErrorTable) {
  // With "comment " this makes 608 characters: the first piece takes 510, and the other 98 arrive
  // as a line whose first word is no keyword, hence E_SYNTAX.
  const std::string longText(600, 'x');
  // The line fills one piece exactly, so its newline comes alone as the next piece and counts as a
  // blank line, hence E_UNESPEOF. With one character less, the newline still fits and the header
  // parses.
  const std::string exact(510 - 8, 'y');  // "comment " + 502 = 510 characters
  struct Case {
    std::string text;
    int error;
  } cases[] = {
      {kAscii + "end_header\n", E_NOERROR},
      {"plyish and more\nformat binary_big_endian 1.0 extra\nend_header\n", E_NOERROR},
      {"ply\r\nformat binary_little_endian 1.0\r\nelement v 2\r\nproperty float x\r\nend_header\r\n", E_NOERROR},
      {"", E_UNESPEOF},
      {"PLY\n", E_NOTHEADER},
      {" ply\n", E_NOTHEADER},
      {"ply\n", E_UNESPEOF},
      {"ply\n\nformat ascii 1.0\n", E_UNESPEOF},
      {"ply\nfmt ascii 1.0\n", E_NOFORMAT},
      {"ply\nformat\n", E_UNESPEOF},
      {"ply\nformat binary 1.0\n", E_NOFORMAT},
      {"ply\nformat ascii\n", E_UNESPEOF},
      {kAscii, E_UNESPEOF},
      {kAscii + "\nend_header\n", E_UNESPEOF},
      {kAscii + "   \t\nend_header\n", E_UNESPEOF},
      {kAscii + "element vertex\nend_header\n", E_SYNTAX},
      {kAscii + "element\nend_header\n", E_SYNTAX},
      {kAscii + "element vertex -1\nend_header\n", E_SYNTAX},
      {kAscii + "element vertex 99999999999\nend_header\n", E_SYNTAX},
      {kAscii + "property float x\nend_header\n", E_PROPOUTSIDEELEMENT},
      {kAscii + "element v 1\nproperty\nend_header\n", E_SYNTAX},
      {kAscii + "element v 1\nproperty list\nend_header\n", E_SYNTAX},
      {kAscii + "element v 1\nproperty list uchar\nend_header\n", E_SYNTAX},
      {kAscii + "element v 1\nproperty list uchar int\nend_header\n", E_SYNTAX},
      {kAscii + "element v 1\nproperty list uchr int x\nend_header\n", E_BADTYPENAME},
      {kAscii + "element v 1\nproperty list uchar integer x\nend_header\n", E_BADTYPENAME},
      {kAscii + "element v 1\nproperty flt x\nend_header\n", E_BADTYPENAME},
      {kAscii + "element v 1\nproperty float\nend_header\n", E_SYNTAX},
      {kAscii + "element v 1\nproperty none x\nend_header\n", E_BADTYPENAME},
      {kAscii + "bogus\nend_header\n", E_SYNTAX},
      {kAscii + "commentary\nend_header\n", E_SYNTAX},
      // A long line is read in pieces of 510 characters, each a line.
      {kAscii + "comment " + longText + "\nend_header\n", E_SYNTAX},
      {kAscii + "comment " + exact + "\nend_header\n", E_UNESPEOF},
      {kAscii + "comment " + exact.substr(1) + "\nend_header\n", E_NOERROR},
  };
  for (const Case& c : cases) {
    PlyReader r;
    const int result = OpenText(c.text, r);
    EXPECT_EQ(r.error, c.error) << c.text.substr(0, 80);
    EXPECT_EQ(result, c.error == 0 ? 0 : -1) << c.text.substr(0, 80);
    // A failed Open must leave the file closed, a successful one open at the start of the body.
    EXPECT_EQ(r.file.IsOpen(), c.error == 0);
  }
}

TEST(PlyHeader, CannotOpen) {
  PlyReader r;
  EXPECT_EQ(r.Open((testing::TempFolder() + "/absent.ply").c_str()), -1);
  EXPECT_EQ(r.error, E_CANTOPEN);
  // Open tests for null before it hands the path on, so this gives the same code as a missing
  // file.
  EXPECT_EQ(r.Open(nullptr), -1);
  EXPECT_EQ(r.error, E_CANTOPEN);
  EXPECT_EQ(r.Open(testing::TempFolder().c_str()), -1);  // a folder
  EXPECT_EQ(r.error, E_CANTOPEN);
}

// Mixes both spellings of the type names, a CRLF line, an indented keyword and an element with no
// instances, to show what the parser keeps word for word and what it normalizes.
TEST(PlyHeader, DeclarationsCommentsAndText) {
  const std::string text = "ply\nformat binary_big_endian 1.5\ncomment TextureFile a b.png\r\n"
                           "obj_info scanned\ncomment\n  comment  indented\nelement vertex 3\n"
                           "property float32 x\nproperty uint8 red\nelement face 2\n"
                           "property list uint8 int vertex_indices\nelement empty 0\nend_header\n";
  PlyReader r;
  // The extra "body" shows that the stored header ends with the end_header line and takes nothing
  // after it.
  ASSERT_EQ(OpenText(text + "body", r), 0);
  EXPECT_EQ(r.format, F_BINBIG);
  EXPECT_FLOAT_EQ(r.version, 1.5f);
  EXPECT_EQ(r.header, text);
  // One separator after the keyword is dropped and everything else stays, line ends included. That
  // is why the indented comment, written with two spaces after the keyword, keeps one of them.
  EXPECT_EQ(r.comments, (std::vector<std::string>{"TextureFile a b.png\r\n", "scanned\n", "", " indented\n"}));
  ASSERT_EQ(r.elements.size(), 3u);
  EXPECT_STREQ(r.ElementName(1), "face");
  EXPECT_EQ(r.ElementCount(0), 3);
  EXPECT_EQ(r.ElementCount(2), 0);
  // Indexes outside the list give a null name and a count of 0 instead of reading beyond the
  // vector.
  EXPECT_EQ(r.ElementName(-1), nullptr);
  EXPECT_EQ(r.ElementCount(3), 0);
  const PlyPropertyDecl* x = r.elements[0].FindProperty("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->type, T_FLOAT);
  EXPECT_EQ(x->isList, 0);
  EXPECT_EQ(x->countType, T_NOTYPE);
  const PlyPropertyDecl* vi = r.FindElement("face")->FindProperty("vertex_indices");
  EXPECT_EQ(vi->type, T_INT);
  EXPECT_EQ(vi->countType, T_UCHAR);
  EXPECT_EQ(vi->isList, 1);
  EXPECT_EQ(r.FindElement("edge"), nullptr);
  EXPECT_EQ(r.elements[0].FindProperty("y"), nullptr);
}

TEST(PlyHeader, TypeNames) {
  const char* names[] = {"char", "int8", "short", "int16", "int", "int32", "uchar", "uint8",
                         "ushort", "uint16", "uint", "uint32", "float", "float32", "double", "float64"};
  // The names stand in pairs in the order of the type codes, so i / 2 + 1 is the code: "int32" at
  // index 5 gives 2 + 1 = 3, which is T_INT.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(PlyReader::FindType(names[i]), i / 2 + 1) << names[i];
  // "none" has a row in the name table but can't be declared, and matching is case-sensitive.
  EXPECT_EQ(PlyReader::FindType("none"), -1);
  EXPECT_EQ(PlyReader::FindType("Float"), -1);
  EXPECT_EQ(PlyReader::FindType("int64"), -1);
}

// The header declares one list and one scalar, and the cases vary one argument at a time around
// bindings that fit. File types must equal the declared ones, while memory types may differ, even
// to a narrower integer. The code 9 is T_MAXTYPE, the first one past T_DOUBLE.
TEST(PlyBinding, AddToReadTable) {
  const std::string text = kAscii + "element face 1\nproperty list uint8 int vertex_indices\n"
                                    "property float q\nend_header\n";
  struct Case {
    const char* elem;
    const char* prop;
    int fileType, memType, isList, countFileType, countMemType;
    int error;
  } cases[] = {
      {"face", "vertex_indices", T_INT, T_INT, 1, T_UCHAR, T_INT, E_NOERROR},
      {"face", "vertex_indices", T_INT, T_SHORT, 1, T_UCHAR, T_UCHAR, E_NOERROR},
      {"face", "vertex_indices", T_INT, T_INT, 1, T_INT, T_INT, E_INCOMPATIBLETYPE},
      {"face", "vertex_indices", T_FLOAT, T_FLOAT, 1, T_UCHAR, T_INT, E_INCOMPATIBLETYPE},
      {"face", "vertex_indices", T_INT, T_INT, 0, 0, 0, E_INCOMPATIBLETYPE},
      {"face", "vertex_indices", T_INT, T_INT, 1, 0, T_INT, E_BADTYPE},
      {"face", "vertex_indices", T_INT, T_INT, 1, T_UCHAR, 9, E_BADTYPE},
      {"face", "q", T_FLOAT, T_DOUBLE, 0, 0, 0, E_NOERROR},
      {"face", "q", T_FLOAT, T_INT, 0, 0, 0, E_BADCAST},
      {"face", "q", T_DOUBLE, T_DOUBLE, 0, 0, 0, E_INCOMPATIBLETYPE},
      {"face", "q", 0, T_FLOAT, 0, 0, 0, E_BADTYPE},
      {"face", "q", T_FLOAT, 9, 0, 0, 0, E_BADTYPE},
      {"face", "q", T_FLOAT, T_FLOAT, 1, T_UCHAR, T_UCHAR, E_INCOMPATIBLETYPE},
      {"face", "absent", T_FLOAT, T_FLOAT, 0, 0, 0, E_PROPNOTFOUND},
      {"vertex", "x", T_FLOAT, T_FLOAT, 0, 0, 0, E_ELEMNOTFOUND},
  };
  for (const Case& c : cases) {
    PlyReader r;
    ASSERT_EQ(OpenText(text, r), 0);
    const int result =
        r.AddToRead(c.elem, c.prop, c.fileType, c.memType, 4, c.isList, 0, c.countFileType, c.countMemType, 0, 4);
    // Reader errors come back as -1 with the code in error, not as the code itself.
    EXPECT_EQ(result, c.error == 0 ? 0 : -1) << c.prop << " " << c.fileType << "/" << c.memType;
    EXPECT_EQ(c.error == 0 ? 0 : r.error, c.error) << c.prop << " " << c.fileType << "/" << c.memType;
  }
  // A rejected binding leaves the accepted one as it was.
  PlyReader r;
  ASSERT_EQ(OpenText(text, r), 0);
  ASSERT_EQ(r.AddToRead("face", "q", T_FLOAT, T_FLOAT, 8, 0, 0, 0, 0, 0), 0);
  // The header declares q as float, so naming double as its file type is refused before anything
  // is written, and the offset stays 8 instead of becoming 12.
  ASSERT_EQ(r.AddToRead("face", "q", T_DOUBLE, T_FLOAT, 12, 0, 0, 0, 0, 0), -1);
  const PlyPropertyDecl* q = r.FindElement("face")->FindProperty("q");
  EXPECT_EQ(q->stored, 1);
  EXPECT_EQ(q->binding.memOffset, 8);
}

// One property of the given type, one value, in the three encodings.
struct Conversion {
  int fileType;
  const char* ascii;
  std::string binary;  // little-endian bytes
  int memType;
  // A double holds every 32-bit integer and every float exactly, so one field serves all memory
  // types and can be compared with ==.
  double expected;
};

std::string TypeName(int t) {
  const char* names[] = {"", "char", "short", "int", "uchar", "ushort", "uint", "float", "double"};
  return names[t];
}

// The multi-byte values are copied out with memcpy because p points into a byte array with no
// promise of alignment.
double ReadBack(int memType, const unsigned char* p) {
  switch (memType) {
    case T_CHAR: return *reinterpret_cast<const int8_t*>(p);
    case T_SHORT: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case T_INT: { int32_t v; std::memcpy(&v, p, 4); return v; }
    case T_UCHAR: return *p;
    case T_USHORT: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case T_UINT: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case T_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
    default: { double v; std::memcpy(&v, p, 8); return v; }
  }
}

// Runs each conversion in ascii and both binary orders and expects the same result from all three.
// Narrowing keeps the low bits: 70000 as a short is 70000 - 65536 = 4464, and 200 as a char is 200
// - 256 = -56. The short -2 becomes 4294967294 as a uint, which shows that the sign is extended
// first.
TEST(PlyBody, ConversionAndByteOrderTable) {
  // Put keeps the host's byte order unless told to reverse it, so these bytes are little-endian on
  // a little-endian host.
  auto le = [](auto v) { return Bytes().Put(v).str(); };
  const Conversion cases[] = {
      {T_SHORT, "-2", le(int16_t(-2)), T_UINT, 4294967294.0},
      {T_UCHAR, "200", le(uint8_t(200)), T_CHAR, -56},
      {T_INT, "-1", le(int32_t(-1)), T_UCHAR, 255},
      {T_INT, "70000", le(int32_t(70000)), T_SHORT, 4464},
      {T_USHORT, "65535", le(uint16_t(65535)), T_INT, 65535},
      {T_UINT, "4294967295", le(uint32_t(4294967295u)), T_DOUBLE, 4294967295.0},
      {T_CHAR, "-3", le(int8_t(-3)), T_FLOAT, -3},
      {T_FLOAT, "1.5", le(1.5f), T_DOUBLE, 1.5},
      {T_DOUBLE, "0.25", le(0.25), T_FLOAT, 0.25},
      {T_DOUBLE, "-1e10", le(-1e10), T_DOUBLE, -1e10},
      {T_SHORT, "258", std::string("\x02\x01", 2), T_SHORT, 258},
      {T_UINT, "16909060", le(uint32_t(0x01020304)), T_UINT, 16909060},
  };
  for (const Conversion& c : cases) {
    for (int format : {F_ASCII, F_BINLITTLE, F_BINBIG}) {
      const char* formatName[] = {"", "ascii", "binary_little_endian", "binary_big_endian"};
      std::string body = c.ascii;
      if (format == F_BINLITTLE) body = c.binary;
      // The body is a single value, so reversing all its bytes gives the big-endian form.
      if (format == F_BINBIG) body = std::string(c.binary.rbegin(), c.binary.rend());
      const std::string text = "ply\nformat " + std::string(formatName[format]) + " 1.0\nelement e 1\nproperty " +
                               TypeName(c.fileType) + " p\nend_header\n" + body + "\n";
      PlyReader r;
      ASSERT_EQ(OpenText(text, r), 0);
      // Offset 8 in a 16-byte record leaves just enough room for a double, the widest type, and
      // shows that the offset is honoured.
      ASSERT_EQ(r.AddToRead("e", "p", c.fileType, c.memType, 8, 0, 0, 0, 0, 0), 0);
      r.SetCurrentElement(0);
      unsigned char record[16] = {};
      ASSERT_EQ(r.Read(record), 0) << c.ascii << " " << format;
      EXPECT_EQ(ReadBack(c.memType, record + 8), c.expected) << c.ascii << " " << formatName[format];
    }
  }
}

// The bytes 01 02 are 0x0102 = 258 when the high byte comes first and 0x0201 = 513 when the low
// one does.
TEST(PlyBody, TwoBytesOfAShortInEitherOrder) {
  for (int big = 0; big < 2; ++big) {
    PlyReader r;
    const std::string fmt = big ? "binary_big_endian" : "binary_little_endian";
    ASSERT_EQ(OpenText("ply\nformat " + fmt + " 1.0\nelement e 1\nproperty short p\nend_header\n\x01\x02", r), 0);
    ASSERT_EQ(r.AddToRead("e", "p", T_SHORT, T_SHORT, 0, 0, 0, 0, 0, 0), 0);
    r.SetCurrentElement(0);
    int16_t v = 0;
    ASSERT_EQ(r.Read(&v), 0);
    EXPECT_EQ(v, big ? 258 : 513);
  }
}

// The fields are wider than the uchar and char declared in the file, so the cut must come from the
// file type: 300 - 256 = 44 and -129 + 256 = 127. For uint, -1 wraps to 4294967295.
TEST(PlyBody, AsciiValuesAreCutToTheFileType) {
  PlyReader r;
  ASSERT_EQ(OpenText(kAscii + "element e 1\nproperty uchar a\nproperty char b\nproperty uint c\nend_header\n"
                                 "300 -129 -1\n",
                     r),
            0);
  struct Rec {
    int32_t a, b;
    uint32_t c;
  } rec{};
  ASSERT_EQ(r.AddToRead("e", "a", T_UCHAR, T_INT, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(r.AddToRead("e", "b", T_CHAR, T_INT, 4, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(r.AddToRead("e", "c", T_UINT, T_UINT, 8, 0, 0, 0, 0, 0), 0);
  r.SetCurrentElement(0);
  ASSERT_EQ(r.Read(&rec), 0);
  EXPECT_EQ(rec.a, 44);
  EXPECT_EQ(rec.b, 127);
  EXPECT_EQ(rec.c, 4294967295u);
}

// Has room for both kinds of list: values is filled in place and holds at most 4, while alloc
// receives a pointer to room that the test must release with std::free.
struct ListRecord {
  int32_t count;
  uint32_t values[4];
  int32_t* alloc;
  uint16_t allocCount;
};

TEST(PlyBody, BinaryListCountsUseTheDeclaredType) {
  // uint values with int counts, then short values with ushort counts read
  // into allocated room: each count is read with its own declared type.
  for (bool big : {false, true}) {
    Bytes b(big);
    // 4000000000 doesn't fit a signed int, so it comes out right only if the values are read as
    // unsigned.
    b.Put(int32_t(3)).Put(uint32_t(7)).Put(uint32_t(8)).Put(uint32_t(4000000000u));
    // 300 is more than one byte can count, so a count read with too narrow a type would give a
    // wrong length and shift all that follows.
    b.Put(uint16_t(300));
    for (int i = 0; i < 300; ++i) b.Put(int16_t(-i));
    b.Put(int32_t(0)).Put(uint16_t(0));
    const std::string fmt = big ? "binary_big_endian" : "binary_little_endian";
    PlyReader r;
    ASSERT_EQ(OpenText("ply\nformat " + fmt + " 1.0\nelement e 2\nproperty list int uint a\n"
                       "property list ushort short b\nend_header\n" + b.str(),
                       r),
              0);
    ASSERT_EQ(r.AddToRead("e", "a", T_UINT, T_UINT, offsetof(ListRecord, values), 1, 0, T_INT, T_INT,
                          offsetof(ListRecord, count), 4),
              0);
    // No capacity is passed, so it is 0; the 300 values still arrive, since that limit is for
    // in-place lists.
    ASSERT_EQ(r.AddToRead("e", "b", T_SHORT, T_INT, offsetof(ListRecord, alloc), 1, 1, T_USHORT, T_USHORT,
                          offsetof(ListRecord, allocCount)),
              0);
    r.SetCurrentElement(0);
    ListRecord rec{};
    ASSERT_EQ(r.Read(&rec), 0);
    EXPECT_EQ(rec.count, 3);
    EXPECT_EQ(rec.values[2], 4000000000u);
    EXPECT_EQ(rec.allocCount, 300);
    ASSERT_NE(rec.alloc, nullptr);
    EXPECT_EQ(rec.alloc[299], -299);
    std::free(rec.alloc);
    // Starts from a clean record with a count of 9, so that the 0 expected below must have been
    // written by the read.
    rec = ListRecord{};
    rec.count = 9;
    ASSERT_EQ(r.Read(&rec), 0);
    EXPECT_EQ(rec.count, 0);  // an empty list writes its count and nothing else
    EXPECT_EQ(rec.alloc, nullptr);
  }
}

// Each file has a valid header and a body whose list must make Read return -1: too many values for
// the room, a negative or impossible count, too few values, or a word that is no number.
TEST(PlyBody, ListFailures) {
  struct Case {
    std::string text;
    int allocList;
  } cases[] = {
      // Longer than the room the binding gives.
      {"ply\nformat binary_little_endian 1.0\nelement e 1\nproperty list uchar uint a\nend_header\n" +
           Bytes().Put(uint8_t(5)).Put(1u).Put(2u).Put(3u).Put(4u).Put(5u).str(),
       0},
      {kAscii + "element e 1\nproperty list uchar uint a\nend_header\n5 1 2 3 4 5\n", 0},
      // A count the rest of the file can't hold is refused before allocating.
      {"ply\nformat binary_little_endian 1.0\nelement e 1\nproperty list int uint a\nend_header\n" +
           Bytes().Put(int32_t(2000000000)).Put(1u).str(),
       1},
      {"ply\nformat binary_little_endian 1.0\nelement e 1\nproperty list int uint a\nend_header\n" +
           Bytes().Put(int32_t(-1)).str(),
       1},
      {kAscii + "element e 1\nproperty list int uint a\nend_header\n-2 1 2\n", 1},
      {kAscii + "element e 1\nproperty list int uint a\nend_header\n3 1 2\n", 1},
      {kAscii + "element e 1\nproperty list int uint a\nend_header\n2 1 x\n", 1},
  };
  for (const Case& c : cases) {
    PlyReader r;
    ASSERT_EQ(OpenText(c.text, r), 0);
    // An allocated list needs the offset of the pointer, an in-place one the offset of the array
    // itself.
    const int offset = c.allocList ? offsetof(ListRecord, alloc) : offsetof(ListRecord, values);
    // The count type is taken from the parsed header, because some cases declare uchar and others
    // int, and the binding must match it exactly.
    ASSERT_EQ(r.AddToRead("e", "a", T_UINT, T_UINT, offset, 1, c.allocList, r.elements[0].props[0].countType, T_INT,
                          offsetof(ListRecord, count), 4),
              0);
    r.SetCurrentElement(0);
    ListRecord rec{};
    EXPECT_EQ(r.Read(&rec), -1) << c.text.substr(20, 60);
    // free accepts null, so this is right whether or not the failed read left room behind.
    std::free(rec.alloc);
  }
}

// The body holds an empty list, then a list of two whose values stand on separate lines with a
// blank one between. Line ends are plain white space here, and the last value ends at the end of
// the file without a newline.
TEST(PlyBody, AsciiEmptyListAndValuesAcrossLines) {
  PlyReader r;
  ASSERT_EQ(OpenText(kAscii + "element e 2\nproperty list uchar uint a\nend_header\n0\n2\n7\n\n  8", r), 0);
  ASSERT_EQ(r.AddToRead("e", "a", T_UINT, T_UINT, offsetof(ListRecord, values), 1, 0, T_UCHAR, T_INT,
                        offsetof(ListRecord, count), 4),
            0);
  r.SetCurrentElement(0);
  ListRecord rec{};
  // A value other than 0, so the check below can tell a written count from an untouched one.
  rec.count = 5;
  ASSERT_EQ(r.Read(&rec), 0);
  EXPECT_EQ(rec.count, 0);
  EXPECT_EQ(rec.values[0], 0u);
  ASSERT_EQ(r.Read(&rec), 0);
  EXPECT_EQ(rec.count, 2);
  EXPECT_EQ(rec.values[1], 8u);
  // Read doesn't compare against the declared count of 2; a third call fails only because no text
  // is left.
  EXPECT_EQ(r.Read(&rec), -1);  // end of file
}

TEST(PlyBody, UnboundPropertiesAreReadPast) {
  // Everything but the last property is unbound; the last one lands right.
  Bytes b;
  // The scalars take 1 + 2 + 4 + 4 + 8 = 19 bytes and the two lists 2 and 10, so the last value
  // starts at byte 31. A wrong size for any type would move that position and 77 would not come
  // out.
  b.Put(int8_t(1)).Put(int16_t(2)).Put(int32_t(3)).Put(1.f).Put(2.0);
  b.Put(uint16_t(0));                                     // empty list
  b.Put(uint16_t(2)).Put(int32_t(9)).Put(int32_t(9));     // two-value list
  b.Put(int32_t(77));
  const std::string props = "property char a\nproperty short b\nproperty int c\nproperty float d\n"
                            "property double e\nproperty list ushort int f\nproperty list ushort int g\n"
                            "property int last\nend_header\n";
  for (int format : {F_ASCII, F_BINLITTLE}) {
    PlyReader r;
    const std::string body = format == F_ASCII ? "1 2 3 1.5 2.5 0 2 9 9 77\n" : b.str();
    const std::string fmt = format == F_ASCII ? "ascii" : "binary_little_endian";
    ASSERT_EQ(OpenText("ply\nformat " + fmt + " 1.0\nelement e 1\n" + props + body, r), 0);
    ASSERT_EQ(r.AddToRead("e", "last", T_INT, T_INT, 0, 0, 0, 0, 0, 0), 0);
    r.SetCurrentElement(0);
    int32_t v = 0;
    ASSERT_EQ(r.Read(&v), 0) << fmt;
    EXPECT_EQ(v, 77) << fmt;
    // The first read must have used up the whole body, so a second one finds nothing.
    EXPECT_EQ(r.Read(&v), -1) << fmt;
  }
}

// An element with nothing bound can be passed over without a record, which is how a caller reaches
// a later element in the file.
TEST(PlyBody, NullRecordReadsOnlyUnboundElements) {
  PlyReader r;
  ASSERT_EQ(OpenText(kAscii + "element a 1\nproperty int x\nelement b 1\nproperty int y\nend_header\n1 2\n", r), 0);
  ASSERT_EQ(r.AddToRead("b", "y", T_INT, T_INT, 0, 0, 0, 0, 0, 0), 0);
  r.SetCurrentElement(0);
  // This also moves the file past the 1, because elements share one position.
  EXPECT_EQ(r.Read(nullptr), 0);
  r.SetCurrentElement(1);
  EXPECT_EQ(r.Read(nullptr), -1);  // a bound value needs a record
  // The header has two elements, so index 2 clears the current one and Read refuses to run.
  r.SetCurrentElement(2);
  EXPECT_EQ(r.cure, nullptr);
  EXPECT_EQ(r.Read(nullptr), -1);
}

TEST(PlyBody, UnboundAsciiTextIsLeftForTheNextRead) {
  PlyReader r;
  ASSERT_EQ(OpenText(kAscii + "element e 1\nproperty int skip\nproperty int x\nend_header\nabc 5\n", r), 0);
  ASSERT_EQ(r.AddToRead("e", "x", T_INT, T_INT, 0, 0, 0, 0, 0, 0), 0);
  r.SetCurrentElement(0);
  int32_t v = 0;
  EXPECT_EQ(r.Read(&v), -1);  // the skip leaves "abc", which x can't read
}

// Two instances of 4 + 8 bytes make 24, and the body is cut at each length from 0 to 23. From 12
// bytes on the first read succeeds and the second has to fail.
TEST(PlyBody, TruncatedBodiesFail) {
  const std::string head = "ply\nformat binary_little_endian 1.0\nelement e 2\nproperty int a\nproperty double b\n"
                           "end_header\n";
  const std::string full = Bytes().Put(int32_t(1)).Put(2.0).Put(int32_t(3)).Put(4.0).str();
  for (size_t cut = 0; cut < full.size(); ++cut) {
    // The int is unbound both times and the double is bound in one run only, so running out of
    // bytes must be noticed when reading past a value as well as when storing it.
    for (bool bound : {false, true}) {
      PlyReader r;
      ASSERT_EQ(OpenText(head + full.substr(0, cut), r), 0);
      if (bound) {
        ASSERT_EQ(r.AddToRead("e", "b", T_DOUBLE, T_DOUBLE, 0, 0, 0, 0, 0, 0), 0);
      }
      r.SetCurrentElement(0);
      double rec = 0;
      const bool ok = r.Read(&rec) == 0 && r.Read(&rec) == 0;
      EXPECT_FALSE(ok) << cut << " " << bound;
    }
  }
}

TEST(PlyBody, CanHoldBoundsCountsByTheRestOfTheFile) {
  PlyReader r;
  ASSERT_EQ(OpenText("ply\nformat binary_little_endian 1.0\nelement e 3\nproperty int a\n"
                     "property list uchar int b\nend_header\n" + std::string(15, '\0'),
                     r),
            0);
  EXPECT_TRUE(r.CanHold(0, 3));  // 5 bytes at least each
  EXPECT_FALSE(r.CanHold(0, 4));
  EXPECT_FALSE(r.CanHold(0, -1));
  // The header has one element, so index 1 is refused even for no instances at all.
  EXPECT_FALSE(r.CanHold(1, 0));
  PlyReader a;
  // The body has 11 characters and an instance needs 2 * 2 = 4. Adding one for the separator
  // missing at the end gives 12 / 4 = 3; without it the third instance would be refused.
  ASSERT_EQ(OpenText(kAscii + "element e 3\nproperty int a\nproperty int b\nend_header\n1 2\n3 4\n5 6", a), 0);
  EXPECT_TRUE(a.CanHold(0, 3));
  EXPECT_FALSE(a.CanHold(0, 4));
}

// A pipe has no size to measure, so CanHold can't limit the count, and an input that runs short
// shows up only when Read fails.
TEST(PlyBody, AnInputOfUnknownSizeHoldsAnyCount) {
  const std::string path = testing::TempFolder() + "/fifo.ply";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opening a pipe waits for its writer, so the file comes from a thread.
  std::thread writer(
      [&] { std::ofstream(path, std::ios::binary) << kAscii + "element e 2\nproperty int a\nend_header\n4 5\n"; });
  PlyReader r;
  // The checks from here to the join are EXPECT and not ASSERT: a failed ASSERT returns at once,
  // and destroying a thread that is still joinable ends the whole program.
  EXPECT_EQ(r.Open(path.c_str()), 0);
  EXPECT_TRUE(r.CanHold(0, 2000000000));
  EXPECT_EQ(r.AddToRead("e", "a", T_INT, T_INT, 0, 0, 0, 0, 0, 0), 0);
  r.SetCurrentElement(0);
  int32_t v[2] = {};
  EXPECT_EQ(r.Read(&v[0]), 0);
  EXPECT_EQ(r.Read(&v[1]), 0);
  EXPECT_EQ(v[1], 5);
  writer.join();
}

// Integer types keep the low bits of the count, as in 300 - 256 = 44 and 70000 - 65536 = 4464,
// while float and double hold the value itself.
TEST(PlyBody, StoreCountTable) {
  struct Case {
    int type;
    int value;
    double expected;
  } cases[] = {
      {T_CHAR, 300, 44}, {T_UCHAR, 255, 255}, {T_SHORT, 70000, 4464}, {T_USHORT, 65535, 65535},
      {T_INT, -5, -5},   {T_UINT, 7, 7},      {T_FLOAT, 3, 3},        {T_DOUBLE, 12, 12},
  };
  for (const Case& c : cases) {
    unsigned char place[8] = {};
    StoreCount(place, c.type, c.value);
    EXPECT_EQ(ReadBack(c.type, place), c.expected) << c.type;
  }
}

// A second Open adds to elements and comments and replaces only the header text. The element f
// therefore stands at index 1 behind e, and the one comment is from the first file.
TEST(PlyBody, ReopeningKeepsDeclarations) {
  PlyReader r;
  ASSERT_EQ(OpenText(kAscii + "comment one\nelement e 1\nproperty int a\nend_header\n1\n", r), 0);
  ASSERT_EQ(OpenText(kAscii + "element f 1\nproperty int a\nend_header\n1\n", r), 0);
  EXPECT_EQ(r.elements.size(), 2u);
  EXPECT_EQ(r.comments.size(), 1u);
  EXPECT_EQ(r.header, kAscii + "element f 1\nproperty int a\nend_header\n");
}

}  // namespace
}  // namespace ply
}  // namespace qel
