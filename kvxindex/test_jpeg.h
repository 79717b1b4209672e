// Test helper: builds small JPEG files with crafted APP1 Exif blocks (either
// byte order, nested and linked directories, maker notes) so that each test
// shows the one fault it is about. Test code only.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testjpeg {

// The values are the TIFF type codes and go into the directory entries unchanged.
enum Format : uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, SRational = 10 };

struct Ifd;

// One directory entry. A sub-directory takes precedence over offsetOverride, which takes
// precedence over the real value; a negative override means the computed number is used.
struct Entry {
  uint16_t tag;
  uint16_t format;
  std::vector<int64_t> numbers;  // shorts, longs, or numerator/denominator pairs
  std::string bytes;             // Ascii and Undefined values, written as they are
  std::shared_ptr<Ifd> sub;      // a directory the entry points to
  bool subAsValue = false;       // the directory is the value itself (maker note)
  int64_t countOverride = -1;    // crafted component count
  int64_t offsetOverride = -1;   // crafted value offset
};

struct Ifd {
  std::vector<Entry> entries;
  std::shared_ptr<Ifd> next;
  int64_t nextOverride = -1;   // crafted link to the next directory
  int64_t countOverride = -1;  // crafted entry count
};

// The closing NUL is part of the value and is counted, as TIFF requires for text.
inline Entry text(uint16_t tag, const std::string& s) { return {tag, Ascii, {}, s + std::string(1, '\0'), {}, false, -1, -1}; }
inline Entry shorts(uint16_t tag, std::vector<int64_t> v) { return {tag, Short, std::move(v), {}, {}, false, -1, -1}; }
inline Entry longs(uint16_t tag, std::vector<int64_t> v) { return {tag, Long, std::move(v), {}, {}, false, -1, -1}; }
inline Entry rationals(uint16_t tag, std::vector<int64_t> pairs) { return {tag, Rational, std::move(pairs), {}, {}, false, -1, -1}; }
inline Entry raw(uint16_t tag, const std::string& s) { return {tag, Undefined, {}, s, {}, false, -1, -1}; }
// The single 0 makes the component count 1; writeIfd replaces it with the offset once the
// directory has been written.
inline Entry link(uint16_t tag, std::shared_ptr<Ifd> sub) { return {tag, Long, {0}, {}, std::move(sub), false, -1, -1}; }
inline Entry makerNote(std::shared_ptr<Ifd> sub) { return {0x927C, Undefined, {}, {}, std::move(sub), true, -1, -1}; }

// Lays out a TIFF block in one growing buffer. Offsets count from the start of that buffer, which
// is the base TIFF offsets refer to. Use one writer per block: the header points at offset 8,
// where the first directory lands, and a second build would append behind it.
class TiffWriter {
 public:
  explicit TiffWriter(bool motorola) : mm_(motorola) {
    // The buffer must have its eight bytes before put16 and put32 run, since they overwrite in
    // place and do not extend it.
    out_ = {uint8_t(mm_ ? 'M' : 'I'), uint8_t(mm_ ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
    put16(2, 42);
    put32(4, 8);
  }
  std::vector<uint8_t> build(const Ifd& root) {
    writeIfd(root);
    return out_;
  }
  // 0x1234 becomes 12 34 for Motorola order and 34 12 for Intel order.
  void put16(size_t at, uint32_t v) {
    out_[at + (mm_ ? 0 : 1)] = uint8_t(v >> 8);
    out_[at + (mm_ ? 1 : 0)] = uint8_t(v);
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + (mm_ ? i : 3 - i)] = uint8_t(v >> (24 - 8 * i));
  }

 private:
  static int size(uint16_t format) {
    switch (format) {
      case Short: return 2;
      case Long: return 4;
      case Rational:
      case SRational: return 8;
      default: return 1;
    }
  }
  std::vector<uint8_t> encode(const Entry& e, uint32_t* count) {
    std::vector<uint8_t> v;
    if (e.format == Ascii || e.format == Undefined || e.format == Byte) {
      v.assign(e.bytes.begin(), e.bytes.end());
      *count = uint32_t(v.size());
      return v;
    }
    TiffWriter scratch(mm_);
    // Four bytes per number are enough for shorts as well; the unused tail is cut off below, using
    // n.
    scratch.out_.assign(e.numbers.size() * 4 + 8, 0);
    size_t n = 0;
    for (int64_t x : e.numbers) {
      if (e.format == Short) {
        scratch.put16(n, uint32_t(x));
        n += 2;
      } else {
        scratch.put32(n, uint32_t(x));
        n += 4;
      }
    }
    // The count is in components, not numbers: six longs are 24 bytes, which makes 3 rationals of
    // 8 bytes.
    v.assign(scratch.out_.begin(), scratch.out_.begin() + long(n));
    *count = uint32_t(v.size() / size_t(size(e.format)));
    return v;
  }
  // Writes the entry count, 12 bytes per entry and a 4-byte link, then the larger values, then
  // sub-directories and the next directory. Returns the offset of the directory so that the caller
  // can link to it.
  size_t writeIfd(const Ifd& ifd) {
    const size_t start = out_.size();
    const size_t n = ifd.entries.size();
    // The whole table is reserved first so that values land behind it. Zero filling leaves the
    // link at 0, which ends the chain.
    out_.resize(start + 2 + 12 * n + 4, 0);
    put16(start, ifd.countOverride >= 0 ? uint32_t(ifd.countOverride) : uint32_t(n));
    // Remembers offsets instead of pointers into out_, because the buffer may move as it grows.
    std::vector<std::pair<size_t, const Entry*>> subs;
    for (size_t i = 0; i < n; ++i) {
      const Entry& e = ifd.entries[i];
      const size_t at = start + 2 + 12 * i;
      put16(at, e.tag);
      put16(at + 2, e.format);
      uint32_t count = 0;
      std::vector<uint8_t> value = encode(e, &count);
      put32(at + 4, e.countOverride >= 0 ? uint32_t(e.countOverride) : count);
      if (e.sub) {
        subs.push_back({at, &e});
      } else if (e.offsetOverride >= 0) {
        put32(at + 8, uint32_t(e.offsetOverride));
      } else if (value.size() <= 4) {
        // Values of up to four bytes sit in the offset field itself, from its first byte on in
        // either byte order.
        for (size_t k = 0; k < value.size(); ++k) out_[at + 8 + k] = value[k];
      } else {
        // Taken before the insert, so the offset names the first byte of the value.
        put32(at + 8, uint32_t(out_.size()));
        out_.insert(out_.end(), value.begin(), value.end());
      }
    }
    if (ifd.nextOverride >= 0) put32(start + 2 + 12 * n, uint32_t(ifd.nextOverride));
    for (auto& s : subs) {
      const size_t offset = writeIfd(*s.second->sub);
      put32(s.first + 8, uint32_t(offset));
      // For a maker note the count is its length in bytes, including whatever its own directory
      // appended.
      if (s.second->subAsValue) put32(s.first + 4, uint32_t(out_.size() - offset));
    }
    // Comes after the override above, so a real next directory wins if both are set.
    if (ifd.next) put32(start + 2 + 12 * n, uint32_t(writeIfd(*ifd.next)));
    return start;
  }

  bool mm_;
  std::vector<uint8_t> out_;
};

// A marker segment: FF, marker, big-endian length (payload + 2), payload.
inline std::string segment(uint8_t marker, const std::string& payload) {
  // The length field has two bytes, so a payload may hold at most 65533 bytes.
  const size_t length = payload.size() + 2;
  std::string s = {char(0xFF), char(marker), char(length >> 8), char(length & 0xFF)};
  return s + payload;
}

inline std::string exifSegment(const std::vector<uint8_t>& tiff) {
  // The explicit 6 keeps both NULs, which a plain C string would drop. The TIFF offsets count from
  // just behind these bytes.
  return segment(0xE1, std::string("Exif\0\0", 6) + std::string(tiff.begin(), tiff.end()));
}

inline std::string frameSegment(int width, int height, int components = 3) {
  // JPEG stores the height before the width, both with the high byte first.
  std::string p = {8, char(height >> 8), char(height & 0xFF), char(width >> 8), char(width & 0xFF), char(components)};
  for (int i = 0; i < components; ++i) p += std::string{char(i + 1), 0x11, 0};
  return segment(0xC0, p);
}

inline std::string soi() { return std::string("\xFF\xD8", 2); }
inline std::string sos() { return segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)); }

// SOI, the given segments, a frame header and the start of scan.
inline std::string jpeg(const std::string& segments, int width = 640, int height = 480) {
  // One byte of scan data and the end marker follow: enough for reading headers, not a decodable
  // picture.
  return soi() + segments + frameSegment(width, height) + sos() + std::string("\x00\xFF\xD9", 3);
}

inline std::string jpegWithExif(const Ifd& root, bool motorola, int width = 640, int height = 480) {
  return jpeg(exifSegment(TiffWriter(motorola).build(root)), width, height);
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // Binary mode prevents newline translation.
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace testjpeg
