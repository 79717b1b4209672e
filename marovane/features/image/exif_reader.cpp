/*
 * Walks the TIFF directories of an EXIF block and derives a focal length in pixels and a signed
 * GPS record from what it finds. ReadExifFocalAndGps checks the header, then runs an ExifWalk over
 * the bytes after the six-byte signature, so offsets count from the TIFF header. The walk only
 * collects raw values in ExifTags. Tags can come in any order and from several directories, so the
 * results are computed after the walk has ended. GPS entries have their own reader because their
 * tag numbers mean something else there.
 */
#include "marovane/features/image/exif_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace marovane {

namespace {

// The first directory has depth 0. Following a next-directory link also adds a level, so a plain
// chain is read for five directories at most.
constexpr int kMaxDepth = 4;
// Directories may point at each other; a crafted block must not make the
// walk explode, so the number of directories visited per block is bounded.
constexpr int kMaxDirectories = 64;
// An entry claiming more is skipped; at 8 bytes per component this caps one value at 512 KiB.
constexpr uint32_t kMaxComponents = 65536;

constexpr uint16_t kTagExifDirectory = 34665;
constexpr uint16_t kTagInteropDirectory = 40965;
constexpr uint16_t kTagGpsDirectory = 34853;
constexpr uint16_t kTagMakerNote = 37500;

// Bytes per component of formats 1 to 12.
constexpr int kFormatBytes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// What one walk collects before the results are derived from it.
struct ExifTags {
  float focalLength = 0;  // millimetres
  int pixelX = 0, pixelY = 0;
  double planeResX = 0, planeResY = 0;
  // Stays 0 when the unit is missing or unusable, which rules out the focal-plane calculation.
  double unit = 0;  // millimetres per focal-plane resolution unit
  int focal35 = 0;
  // Tells a stored 0 from a missing tag: any stored value stops the equivalent from being derived.
  bool hasFocal35 = false;
  bool gpsPresent = false;
  ExifGpsRecord gps;
  // A '?' means that no reference was read; the GPS record is then not handed out.
  char latitudeRef = '?', longitudeRef = '?';
  bool belowSeaLevel = false;
};

enum class Keep { kFocalLength, kPixelX, kPixelY, kPlaneResX, kPlaneResY, kUnit, kFocal35 };

struct TagRule {
  uint16_t tag;
  Keep keep;
};

constexpr TagRule kTagRules[] = {
    {37386, Keep::kFocalLength}, {40962, Keep::kPixelX},    {40963, Keep::kPixelY}, {41486, Keep::kPlaneResX},
    {41487, Keep::kPlaneResY},   {41488, Keep::kUnit},      {41989, Keep::kFocal35},
};

// FocalPlaneResolutionUnit code -> millimetres per unit (code 1 has no
// usable unit).
struct UnitRule {
  int code;
  double millimetres;
};
constexpr UnitRule kUnitRules[] = {{1, 0}, {2, 25.4}, {3, 10}, {4, 1}, {5, 0.001}};

class ExifWalk {
 public:
  ExifWalk(const uint8_t* data, int64_t size, bool bigEndian) : data_(data), size_(size), bigEndian_(bigEndian) {}

  // Neither this nor U32 and Value check bounds, so the caller must have shown that the bytes lie
  // inside the data. Bytes 1, 2 give 258 in big-endian order and 513 in little-endian order.
  uint16_t U16(int64_t at) const {
    return bigEndian_ ? static_cast<uint16_t>(data_[at] << 8 | data_[at + 1])
                      : static_cast<uint16_t>(data_[at + 1] << 8 | data_[at]);
  }
  uint32_t U32(int64_t at) const {
    uint32_t a = data_[at], b = data_[at + 1], c = data_[at + 2], d = data_[at + 3];
    return bigEndian_ ? (a << 24 | b << 16 | c << 8 | d) : (d << 24 | c << 16 | b << 8 | a);
  }

  // Component index of a value of the given format at at (inside the data).
  double Value(int64_t at, int format) const {
    switch (format) {
      case 1: return data_[at];
      case 3: return U16(at);
      case 4: return U32(at);
      case 5:
      case 10: {
        int32_t num = static_cast<int32_t>(U32(at)), den = static_cast<int32_t>(U32(at + 4));
        // A zero denominator gives 0, which the later tests on the plane resolution take as no
        // value. 350 over 10 gives 35.
        return den == 0 ? 0.0 : static_cast<double>(num) / den;
      }
      case 6: return static_cast<int8_t>(data_[at]);
      case 8: return static_cast<int16_t>(U16(at));
      case 9: return static_cast<int32_t>(U32(at));
      case 11: {  // floats are read little-endian whatever the block's order
        uint32_t bits = static_cast<uint32_t>(data_[at]) | data_[at + 1] << 8 | data_[at + 2] << 16 |
                        static_cast<uint32_t>(data_[at + 3]) << 24;
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
      }
      case 12: {
        uint64_t bits = 0;
        // Little-endian in either block order, like format 11: the last byte goes in first and
        // ends up on top.
        for (int k = 7; k >= 0; --k) bits = bits << 8 | data_[at + k];
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
      }
      default: return 0;
    }
  }

  // Where the value of the entry at entry lies and its byte size; false when
  // the entry is to be skipped.
  bool Locate(int64_t entry, int* format, int64_t* valueAt, int64_t* bytes) const {
    *format = U16(entry + 2);
    // An entry is 12 bytes: tag, format, component count, then four bytes that hold the value
    // itself if it fits and its offset otherwise. One 2-byte number sits at entry + 8, while three
    // 8-byte rationals need 24 bytes and lie elsewhere. The caller must have checked that the
    // entry itself is inside the data.
    uint32_t components = U32(entry + 4);
    // An entry without components has no value to read.
    if (*format < 1 || *format > 12 || components == 0 || components > kMaxComponents) return false;
    *bytes = static_cast<int64_t>(components) * kFormatBytes[*format];
    *valueAt = *bytes > 4 ? static_cast<int64_t>(U32(entry + 8)) : entry + 8;
    // The sum is 64-bit, so a huge 32-bit offset cannot wrap round and pass.
    return *valueAt + *bytes <= size_;
  }

  void WalkExifDirectory(int64_t offset, int depth) {
    // Counting the visits also ends walks through directories that link back to themselves.
    if (depth > kMaxDepth || ++visited_ > kMaxDirectories || offset < 0 || offset + 2 > size_) return;
    int n = U16(offset);
    int64_t entriesEnd = offset + 2 + 12 * static_cast<int64_t>(n);
    bool hasNext = entriesEnd + 4 <= size_;
    // The entries must be followed by a 4-byte link or end exactly at, or two bytes before, the
    // end of the data. Anything else drops the whole directory, which also keeps the loop below in
    // bounds: with 100 bytes, offset 8 and 8 entries, the end would be 106.
    if (!hasNext && entriesEnd != size_ && entriesEnd + 2 != size_) return;
    for (int i = 0; i < n; ++i) {
      int64_t entry = offset + 2 + 12 * static_cast<int64_t>(i);
      uint16_t tag = U16(entry);
      int format;
      int64_t valueAt, bytes;
      if (tag == kTagMakerNote || !Locate(entry, &format, &valueAt, &bytes)) continue;
      if (tag == kTagExifDirectory || tag == kTagInteropDirectory) {
        int64_t sub = U32(entry + 8);
        if (sub < size_) WalkExifDirectory(sub, depth + 1);
      } else if (tag == kTagGpsDirectory) {
        int64_t sub = U32(entry + 8);
        if (sub < size_) ReadExifGpsDirectory(sub);
      } else {
        Store(tag, Value(valueAt, format));
      }
    }
    if (hasNext) {
      int64_t next = U32(entriesEnd);
      // A link of 0 ends the chain.
      if (next != 0 && next < size_) WalkExifDirectory(next, depth + 1);
    }
  }

  // Unlike WalkExifDirectory, this keeps the entries that fit when the directory runs past the end
  // of the data. Fewer than two entries count as no GPS data.
  void ReadExifGpsDirectory(int64_t offset) {
    if (offset + 2 > size_) return;
    int n = U16(offset);
    if (n < 2) return;
    tags.gpsPresent = true;
    for (int i = 0; i < n; ++i) {
      int64_t entry = offset + 2 + 12 * static_cast<int64_t>(i);
      if (entry + 12 > size_) break;
      int format;
      int64_t valueAt, bytes;
      if (!Locate(entry, &format, &valueAt, &bytes)) continue;
      // Locate accepts only formats 1 to 12, so the divisor is never 0.
      int components = static_cast<int>(bytes / kFormatBytes[format]);
      switch (U16(entry)) {
        case 1:
          if (bytes > 0) tags.latitudeRef = static_cast<char>(data_[valueAt]);
          break;
        case 3:
          if (bytes > 0) tags.longitudeRef = static_cast<char>(data_[valueAt]);
          break;
        case 2:
        case 4: {
          double* dms = U16(entry) == 2 ? tags.gps.latitude : tags.gps.longitude;
          // Missing parts become 0: a latitude stored as 48 and 30.5 has no seconds.
          for (int k = 0; k < 3; ++k) dms[k] = k < components ? Value(valueAt + k * kFormatBytes[format], format) : 0;
          break;
        }
        case 5:
          if (bytes > 0) tags.belowSeaLevel = data_[valueAt] != 0;
          break;
        case 6:
          if (components > 0) tags.gps.altitude = Value(valueAt, format);
          break;
        default: break;
      }
    }
  }

  ExifTags tags;

 private:
  void Store(uint16_t tag, double value) {
    for (const TagRule& rule : kTagRules) {
      if (rule.tag != tag) continue;
      switch (rule.keep) {
        case Keep::kFocalLength: tags.focalLength = static_cast<float>(value); break;
        // The same tag may turn up in several directories. For the image size the largest value
        // wins, whereas the focal length and plane resolutions keep the last one read.
        case Keep::kPixelX: tags.pixelX = std::max(tags.pixelX, ToInt(value)); break;
        case Keep::kPixelY: tags.pixelY = std::max(tags.pixelY, ToInt(value)); break;
        case Keep::kPlaneResX: tags.planeResX = value; break;
        case Keep::kPlaneResY: tags.planeResY = value; break;
        case Keep::kUnit:
          for (const UnitRule& unit : kUnitRules) {
            // An unknown code matches no rule and leaves the unit as it was.
            if (unit.code == value) tags.unit = unit.millimetres;
          }
          break;
        case Keep::kFocal35:
          tags.focal35 = ToInt(value);
          tags.hasFocal35 = true;
          break;
      }
    }
  }

  static int ToInt(double v) {
    // Converting a double outside the int range is undefined; the negated test also turns NaN into
    // 0.
    if (!(v > -2147483648.0 && v < 2147483648.0)) return 0;
    return static_cast<int>(v);
  }

  const uint8_t* data_;
  int64_t size_;
  bool bigEndian_;
  int visited_ = 0;
};

// "Exif", two zero bytes, then the 8-byte TIFF header: byte order "II" or
// "MM" and 42 in that order.
bool CheckExifBlock(const uint8_t* segment, int64_t length, bool* bigEndian) {
  // Fourteen bytes are the signature and the TIFF header, so the later read of the first
  // directory's offset stays inside.
  if (!segment || length < 14 || std::memcmp(segment, "Exif\0\0", 6) != 0) return false;
  const uint8_t* tiff = segment + 6;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    *bigEndian = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    *bigEndian = true;
  } else {
    return false;
  }
  return ExifWalk(tiff, length - 6, *bigEndian).U16(2) == 42;
}

}  // namespace

double ExifGpsRecord::SignedLatitude() const {
  // The sign comes from the hemisphere flag alone: 48, 30, 36 with south set gives -48.51.
  double v = std::fabs(latitude[0]) + latitude[1] / 60 + latitude[2] / 3600;
  return south ? -v : v;
}

double ExifGpsRecord::SignedLongitude() const {
  double v = std::fabs(longitude[0]) + longitude[1] / 60 + longitude[2] / 3600;
  return west ? -v : v;
}

void ReadExifFocalAndGps(const uint8_t* segment, int64_t length, double* focalX, double* focalY, int* exifWidth,
                         int* exifHeight, ExifGpsRecord* gps) {
  bool bigEndian = false;
  if (!CheckExifBlock(segment, length, &bigEndian)) return;
  ExifWalk walk(segment + 6, length - 6, bigEndian);
  walk.WalkExifDirectory(walk.U32(4), 0);
  ExifTags& t = walk.tags;

  if (t.planeResX != 0) {
    // Sensor width in millimetres: 2000 pixels at 1000 per 10 mm unit make 20 mm. An unknown unit
    // gives 0 and skips the step below.
    float sensorWidth = static_cast<float>(t.pixelX * t.unit / t.planeResX);
    if (t.focalLength != 0 && !t.hasFocal35 && sensorWidth > 0) {
      // Scales to a 36 mm wide frame and rounds: 10 mm on a 20 mm sensor gives 18.5, cut to 18.
      double e = t.focalLength / sensorWidth * 36 + 0.5;
      t.focal35 = e > 0 && e < 2147483647.0 ? static_cast<int>(e) : 0;
    }
  }
  *exifWidth = t.pixelX;
  *exifHeight = t.pixelY;
  // The focal-plane data come first: 1000 per unit x 10 mm / 10 mm gives 1000 pixels. Otherwise
  // the 35 mm equivalent serves both axes, and 18 x 2000 / 36 gives the same 1000.
  if (t.unit > 0 && t.planeResX > 0 && t.planeResY > 0) {
    *focalX = t.planeResX * t.focalLength / t.unit;
    *focalY = t.planeResY * t.focalLength / t.unit;
  } else if (t.focal35 > 0) {
    *focalX = *focalY = static_cast<double>(t.focal35) * std::max(t.pixelX, t.pixelY) / 36;
  }

  // Without both references the hemisphere is unknown, so the caller's record stays untouched.
  if (t.gpsPresent && t.latitudeRef != '?' && t.longitudeRef != '?') {
    if (t.belowSeaLevel) t.gps.altitude = -t.gps.altitude;
    t.gps.south = t.latitudeRef == 'S';
    t.gps.west = t.longitudeRef == 'W';
    *gps = t.gps;
  }
}

}  // namespace marovane
