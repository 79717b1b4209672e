/*
 * Reads the header segments of a JPEG file up to its start of scan and fills the global record
 * ImageInfo with frame size, comment and Exif data. readExifFile clears the record and walks the
 * segments; an Exif segment goes through ExifBlock, which does the bounded reads, and ExifParser,
 * which follows the directories and looks tags up in a table of rules. A copy of the Exif segment
 * stays in exifSection, where removeExifThumbnail edits it with offsets from the record, so that
 * call needs an earlier successful read. This is unlocked global state, so calls must not overlap.
 */
#include "kvxindex/exif_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

ImageInfoRecord ImageInfo;

namespace {

// Mutes exifNonfatalError only; reportFatalError prints regardless.
bool errorsSilenced = false;
std::string currentFile;
// The whole section with its two length bytes and the six-byte Exif identifier, so the TIFF
// header, from which the record's offsets count, starts at byte 8.
std::vector<uint8_t> exifSection;

// Sections read so far in this call: each starts with its two length bytes.
struct JpegSection {
  int marker;
  std::vector<uint8_t> data;
};

// Indexed by the format code of an entry; readEntry rejects codes above 12 before it looks here.
const int kBytesPerFormat[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Codes 2 and 7, text and raw bytes, have no name here because valueAsDouble cannot turn them into
// a number.
enum Format { kUByte = 1, kUShort = 3, kULong = 4, kURational = 5, kSByte = 6, kSShort = 8,
              kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12 };

void reportFatalError(const char* message) {
  std::fprintf(stderr, "\nError : %s\n", message);
  std::fprintf(stderr, "in file '%s'\n", currentFile.c_str());
}

// Truncation toward zero; NaN and values beyond int give 0 instead of
// undefined behaviour.
int toInt(double v) {
  // The bounds are exclusive and one beyond int, so -2147483648.5 still truncates to INT_MIN. The
  // negated test also catches NaN, which fails every comparison.
  if (!(v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0)) return 0;
  return static_cast<int>(v);
}

uint32_t toUint(double v) {
  if (!(v > -1.0 && v < 4294967296.0)) return 0;
  return static_cast<uint32_t>(v);
}

// Record and section are wiped together, so offsets of one file are not applied to the bytes of
// another.
void clearRecord() {
  std::memset(&ImageInfo, 0, sizeof ImageInfo);
  exifSection.clear();
}

// The TIFF part of one APP1 Exif section. Every read is checked against the
// block: outside it a read gives 0, so no crafted offset reaches past it.
class ExifBlock {
 public:
  // Keeps the pointer without copying, so the buffer must outlive the block. The header is the
  // first byte of the byte-order mark, and length counts from there.
  ExifBlock(const uint8_t* header, uint64_t length, bool motorola)
      : header_(header), length_(length), motorola_(motorola) {}

  uint64_t length() const { return length_; }
  bool motorola() const { return motorola_; }
  // Subtracts instead of adding offset and count, so a huge value cannot wrap round. With length
  // 100, offset 98 and count 4, the test is 4 <= 2 and fails.
  bool contains(uint64_t offset, uint64_t count) const {
    return offset <= length_ && count <= length_ - offset;
  }
  uint32_t u8(uint64_t o) const { return contains(o, 1) ? header_[o] : 0; }
  uint32_t u16(uint64_t o) const {
    if (!contains(o, 2)) return 0;
    const uint8_t* p = header_ + o;
    return motorola_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0];
  }
  uint32_t u32(uint64_t o) const {
    if (!contains(o, 4)) return 0;
    const uint8_t* p = header_ + o;
    // The top byte is widened to unsigned first, as shifting a byte of 0x80 or more by 24 would
    // not fit an int.
    return motorola_ ? (uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]
                     : (uint32_t(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
  }
  // Copies at most maxChars bytes from o, stopping at NUL, and terminates.
  void copyText(char* out, size_t outSize, uint64_t o, uint64_t maxChars) const {
    // The n + 1 test keeps one byte for the terminator, so outSize must be at least 1.
    size_t n = 0;
    while (n + 1 < outSize && n < maxChars && contains(o + n, 1) && header_[o + n] != 0) {
      out[n] = static_cast<char>(header_[o + n]);
      ++n;
    }
    out[n] = 0;
  }

 private:
  const uint8_t* header_;
  uint64_t length_;
  bool motorola_;
};

struct Entry {
  uint32_t tag;
  uint32_t format;
  uint32_t components;
  uint64_t byteCount;
  uint64_t value;  // offset of the value, relative to the TIFF header
};

// Offset and length of a thumbnail arrive as two separate tags; they are gathered here and joined
// once the directory is done, whatever their order.
struct DirectoryState {
  int level;
  uint64_t thumbnailOffset = 0;
  uint64_t thumbnailLength = 0;
};

// One parser serves one block and writes its findings straight into ImageInfo. It holds the block
// by reference, so the block must outlive it.
class ExifParser {
 public:
  explicit ExifParser(const ExifBlock& exifBlock) : block(exifBlock) {}

  void processExifDirectory(uint64_t start, int level);
  void processGpsDirectory(uint64_t start);

  // Reads the 12-byte entry at o. False (after its message) when the entry
  // must be skipped. GPS entries take formats 1 to 12 and any count.
  bool readEntry(uint64_t o, Entry* e, bool gps);
  void applyTag(const Entry& e, DirectoryState* dir);
  void processMakerNote(const Entry& e);
  void processCanonMakerNote(uint64_t start);
  void recordDatePosition(const Entry& e);
  // Tracks the highest start of any outlying value or linked directory; processExifBlock compares
  // it with the thumbnail's offset to tell whether the thumbnail comes last.
  void raiseLargestOffset(uint64_t offset) {
    if (offset > ImageInfo.largestExifOffset) ImageInfo.largestExifOffset = uint32_t(std::min<uint64_t>(offset, UINT32_MAX));
  }
  double valueAsDouble(uint64_t o, uint32_t format) const;
  void userComment(const Entry& e);
  void gpsCoordinate(const Entry& e, char* text, size_t textSize);

  const ExifBlock& block;
  // A directory is read once per block: a link back to it is corruption and
  // would otherwise multiply the work at every nesting level.
  std::unordered_set<uint64_t> visited_;
  int orientationCount = 0;
};

double ExifParser::valueAsDouble(uint64_t o, uint32_t format) const {
  switch (format) {
    case kUByte: return block.u8(o);
    case kUShort: return block.u16(o);
    case kULong: return block.u32(o);
    case kURational:
    case kSRational: {
      const int32_t num = int32_t(block.u32(o));
      const int32_t den = int32_t(block.u32(o + 4));
      // A zero denominator reads as 0, which the rules treat much like a missing value.
      return den == 0 ? 0.0 : double(num) / double(den);
    }
    case kSByte: return int8_t(block.u8(o));
    case kSShort: return int16_t(block.u16(o));
    case kSLong: return int32_t(block.u32(o));
    case kFloat: {
      uint32_t bits = block.u32(o);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case kDouble: {
      uint64_t lo = block.u32(o), hi = block.u32(o + 4);
      // u32 has already put each half in order; what remains is which half comes first, the high
      // one in Motorola order and the low one otherwise.
      uint64_t bits = block.motorola() ? (lo << 32) | hi : (hi << 32) | lo;
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    default:
      exifNonfatalError("Illegal format code %d", int(format));
      return 0;
  }
}

// An entry is tag (2 bytes), format (2), component count (4) and a last field of 4 bytes that
// holds the value or its offset. The caller has to skip the entry on false, since value may be
// unset.
bool ExifParser::readEntry(uint64_t o, Entry* e, bool gps) {
  e->tag = block.u16(o);
  e->format = block.u16(o + 2);
  e->components = block.u32(o + 4);
  // This must come before the table lookup below. Format 0 passes outside GPS directories and
  // gives a byte count of 0.
  if (e->format > 12 || (gps && e->format == 0)) {
    exifNonfatalError("Illegal number format %d for tag %04x", int(e->format), int(e->tag));
    return false;
  }
  if (!gps && e->components > 65536) {
    exifNonfatalError("Illegal number of components %d for tag %04x", int(e->components), int(e->tag));
    return false;
  }
  // Multiplied in 64 bits, since a GPS entry may announce nearly 2^32 components of 8 bytes each.
  e->byteCount = uint64_t(e->components) * uint64_t(kBytesPerFormat[e->format]);
  // Two shorts take 4 bytes and lie in the entry itself; one rational takes 8, so the last field
  // is then an offset from the TIFF header.
  if (e->byteCount > 4) {
    const uint64_t offset = block.u32(o + 8);
    if (!block.contains(offset, e->byteCount)) {
      exifNonfatalError("Illegal value pointer for tag %04x", int(e->tag));
      return false;
    }
    e->value = offset;
    raiseLargestOffset(offset);
  } else {
    e->value = o + 8;
  }
  return true;
}

// Stores where each date text lies, relative to the TIFF header. The check keeps the index within
// the ten slots.
void ExifParser::recordDatePosition(const Entry& e) {
  if (ImageInfo.numDateTimeTags < 10)
    ImageInfo.dateTimeOffsets[ImageInfo.numDateTimeTags++] = int(e.value);
  else
    exifNonfatalError("More than %d date fields!  This is nuts", 10);
}

// The first comment found wins, be it from a comment segment, tag 0x9C9C or an earlier user
// comment.
void ExifParser::userComment(const Entry& e) {
  if (ImageInfo.comments[0]) return;
  // Trailing blanks count as the end of the text.
  uint64_t length = e.byteCount;
  while (length > 0 && block.u8(e.value + length - 1) == ' ') --length;
  // Reads past the trimmed length give 0, so cut-off blanks look like padding in the search below.
  auto byteAt = [&](uint64_t i) { return i < length ? block.u8(e.value + i) : 0u; };
  if (length >= 5 && byteAt(0) == 'A' && byteAt(1) == 'S' &&
      byteAt(2) == 'C' && byteAt(3) == 'I' && byteAt(4) == 'I') {
    // Skips the padding after the "ASCII" code. In "ASCII", three NULs and "Hello", positions 5 to
    // 7 are passed over and the copy starts at 8. With nothing but padding up to position 9, the
    // comment stays empty.
    for (uint64_t i = 5; i < 10; ++i) {
      const uint32_t c = byteAt(i);
      if (c != 0 && c != ' ') {
        block.copyText(ImageInfo.comments, sizeof ImageInfo.comments, e.value + i,
                        std::min<uint64_t>(199, length - i));
        break;
      }
    }
  } else {
    block.copyText(ImageInfo.comments, sizeof ImageInfo.comments, e.value, std::min<uint64_t>(1999, length));
  }
}

// The tag table: one rule a tag, applied to an entry that passed the checks.
struct TagRules {
  using Apply = void (*)(ExifParser&, const Entry&, DirectoryState*, double v);
  // For tags listed in isTextTag the number v is just 0.0, so their rules must read the value
  // through the entry.
  struct Rule {
    uint32_t tag;
    Apply apply;
  };
  static const Rule kRules[];
};

// Rules that serve two tags each.
void subDirectoryRule(ExifParser& p, const Entry& e, DirectoryState* d, double) {
  // The link is read as four bytes whatever the entry's format. Passing level + 1 is what bounds
  // the recursion.
  const uint64_t sub = p.block.u32(e.value);
  if (sub >= p.block.length())
    exifNonfatalError("Illegal exif or interop ofset directory link");
  else
    p.processExifDirectory(sub, d->level + 1);
}

// Fills the date only while none starting with a digit is present. Tag 0x9003 overwrites without
// asking, so its date wins over these wherever it stands. A full "2024:05:17 13:45:02" is exactly
// 19 characters.
void dateUnlessSetRule(ExifParser& p, const Entry& e, DirectoryState*, double) {
  if (!(ImageInfo.dateTime[0] >= '0' && ImageInfo.dateTime[0] <= '9'))
    p.block.copyText(ImageInfo.dateTime, sizeof ImageInfo.dateTime, e.value, std::min<uint64_t>(e.byteCount, 19));
  p.recordDatePosition(e);
}

// The value is logarithmic: the F-number is 2^(v/2), so v = 4 gives F4. It only fills a gap, while
// tag 0x829D sets the F-number directly.
void apertureRule(ExifParser&, const Entry&, DirectoryState*, double v) {
  if (ImageInfo.apertureFNumber == 0) ImageInfo.apertureFNumber = float(std::exp(v * std::log(2.0) * 0.5));
}

// Width and height tags both land here and the larger is kept, so an upright 3000 by 4000 image
// gives 4000 in either order.
void imageWidthRule(ExifParser&, const Entry&, DirectoryState*, double v) {
  ImageInfo.exifImageWidth = std::max(ImageInfo.exifImageWidth, toInt(v));
}

// The order of rows does not matter as long as no tag appears twice, because applyTag stops at the
// first match.
const TagRules::Rule TagRules::kRules[] = {
    {0x010F, [](ExifParser& p, const Entry& e, DirectoryState*, double) {
       p.block.copyText(ImageInfo.cameraMake, sizeof ImageInfo.cameraMake, e.value, std::min<uint64_t>(e.byteCount, 31));
     }},
    {0x0110, [](ExifParser& p, const Entry& e, DirectoryState*, double) {
       p.block.copyText(ImageInfo.cameraModel, sizeof ImageInfo.cameraModel, e.value, std::min<uint64_t>(e.byteCount, 39));
     }},
    {0x0112, [](ExifParser& p, const Entry&, DirectoryState*, double v) {
       // Only the first orientation in the block counts. A second is ignored silently, and later
       // ones are reported.
       if (p.orientationCount == 0) {
         ImageInfo.orientation = toInt(v);
         if (ImageInfo.orientation < 0 || ImageInfo.orientation > 8) {
           exifNonfatalError("Undefined rotation value %d", ImageInfo.orientation);
           ImageInfo.orientation = 0;
         }
       } else if (p.orientationCount >= 2) {
         exifNonfatalError("More than two orientation tags!");
       }
       ++p.orientationCount;
     }},
    {0x0132, dateUnlessSetRule},
    {0x0201, [](ExifParser&, const Entry&, DirectoryState* d, double v) { d->thumbnailOffset = toUint(v); }},
    {0x0202, [](ExifParser&, const Entry& e, DirectoryState* d, double v) {
       d->thumbnailLength = toUint(v);
       // Remembers where the length itself is stored, not its value.
       ImageInfo.thumbnailSizeOffset = int(e.value);
     }},
    {0x829A, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.exposureTime = float(v); }},
    {0x829D, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.apertureFNumber = float(v); }},
    {0x8769, subDirectoryRule},
    {0x8822, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.exposureProgram = toInt(v); }},
    {0x8825, [](ExifParser& p, const Entry& e, DirectoryState*, double) {
       const uint64_t sub = p.block.u32(e.value);
       if (sub >= p.block.length())
         exifNonfatalError("Illegal GPS directory link");
       else
         p.processGpsDirectory(sub);
     }},
    {0x8827, [](ExifParser&, const Entry&, DirectoryState*, double v) {
       ImageInfo.isoEquivalent = toInt(v);
       // Small numbers are taken as a scale instead of a speed: 2 becomes 400, while 100 stays
       // 100.
       if (ImageInfo.isoEquivalent < 50) ImageInfo.isoEquivalent *= 200;
     }},
    {0x9003, [](ExifParser& p, const Entry& e, DirectoryState*, double) {
       p.block.copyText(ImageInfo.dateTime, sizeof ImageInfo.dateTime, e.value, std::min<uint64_t>(e.byteCount, 19));
       p.recordDatePosition(e);
     }},
    {0x9004, dateUnlessSetRule},
    {0x9201, [](ExifParser&, const Entry&, DirectoryState*, double v) {
       // Also logarithmic: the time is 1/2^v seconds, so v = 7 gives 1/128. An exposure time
       // already present is kept.
       if (ImageInfo.exposureTime == 0) ImageInfo.exposureTime = float(1.0 / std::exp(v * std::log(2.0)));
     }},
    {0x9202, apertureRule},
    {0x9204, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.exposureBias = float(v); }},
    {0x9205, apertureRule},
    {0x9206, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.distance = float(v); }},
    {0x9207, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.meteringMode = toInt(v); }},
    {0x9208, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.lightSource = toInt(v); }},
    {0x9209, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.flashUsed = toInt(v); }},
    {0x920A, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.focalLength = float(v); }},
    {0x927C, [](ExifParser& p, const Entry& e, DirectoryState*, double) { p.processMakerNote(e); }},
    {0x9286, [](ExifParser& p, const Entry& e, DirectoryState*, double) { p.userComment(e); }},
    {0x9C9C, [](ExifParser& p, const Entry& e, DirectoryState*, double) {
       if (ImageInfo.comments[0] || e.byteCount < 2) return;
       // Kept terminated: the field holds 2000 bytes.
       const uint64_t n = std::min<uint64_t>(e.byteCount, sizeof ImageInfo.comments - 2);
       // Copied byte by byte because two-byte characters often contain a zero byte, at which
       // copyText would stop.
       for (uint64_t i = 0; i < n; ++i) ImageInfo.comments[i] = char(p.block.u8(e.value + i));
       // Two zero bytes end two-byte text; n is at most 1998, so the second lands at index 1999 at
       // the latest.
       ImageInfo.comments[n] = 0;
       ImageInfo.comments[n + 1] = 0;
       // A count above 0 marks the comment as two-byte text; processComMarker sets it to 0 for
       // plain bytes.
       ImageInfo.commentWidthChars = int(n / 2);
     }},
    {0xA002, imageWidthRule},
    {0xA003, imageWidthRule},
    {0xA005, subDirectoryRule},
    {0xA20E, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.focalPlaneXRes = v; }},
    {0xA210, [](ExifParser&, const Entry&, DirectoryState*, double v) {
       // Converts the resolution unit to millimetres. An unknown code leaves the unit as it was,
       // which is 0 at the start of a section.
       switch (toInt(v)) {
         case 1:
         case 2: ImageInfo.focalPlaneUnitMm = 25.4; break;
         case 3: ImageInfo.focalPlaneUnitMm = 10; break;
         case 4: ImageInfo.focalPlaneUnitMm = 1; break;
         case 5: ImageInfo.focalPlaneUnitMm = 0.001; break;
         default: break;
       }
     }},
    {0xA215, [](ExifParser&, const Entry&, DirectoryState*, double v) {
       if (ImageInfo.isoEquivalent == 0) ImageInfo.isoEquivalent = toInt(v);
     }},
    {0xA402, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.exposureMode = toInt(v); }},
    {0xA403, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.whiteBalance = toInt(v); }},
    {0xA404, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.digitalZoomRatio = float(v); }},
    {0xA405, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.focalLength35mmEquiv = toInt(v); }},
    {0xA40C, [](ExifParser&, const Entry&, DirectoryState*, double v) { ImageInfo.distanceRange = toInt(v); }},
};

// Tags whose value is text, bytes or a directory link; the others are read
// as numbers.
bool isTextTag(uint32_t tag) {
  // A text tag added to the rules has to be added here too, or valueAsDouble is run on it and
  // reports its format as illegal.
  switch (tag) {
    case 0x010F: case 0x0110: case 0x0132: case 0x8769: case 0x8825: case 0x9003: case 0x9004:
    case 0x927C: case 0x9286: case 0x9C9C: case 0xA005:
      return true;
    default:
      return false;
  }
}

void ExifParser::applyTag(const Entry& e, DirectoryState* dir) {
  for (const TagRules::Rule& rule : TagRules::kRules)
    if (rule.tag == e.tag) {
      rule.apply(*this, e, dir, isTextTag(e.tag) ? 0.0 : valueAsDouble(e.value, e.format));
      return;
    }
}

// Handles the entries first, then the link to the next directory, then the thumbnail. Since linked
// and nested directories finish earlier, a thumbnail of the outer directory replaces theirs.
void ExifParser::processExifDirectory(uint64_t start, int level) {
  if (level > 4) {
    exifNonfatalError("Maximum directory nesting exceeded (corrupt exif header)");
    return;
  }
  // A start outside the block and a directory already read are both dropped without a message.
  if (!block.contains(start, 2) || !visited_.insert(start).second) return;
  const uint64_t n = block.u16(start);
  const uint64_t end = start + 2 + 12 * n;
  // After the entries come four bytes of link, but a directory that ends with the block, or two
  // bytes before it, is accepted too. From start 8, seven entries end at 94: lengths 94, 96 and 98
  // or more pass, 95 and 97 do not.
  if (end + 4 > block.length() && end + 2 != block.length() && end != block.length()) {
    exifNonfatalError("Illegally sized exif subdirectory (%d entries)", int(n));
    return;
  }
  DirectoryState dir;
  dir.level = level;
  for (uint64_t i = 0; i < n; ++i) {
    Entry e;
    // A bad entry costs only itself; the rest of the directory is still read.
    if (!readEntry(start + 2 + 12 * i, &e, false)) continue;
    applyTag(e, &dir);
  }
  // A directory cut off before its link simply has no successor.
  if (block.contains(end, 4)) {
    const uint64_t link = block.u32(end);
    if (link != 0) {
      raiseLargestOffset(link);
      // Following a link also uses up a level, so long chains stop at the nesting limit. A link
      // less than 20 bytes beyond the end is ignored quietly.
      if (link < block.length())
        processExifDirectory(link, level + 1);
      else if (link >= block.length() + 20)
        exifNonfatalError("Illegal subdirectory link");
    }
  }
  if (dir.thumbnailOffset != 0) {
    ImageInfo.thumbnailAtEnd = 0;
    if (dir.thumbnailOffset <= block.length()) {
      const uint64_t room = block.length() - dir.thumbnailOffset;
      ImageInfo.thumbnailOffset = uint32_t(dir.thumbnailOffset);
      // Clipped to the block: offset 900 and length 300 in a block of 1000 give a size of 100.
      ImageInfo.thumbnailSize = uint32_t(std::min(dir.thumbnailLength, room));
      // removeExifThumbnail returns to this directory to find the length entry.
      ImageInfo.thumbnailDirectory = uint32_t(start);
    }
  }
}

// Degrees, minutes and seconds, each printed with as many decimals as its
// denominator carries.
void ExifParser::gpsCoordinate(const Entry& e, char* text, size_t textSize) {
  if (e.format != kURational) exifNonfatalError("Inappropriate format (%d) for GPS coordinates!", int(e.format));
  // Steps by the entry's real format, so a coordinate in another format is reported but still
  // read.
  const uint64_t size = uint64_t(kBytesPerFormat[e.format]);
  double values[3] = {0, 0, 0};
  int width[3] = {2, 2, 2}, digits[3] = {0, 0, 0};
  // Components the entry lacks print as 0.
  for (uint64_t i = 0; i < 3 && i < e.components; ++i) {
    const uint64_t o = e.value + i * size;
    values[i] = valueAsDouble(o, e.format);
    if (e.format == kURational || e.format == kSRational) {
      int32_t den = int32_t(block.u32(o + 4));
      // Counts the decimals: 100 goes to 10, then 1, giving two digits, so 4550/100 prints as
      // 45.50. Six is the limit.
      while (den > 1 && digits[i] < 6) {
        den /= 10;
        ++digits[i];
      }
    }
    // Two places before the point, the decimals, and the point itself if there are any.
    width[i] = 2 + digits[i] + (digits[i] ? 1 : 0);
  }
  std::snprintf(text, textSize, "%*.*fd %*.*fm %*.*fs", width[0], digits[0], values[0], width[1], digits[1],
                values[1], width[2], digits[2], values[2]);
}

// Each coordinate text keeps its direction letter at index 0, a blank at 1 and the number from 2
// on. Preset question marks stand for whichever part is absent, so the tags may come in any order.
void ExifParser::processGpsDirectory(uint64_t start) {
  ImageInfo.gpsInfoPresent = 1;
  std::memset(ImageInfo.gpsLat, 0, sizeof ImageInfo.gpsLat);
  std::memset(ImageInfo.gpsLong, 0, sizeof ImageInfo.gpsLong);
  std::memset(ImageInfo.gpsAlt, 0, sizeof ImageInfo.gpsAlt);
  std::strcpy(ImageInfo.gpsLat, "? ?");
  std::strcpy(ImageInfo.gpsLong, "? ?");
  const uint64_t n = block.u16(start);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t o = start + 2 + 12 * i;
    // Checked entry by entry, so what was read before the end of the block is kept.
    if (!block.contains(o, 12)) {
      exifNonfatalError("GPS info directory goes past end of exif");
      return;
    }
    Entry e;
    if (!readEntry(o, &e, true)) continue;
    switch (e.tag) {
      case 1: ImageInfo.gpsLat[0] = char(block.u8(e.value)); break;
      case 3: ImageInfo.gpsLong[0] = char(block.u8(e.value)); break;
      case 2: gpsCoordinate(e, ImageInfo.gpsLat + 2, sizeof ImageInfo.gpsLat - 2); break;
      case 4: gpsCoordinate(e, ImageInfo.gpsLong + 2, sizeof ImageInfo.gpsLong - 2); break;
      case 5: ImageInfo.gpsAlt[0] = block.u8(e.value) != 0 ? '-' : ' '; break;
      case 6:
        std::snprintf(ImageInfo.gpsAlt + 1, sizeof ImageInfo.gpsAlt - 1, "%.2fm", valueAsDouble(e.value, e.format));
        break;
      default: break;
    }
  }
}

// Relies on the make being in the record already, so tag 0x010F has to be met before the maker
// note; otherwise the note is skipped.
void ExifParser::processMakerNote(const Entry& e) {
  if (std::strstr(ImageInfo.cameraMake, "Canon")) processCanonMakerNote(e.value);
}

// The note is laid out as a plain directory from its first byte, and its offsets count from the
// same TIFF header, so readEntry serves here too.
void ExifParser::processCanonMakerNote(uint64_t start) {
  const uint64_t n = block.u16(start);
  if (!block.contains(start, 2 + 12 * n)) {
    exifNonfatalError("Illegally sized exif makernote subdir (%d entries)", int(n));
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    Entry e;
    if (!readEntry(start + 2 + 12 * i, &e, false)) continue;
    // The value is an array of two-byte numbers, so index 16 lies at byte 32 and needs at least 17
    // components.
    if (e.tag == 1 && e.components > 16 && block.contains(e.value + 32, 2)) {
      const uint32_t c = block.u16(e.value + 32);
      // Each step doubles the speed from 50 at 16, so 18 gives 50 << 2 = 200.
      if (c >= 16 && c <= 24) ImageInfo.isoEquivalent = 50 << (c - 16);
    }
    if (e.tag == 4 && e.format == kUShort) {
      if (e.components > 7 && block.contains(e.value + 14, 2)) {
        switch (block.u16(e.value + 14)) {
          case 1:
          case 2: ImageInfo.lightSource = 1; break;
          case 3: ImageInfo.lightSource = 3; break;
          case 4: ImageInfo.lightSource = 2; break;
          case 5: ImageInfo.lightSource = 4; break;
          default: break;
        }
      }
      // Index 19 lies at byte 38, in hundredths: 250 becomes 2.5, and 0xFFFF becomes -1. A
      // positive distance from tag 0x9206 is kept.
      if (e.components > 19 && ImageInfo.distance <= 0 && block.contains(e.value + 38, 2)) {
        const uint32_t w = block.u16(e.value + 38);
        ImageInfo.distance = w == 0xFFFF ? -1.0f : float(w) / 100.0f;
      }
    }
  }
}

// Replaces any comment already in the record. Starting after the two length bytes, at most 1998
// characters are written, which leaves room for the terminator. CR LF shrinks to LF, while a lone
// CR turns into a question mark.
void processComMarker(const JpegSection& s) {
  const size_t end = std::min<size_t>(s.data.size(), 2000);
  size_t n = 0;
  for (size_t i = 2; i < end; ++i) {
    const uint8_t c = s.data[i];
    // The LF may lie just past the 2000-byte window; it still ends the line.
    if (c == '\r' && i + 1 < s.data.size() && s.data[i + 1] == '\n') continue;
    ImageInfo.comments[n++] = (c >= 32 || c == '\t' || c == '\n') ? char(c) : '?';
  }
  ImageInfo.comments[n] = 0;
  ImageInfo.commentWidthChars = 0;
}

// A file may hold several Exif sections. The three fields reset here feed the sensor width, which
// must not mix values from two of them; other fields carry over.
void processExifBlock(const JpegSection& s) {
  ImageInfo.focalPlaneXRes = 0;
  ImageInfo.focalPlaneUnitMm = 0;
  ImageInfo.exifImageWidth = 0;
  const std::vector<uint8_t>& d = s.data;
  if (d.size() < 8 || std::memcmp(d.data() + 2, "Exif\0\0", 6) != 0) {
    exifNonfatalError("Incorrect Exif header");
    return;
  }
  bool motorola;
  if (d.size() >= 10 && d[8] == 'I' && d[9] == 'I') {
    motorola = false;
  } else if (d.size() >= 10 && d[8] == 'M' && d[9] == 'M') {
    motorola = true;
  } else {
    exifNonfatalError("Invalid Exif alignment marker.");
    return;
  }
  // Copied before parsing, so the last section with a valid byte-order mark is the one kept.
  exifSection = d;
  ExifBlock block(d.data() + 8, d.size() - 8, motorola);
  if (block.u16(2) != 0x2A) {
    exifNonfatalError("Invalid Exif start (1)");
    return;
  }
  const uint64_t first = block.u32(4);
  // Only a warning; an offset outside the block is turned away by processExifDirectory.
  if (first < 8 || first > 16) exifNonfatalError("Suspicious offset of first IFD value");
  ExifParser parser(block);
  parser.processExifDirectory(first, 0);
  // True when nothing recorded starts beyond the thumbnail, for instance a thumbnail at 900 and a
  // largest offset of 850. Only then can the section be cut there.
  ImageInfo.thumbnailAtEnd = ImageInfo.thumbnailOffset >= ImageInfo.largestExifOffset ? 1 : 0;
  if (ImageInfo.focalPlaneXRes != 0) {
    // Pixels times unit over resolution: 1800 pixels at 1000 per centimetre (unit 10) give 18 mm.
    // A focal length of 25 then yields 25 / 18 * 36 = 50 below, unless the file stated its own
    // equivalent.
    ImageInfo.ccdWidth = float(ImageInfo.exifImageWidth * ImageInfo.focalPlaneUnitMm / ImageInfo.focalPlaneXRes);
    if (ImageInfo.focalLength != 0 && ImageInfo.focalLength35mmEquiv == 0)
      ImageInfo.focalLength35mmEquiv = toInt(ImageInfo.focalLength / ImageInfo.ccdWidth * 36 + 0.5);
  }
}

// 0xC4, 0xC8 and 0xCC lie in the frame range but carry no frame header: they are Huffman tables, a
// reserved code and arithmetic coding conditions.
bool isStartOfFrame(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Failure still needs the "Not JPEG" message from readJpegFile; Fatal has reported itself.
enum class Outcome { Success, Failure, Fatal };

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

Outcome readJpegSections(std::FILE* file) {
  if (std::fgetc(file) != 0xFF || std::fgetc(file) != 0xD8) return Outcome::Failure;
  std::vector<JpegSection> sections;
  bool commentSeen = false;
  for (;;) {
    int marker = 0;
    int padding = 0;
    for (;;) {
      marker = std::fgetc(file);
      if (marker != 0xFF) break;
      // Fill bytes may precede a marker; its own 0xFF counts towards the 16 as well.
      if (++padding > 16) {
        std::fprintf(stderr, "too many padding bytes\n");
        return Outcome::Failure;
      }
    }
    const int high = std::fgetc(file);
    const int low = std::fgetc(file);
    const int length = (high == EOF || low == EOF) ? -1 : (high << 8) | low;
    // The length includes its own two bytes, so anything below 2 is corrupt and would make the
    // read size below negative.
    if (marker == EOF || length < 2) {
      reportFatalError("invalid marker");
      return Outcome::Fatal;
    }
    JpegSection s;
    s.marker = marker;
    s.data.resize(size_t(length));
    s.data[0] = uint8_t(high);
    s.data[1] = uint8_t(low);
    if (std::fread(s.data.data() + 2, 1, size_t(length - 2), file) != size_t(length - 2)) {
      reportFatalError("Premature end of file?");
      return Outcome::Fatal;
    }
    if (isStartOfFrame(marker)) {
      // A frame header too short to hold the size leaves it unknown.
      if (s.data.size() >= 8) {
        // After the length come one byte of precision, two of height and two of width, high byte
        // first: 0x0B 0xB8 is 3000. The component count follows.
        ImageInfo.height = (uint32_t(s.data[3]) << 8) | s.data[4];
        ImageInfo.width = (uint32_t(s.data[5]) << 8) | s.data[6];
        ImageInfo.isColor = s.data[7] == 3 ? 1 : 0;
      }
      ImageInfo.process = marker;
    } else if (marker == 0xD9) {
      std::fprintf(stderr, "No image in jpeg!\n");
      return Outcome::Failure;
    } else if (marker == 0xDA) {
      // Compressed image data starts here, so segments after it are not read.
      return Outcome::Success;
    } else if (marker == 0xE1) {
      // Other data, such as XMP, also uses this marker and is passed over.
      if (s.data.size() >= 6 && std::memcmp(s.data.data() + 2, "Exif", 4) == 0) processExifBlock(s);
    } else if (marker == 0xE0) {
      continue;
    } else if (marker == 0xFE) {
      if (commentSeen) continue;
      commentSeen = true;
      processComMarker(s);
    }
    sections.push_back(std::move(s));
  }
}

// Failure leaves the record all zero; Fatal has printed its message already.
Outcome readJpegFile(const char* path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    std::fprintf(stderr, "can't open '%s'\n", path);
    clearRecord();
    return Outcome::Failure;
  }
  const Outcome outcome = readJpegSections(file.get());
  if (outcome == Outcome::Failure) std::fprintf(stderr, "Not JPEG: %s\n", path);
  if (outcome != Outcome::Success) clearRecord();
  return outcome;
}

}  // namespace

const std::vector<uint8_t>& exifSectionBytes() { return exifSection; }

// Returns how many leading bytes of the section to keep, or 0 if nothing can be cut. It zeroes the
// stored thumbnail length but leaves shortening the section to the caller.
int removeExifThumbnail() {
  if (ImageInfo.thumbnailDirectory == 0 || ImageInfo.thumbnailOffset == 0 || ImageInfo.thumbnailSize == 0 ||
      exifSection.size() < 10)
    return 0;
  if (!ImageInfo.thumbnailAtEnd) {
    exifNonfatalError("Thumbnail is not at end of header, can't chop it off");
    return 0;
  }
  uint8_t* header = exifSection.data() + 8;
  const bool motorola = header[0] == 'M';
  const ExifBlock block(header, exifSection.size() - 8, motorola);
  const uint64_t directory = ImageInfo.thumbnailDirectory;
  const uint64_t n = block.u16(directory);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t entry = directory + 2 + 12 * i;
    if (!block.contains(entry, 12)) break;
    if (block.u16(entry) != 0x0202) continue;
    if (block.u16(entry + 2) != kULong) {
      exifNonfatalError("Can't remove thumbnail");
      return 0;
    }
    // Zero reads the same in either byte order, so no swapping is needed.
    std::memset(header + entry + 8, 0, 4);
  }
  // The offset counts from the TIFF header; 8 more makes it count from the section's start, so 900
  // gives 908.
  return int(ImageInfo.thumbnailOffset) + 8;
}

void setExifErrorsSilenced(bool silenced) { errorsSilenced = silenced; }
bool exifErrorsSilenced() { return errorsSilenced; }

// The text goes to fprintf as its format, so it must take no more than two int values; surplus
// arguments are ignored.
void exifNonfatalError(const char* format, int a, int b) {
  if (errorsSilenced) return;
  std::fprintf(stderr, "\nNonfatal Error : ");
  if (!currentFile.empty()) std::fprintf(stderr, "'%s' ", currentFile.c_str());
  std::fprintf(stderr, format, a, b);
  std::fprintf(stderr, "\n");
}

// A null path is handled as an empty one. On any failure the record ends up all zero, including
// the file details and the -1 markers set on the way.
bool readExifFile(const char* path) {
  clearRecord();
  if (!path) path = "";
  currentFile = path;
  if (std::strlen(path) >= 259) {
    reportFatalError("filename too long");
    return false;
  }
  // In these three 0 is a legitimate tag value, so -1 stands for a tag that was not found.
  ImageInfo.flashUsed = -1;
  ImageInfo.meteringMode = -1;
  ImageInfo.whiteBalance = -1;
  struct stat st;
  if (::stat(path, &st) != 0) {
    reportFatalError("No such file");
    clearRecord();
    return false;
  }
  ImageInfo.fileDateTime = int64_t(st.st_mtime);
  ImageInfo.fileSize = uint32_t(st.st_size);
  std::snprintf(ImageInfo.fileName, sizeof ImageInfo.fileName, "%s", path);
  return readJpegFile(path) == Outcome::Success;
}
