/*
 * Supplies the functions that move one PLY property from the file into a record, or past it.
 * ChooseReadFn picks one by format, by list or scalar, and by the pair of file type and memory
 * type. The tables it indexes are filled at compile time, so storing a value needs no type lookup
 * while reading. The routines take their bytes from PlyInput in file order, and a list read that
 * returns false may leave the record partly filled.
 */
#include <wrap/ply/ply_read_routines.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace qel {
namespace ply {
namespace {

// Left undefined for T_NOTYPE, so a routine for it wouldn't compile; Routine() filters that type
// out first.
template <int T> struct TypeOf;
template <> struct TypeOf<T_CHAR> { using type = int8_t; };
template <> struct TypeOf<T_SHORT> { using type = int16_t; };
template <> struct TypeOf<T_INT> { using type = int32_t; };
template <> struct TypeOf<T_UCHAR> { using type = uint8_t; };
template <> struct TypeOf<T_USHORT> { using type = uint16_t; };
template <> struct TypeOf<T_UINT> { using type = uint32_t; };
template <> struct TypeOf<T_FLOAT> { using type = float; };
template <> struct TypeOf<T_DOUBLE> { using type = double; };

constexpr bool IsFloatType(int t) { return t == T_FLOAT || t == T_DOUBLE; }
constexpr bool IsSignedType(int t) { return t == T_CHAR || t == T_SHORT || t == T_INT; }

template <class V>
inline V Swapped(V v) {
  unsigned char b[sizeof(V)];
  std::memcpy(b, &v, sizeof(V));
  for (size_t i = 0; i < sizeof(V) / 2; ++i) std::swap(b[i], b[sizeof(V) - 1 - i]);
  std::memcpy(&v, b, sizeof(V));
  return v;
}

// One value of file type FT. Ascii integers are scanned as %d (signed types)
// or %u and cut to the type's width; floats as %f, doubles as %lf.
template <int FT, int FMT>
inline bool ReadValue(PlyInput& in, typename TypeOf<FT>::type& v) {
  using F = typename TypeOf<FT>::type;
  if constexpr (FMT == F_ASCII) {
    if constexpr (FT == T_FLOAT) {
      return in.ScanFloat(v) == PlyInput::kOk;
    } else if constexpr (FT == T_DOUBLE) {
      return in.ScanDouble(v) == PlyInput::kOk;
    } else if constexpr (IsSignedType(FT)) {
      int64_t x;
      if (in.ScanSigned(x) != PlyInput::kOk) return false;
      v = static_cast<F>(x);
      return true;
    } else {
      uint64_t x;
      if (in.ScanUnsigned(x) != PlyInput::kOk) return false;
      // Keeps the low bits only: 300 read as T_UCHAR becomes 44, and -1 becomes 255.
      v = static_cast<F>(x);
      return true;
    }
  } else {
    if (!in.Read(&v, sizeof(F))) return false;
    // Little-endian files are taken as they lie, so the code relies on a little-endian host.
    if constexpr (FMT == F_BINBIG && sizeof(F) > 1) v = Swapped(v);
    return true;
  }
}

// A list count of the declared type; ascii counts are always %d. Negative
// counts, and counts no int holds, fail.
template <int FMT>
bool ReadCount(PlyInput& in, int countType, int64_t& count) {
  if constexpr (FMT == F_ASCII) {
    if (in.ScanSigned(count) != PlyInput::kOk) return false;
  } else {
    switch (countType) {
// A float count is range-checked before the cast, because converting a value outside int64_t's
// range is undefined; the negated test also refuses NaN. A count of 3.7 becomes 3.
#define QEL_PLY_COUNT(T)                                    \
  case T: {                                                 \
    typename TypeOf<T>::type c;                             \
    if (!ReadValue<T, FMT>(in, c)) return false;            \
    if constexpr (IsFloatType(T)) {                         \
      if (!(c >= 0 && c <= double(INT32_MAX))) return false; \
    }                                                       \
    count = static_cast<int64_t>(c);                        \
    break;                                                  \
  }
      QEL_PLY_COUNT(T_CHAR)
      QEL_PLY_COUNT(T_SHORT)
      QEL_PLY_COUNT(T_INT)
      QEL_PLY_COUNT(T_UCHAR)
      QEL_PLY_COUNT(T_USHORT)
      QEL_PLY_COUNT(T_UINT)
      QEL_PLY_COUNT(T_FLOAT)
      QEL_PLY_COUNT(T_DOUBLE)
#undef QEL_PLY_COUNT
      default:
        return false;
    }
  }
  // The upper limit lets ReadList pass the count on as an int and keeps SkipList's count times
  // width far from overflow.
  return count >= 0 && count <= INT32_MAX;
}

template <int FT, int MT, int FMT>
bool ReadScalar(PlyInput& in, void* record, const PlyFieldBinding* b) {
  typename TypeOf<FT>::type v;
  if (!ReadValue<FT, FMT>(in, v)) return false;
  const auto m = static_cast<typename TypeOf<MT>::type>(v);
  std::memcpy(static_cast<char*>(record) + b->memOffset, &m, sizeof m);
  return true;
}

// Fills either a block allocated here or the fixed array inside the record, where more than
// listCapacity values is a failure, not a cut. The count goes into the record before the values,
// so after a failure midway it still gives the full number.
template <int FT, int MT, int FMT>
bool ReadList(PlyInput& in, void* record, const PlyFieldBinding* b) {
  using M = typename TypeOf<MT>::type;
  int64_t count;
  if (!ReadCount<FMT>(in, b->countFileType, count)) return false;
  char* base = static_cast<char*>(record);
  char* dst = base + b->memOffset;
  if (b->allocList) {
    // Refuse counts the rest of the file can't hold before allocating.
    const int64_t least = FMT == F_ASCII ? 1 : TypeSize[FT];
    // With four-byte values and 4000 bytes left, 1001 is refused. An ascii value takes at least
    // one byte, hence the weaker limit there.
    if (count > 0 && count > in.Remaining() / least) return false;
    void* p = nullptr;
    if (count > 0) {
      p = std::calloc(static_cast<size_t>(count), sizeof(M));
      if (p == nullptr) return false;
    }
    // The record gets the pointer, null for an empty list, before any value is read. A later
    // failure therefore doesn't lose the block, and since nothing here frees it, that falls to the
    // record's owner; calloc leaves unread elements zero.
    std::memcpy(dst, &p, sizeof p);
    dst = static_cast<char*>(p);
  } else if (count > b->listCapacity) {
    return false;
  }
  StoreCount(base + b->countOffset, b->countMemType, static_cast<int>(count));
  for (int64_t i = 0; i < count; ++i) {
    typename TypeOf<FT>::type v;
    if (!ReadValue<FT, FMT>(in, v)) return false;
    const M m = static_cast<M>(v);
    std::memcpy(dst + i * int64_t(sizeof(M)), &m, sizeof m);
  }
  return true;
}

// Reading past. An ascii scalar that is no number is left for the next
// read; only the end of the file fails it.
template <int FMT>
bool SkipScalar(PlyInput& in, void*, const PlyFieldBinding* b) {
  if constexpr (FMT == F_ASCII) {
    double d;
    int64_t i;
    // An integer scan stops at the point: 3.5 under an integer type leaves .5 for the next read.
    const PlyInput::Scan s = IsFloatType(b->fileType) ? in.ScanDouble(d) : in.ScanSigned(i);
    return s != PlyInput::kEof;
  } else {
    return in.Skip(static_cast<uint64_t>(TypeSize[b->fileType]));
  }
}

template <int FMT>
bool SkipList(PlyInput& in, void*, const PlyFieldBinding* b) {
  int64_t count;
  if (!ReadCount<FMT>(in, b->countFileType, count)) return false;
  if constexpr (FMT == F_ASCII) {
    // A value that is no number can't be read past: fail rather than loop.
    for (int64_t i = 0; i < count; ++i) {
      double d;
      if (in.ScanDouble(d) != PlyInput::kOk) return false;
    }
    return true;
  } else {
    return in.Skip(static_cast<uint64_t>(count) * static_cast<uint64_t>(TypeSize[b->fileType]));
  }
}

// A null entry marks a pair without conversion: T_NOTYPE on either side, or a real file value for
// an integer in memory. HasConversion() states the same rule at run time, so the two must change
// together.
template <int FT, int MT, int FMT, bool LIST>
constexpr PlyReadFn Routine() {
  if constexpr (FT == T_NOTYPE || MT == T_NOTYPE || (IsFloatType(FT) && !IsFloatType(MT))) {
    return nullptr;
  } else if constexpr (LIST) {
    return &ReadList<FT, MT, FMT>;
  } else {
    return &ReadScalar<FT, MT, FMT>;
  }
}

using Table = std::array<PlyReadFn, T_MAXTYPE * T_MAXTYPE>;

template <int FMT, bool LIST, size_t... I>
constexpr Table MakeTable(std::index_sequence<I...>) {
  return Table{{Routine<int(I / T_MAXTYPE), int(I % T_MAXTYPE), FMT, LIST>()...}};
}

template <int FMT, bool LIST>
constexpr Table kTable = MakeTable<FMT, LIST>(std::make_index_sequence<T_MAXTYPE * T_MAXTYPE>());

}  // namespace

bool HasConversion(int fileType, int memType) {
  return fileType > T_NOTYPE && fileType < T_MAXTYPE && memType > T_NOTYPE && memType < T_MAXTYPE &&
         !(IsFloatType(fileType) && !IsFloatType(memType));
}

PlyReadFn ChooseReadFn(int format, bool stored, const PlyFieldBinding& b) {
  const bool list = b.isList != 0;
  if (!stored) {
    switch (format) {
      case F_ASCII: return list ? &SkipList<F_ASCII> : &SkipScalar<F_ASCII>;
      case F_BINLITTLE: return list ? &SkipList<F_BINLITTLE> : &SkipScalar<F_BINLITTLE>;
      case F_BINBIG: return list ? &SkipList<F_BINBIG> : &SkipScalar<F_BINBIG>;
      default: return nullptr;
    }
  }
  // Also keeps the index below within the table, as it bounds both types.
  if (!HasConversion(b.fileType, b.memType)) return nullptr;
  const size_t at = size_t(b.fileType) * T_MAXTYPE + size_t(b.memType);
  switch (format) {
    case F_ASCII: return list ? kTable<F_ASCII, true>[at] : kTable<F_ASCII, false>[at];
    case F_BINLITTLE: return list ? kTable<F_BINLITTLE, true>[at] : kTable<F_BINLITTLE, false>[at];
    case F_BINBIG: return list ? kTable<F_BINBIG, true>[at] : kTable<F_BINBIG, false>[at];
    default: return nullptr;
  }
}

}  // namespace ply
}  // namespace qel
