/*
 * Loads, stores and reorders the keypoint tables of one image, mainly through a binary file made
 * of a 20-byte header, the location rows, the 128-byte descriptor rows and a four-byte end mark.
 * The binary readers open it through OpenedFeatureFile, which consumes the header and measures
 * what follows. They compare that measure with the header's sizes before allocating, so a false
 * count costs no memory. WriteSIFTB replaces the whole file, while WriteSIFTB_LOC patches the
 * front of one that is already there.
 */
#include "marovane/features/detection/feature_data.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "marovane/features/base/file_stream.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/replacing_file.h"
#include "marovane/features/base/scratch_buffer.h"

namespace marovane {

// FeatureTag puts the first character in the lowest byte, and header words and floats are copied
// in memory order. On a big-endian machine the magic would reach the file as TFIS and each float
// would be byte-swapped.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "feature files are read straight into the tables");

namespace {

constexpr int kDescriptorWidth = 128;
constexpr int64_t kHeaderBytes = 20;
// Follows the last descriptor row. The readers here do not ask for it, so a file that ends right
// before it still loads.
constexpr uint8_t kEndMark[4] = {0xFF, 'E', 'O', 'F'};

struct FeatureFileHeader {
  uint32_t magic = 0;
  uint32_t version = 0;
  int32_t npoint = 0;
  int32_t locdim = 0;
  int32_t desdim = 0;

  // What the writers put down: always "SIFT" and "V4.0".
  static FeatureFileHeader Written(const LocationMatrix& locations, int desdim) {
    FeatureFileHeader h;
    h.magic = FeatureTag('S', 'I', 'F', 'T');
    h.version = kFeatureVersion4;
    // Taken from the table, not from FeatureData::count, because the two can differ:
    // ReadSiftLocationList with a limit of 10 on a file of 500 leaves count 500 but only 10 rows.
    h.npoint = locations.height;
    h.locdim = locations.width;
    h.desdim = desdim;
    return h;
  }
  bool Read(FILE* file) {
    uint8_t bytes[kHeaderBytes];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
    std::memcpy(&magic, bytes, 4);
    std::memcpy(&version, bytes + 4, 4);
    std::memcpy(&npoint, bytes + 8, 4);
    std::memcpy(&locdim, bytes + 12, 4);
    std::memcpy(&desdim, bytes + 16, 4);
    return true;
  }
  bool Write(FILE* file) const {
    uint8_t bytes[kHeaderBytes];
    std::memcpy(bytes, &magic, 4);
    std::memcpy(bytes + 4, &version, 4);
    std::memcpy(bytes + 8, &npoint, 4);
    std::memcpy(bytes + 12, &locdim, 4);
    std::memcpy(bytes + 16, &desdim, 4);
    return std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  }
  bool KnownFormat() const {
    return (magic == FeatureTag('S', 'I', 'F', 'T') || magic == FeatureTag('M', 'S', 'E', 'R')) &&
           (version == kFeatureVersion4 || version == kFeatureVersion5);
  }
  // A file with no points fails this test too; callers tell it from damage by looking at npoint
  // and then log nothing.
  bool AcceptedSizes() const { return npoint > 0 && locdim > 0 && desdim == kDescriptorWidth; }
  // Saturates instead of overflowing: only compared with the file's size.
  int64_t LocationBytes() const {
    // The widened product of two int32 values stays below 2^62, so only the multiplication by 4
    // could overflow. Stopping at INT64_MAX / 2 leaves room for callers to add the descriptor
    // bytes, less than 2^38, without wrapping.
    int64_t floats = static_cast<int64_t>(npoint) * locdim;
    return floats > INT64_MAX / 8 ? INT64_MAX / 2 : floats * 4;
  }
};

// Opens a feature file and reads its header; left empty when the file did not
// open. header.Read failing means the file is shorter than a header.
struct OpenedFeatureFile {
  FileStream file;
  FeatureFileHeader header;
  bool headerRead = false;
  int64_t bytesAfterHeader = 0;

  explicit OpenedFeatureFile(const char* path) : file(OpenFileStream(path, "rb")) {
    if (!file) return;
    headerRead = header.Read(file.get());
    // The stream now stands at the first location byte and ReadSIFTB reads on from there without
    // seeking, so measuring the remainder must not move the position.
    bytesAfterHeader = headerRead ? BytesLeft(file.get()) : 0;
  }
};

bool ReadBlock(FILE* file, void* target, int64_t bytes) {
  return bytes == 0 || std::fread(target, 1, static_cast<size_t>(bytes), file) == static_cast<size_t>(bytes);
}

// Copies a table's rows one after another into the staging buffer and writes
// them in one call.
template <typename T>
bool WriteRows(FILE* file, const Matrix2D<T>& table, uint8_t* staging) {
  size_t rowBytes = static_cast<size_t>(table.width) * sizeof(T);
  for (int r = 0; r < table.height; ++r) std::memcpy(staging + r * rowBytes, table[r], rowBytes);
  size_t total = rowBytes * table.height;
  return total == 0 || std::fwrite(staging, 1, total, file) == total;
}

size_t TableBytes(int width, int height, size_t element) {
  return static_cast<size_t>(width) * static_cast<size_t>(height) * element;
}

// The header checks of the location readers: a foreign file leaves count 0,
// refused sizes or a location block the file cannot hold empty the features.
bool LocationHeaderAccepted(FeatureData& features, const OpenedFeatureFile& f, const char* path) {
  if (!f.headerRead || !f.header.KnownFormat()) {
    features.count = 0;
    return false;
  }
  const FeatureFileHeader& h = f.header;
  if (!h.AcceptedSizes() || f.bytesAfterHeader < h.LocationBytes()) {
    if (h.npoint != 0) LogPrintf("ERROR: %s is truncated or has refused sizes\r\n", path);
    features.Resize(0, 0, 0);
    return false;
  }
  return true;
}

}  // namespace

bool FeatureData::Resize(int n, int locDim, int desDim) {
  count = n > 0 ? n : 0;
  if (n <= 0) {
    locations.reset();
    descriptors.reset();
    return true;
  }
  if (!locations) locations = std::make_unique<LocationMatrix>();
  if (!descriptors) descriptors = std::make_unique<ByteMatrix>();
  // Reset at each resize, so a reader of a V5.0 file has to set its tag again afterwards.
  locations->version = kFeatureVersion4;
  if (!locations->Reallocate(locDim, n) || !descriptors->Reallocate(desDim, n)) {
    // One table may have been resized already, so both are dropped together. The call takes the n
    // <= 0 branch and goes no deeper.
    Resize(0, 0, 0);
    return false;
  }
  return true;
}

// The descriptors go even when the allocation then fails. count keeps its value in either case, so
// the caller has to set it, as ReadSIFTB_LOC does.
bool FeatureData::ResizeLocations(int n, int locDim) {
  descriptors.reset();
  if (n <= 0) {
    locations.reset();
    return true;
  }
  if (!locations) locations = std::make_unique<LocationMatrix>();
  locations->version = kFeatureVersion4;
  if (!locations->Reallocate(locDim, n)) {
    locations.reset();
    return false;
  }
  return true;
}

void FeatureData::ClearFeatures() {
  locations.reset();
  descriptors.reset();
  count = 0;
}

void FeatureData::CopyTo(FeatureData& other) const {
  if (count <= 0 || !locations || !descriptors) return;
  if (!other.Resize(count, locations->width, kDescriptorWidth)) return;
  other.locations->CopyFrom(*locations);
  other.locations->version = locations->version;
  other.descriptors->CopyFrom(*descriptors);
}

void FeatureData::SwapFeatures(FeatureData& other) {
  std::swap(locations, other.locations);
  std::swap(descriptors, other.descriptors);
  std::swap(count, other.count);
}

int FeatureData::FeatureIndicesValid(const int* indices, int n) const {
  for (int i = 0; i < n; ++i) {
    if (indices[i] < 0 || indices[i] >= count) return 0;
  }
  return 1;
}

int FeatureData::WriteSIFTB(const char* path) const {
  if (!locations || !descriptors || locations->height != descriptors->height) {
    LogPrintf("ERROR: no complete features to write to %s\r\n", path);
    return -1;
  }
  // Written beside the file and renamed over it: a run killed while it
  // writes leaves no half file that a later run would take as complete.
  ReplacingFile file(path);
  if (!file.Open()) return -1;
  std::FILE* stream = file.stream();
  FeatureFileHeader header = FeatureFileHeader::Written(*locations, descriptors->width);
  // Both tables pass through the same buffer one after the other, so it needs the size of the
  // larger: for 2 features of width 5, max(40, 256) = 256 bytes.
  size_t staging = std::max(TableBytes(locations->width, locations->height, sizeof(float)),
                            TableBytes(descriptors->width, descriptors->height, 1));
  uint8_t* buffer = GetThreadScratchBuffer("sift", staging);
  bool written = buffer && header.Write(stream) && WriteRows(stream, *locations, buffer) &&
                 WriteRows(stream, *descriptors, buffer) &&
                 std::fwrite(kEndMark, 1, sizeof kEndMark, stream) == sizeof kEndMark;
  // The destructor removes a temporary that was not written whole.
  bool closed = written && file.Commit();
  if (!written || !closed) {
    LogPrintf("ERROR: unable to write %s\r\n", path);
    return -1;
  }
  return 0;
}

int FeatureData::WriteSIFTB_LOC(const char* path) const {
  if (!locations) return -1;
  // Only a file whose descriptor block lies where ours ends may be
  // rewritten; anything else would be corrupted.
  OpenedFeatureFile existing(path);
  if (!existing.file) {
    LogPrintf("WARNING: %s does not exist, locations not written\r\n", path);
    return -1;
  }
  if (!existing.headerRead || !existing.header.KnownFormat() || existing.header.npoint != locations->height ||
      existing.header.locdim != locations->width) {
    LogPrintf("ERROR: %s does not hold these features, locations not written\r\n", path);
    return -1;
  }
  existing.file.reset();
  // "r+b" updates without truncating, which is what keeps the descriptor block; "wb" would empty
  // the file first.
  FileStream file = OpenFileStream(path, "r+b");
  if (!file) return -1;
  // Without a descriptor table, as after ReadSIFTB_LOC, the header gets the 128 that ReadSIFTB
  // requires.
  FeatureFileHeader header = FeatureFileHeader::Written(*locations, descriptors ? descriptors->width : kDescriptorWidth);
  uint8_t* buffer = GetThreadScratchBuffer("sift", TableBytes(locations->width, locations->height, sizeof(float)));
  bool written = buffer && header.Write(file.get()) && WriteRows(file.get(), *locations, buffer);
  // The close comes first in the condition so that it runs even after a failed write, and its own
  // failure counts too.
  return CloseFileStream(file) && written ? 0 : -1;
}

int FeatureData::ReadSIFTB(const char* path) {
  OpenedFeatureFile f(path);
  if (!f.file) return -1;
  // Nothing is touched for a foreign file: the present features survive, unlike in ReadSIFTB_LOC,
  // which sets count to 0.
  if (!f.headerRead || !f.header.KnownFormat()) return 0;
  const FeatureFileHeader& h = f.header;
  if (!h.AcceptedSizes()) {
    if (h.npoint != 0) LogPrintf("ERROR: %s has refused sizes %d %d %d\r\n", path, h.npoint, h.locdim, h.desdim);
    Resize(0, 0, 0);
    return 0;
  }
  int64_t descriptorBytes = static_cast<int64_t>(h.npoint) * kDescriptorWidth;
  // Checked before Resize so that a huge point count in a small file is refused without an
  // allocation. For 2 points of 5 columns it asks for 40 + 256 = 296 bytes.
  if (f.bytesAfterHeader < h.LocationBytes() + descriptorBytes) {
    LogPrintf("ERROR: %s is truncated\r\n", path);
    Resize(0, 0, 0);
    return 0;
  }
  if (!Resize(h.npoint, h.locdim, kDescriptorWidth)) {
    LogPrintf("ERROR: no memory for the %d features of %s\r\n", h.npoint, path);
    return 0;
  }
  if (!ReadBlock(f.file.get(), locations->data, h.LocationBytes()) ||
      !ReadBlock(f.file.get(), descriptors->data, descriptorBytes)) {
    LogPrintf("ERROR: %s could not be read\r\n", path);
    Resize(0, 0, 0);
    return 0;
  }
  locations->version = h.version;
  featuresChanged = 1;
  return 1;
}

int FeatureData::ReadSIFTB_LOC(const char* path) {
  OpenedFeatureFile f(path);
  if (!f.file) return -1;
  if (!LocationHeaderAccepted(*this, f, path)) return 0;
  const FeatureFileHeader& h = f.header;
  count = h.npoint;
  if (!ResizeLocations(h.npoint, h.locdim)) {
    LogPrintf("ERROR: ReadSIFTB_LOC allocatoin faled\r\n");
    count = 0;
  } else if (!ReadBlock(f.file.get(), locations->data, h.LocationBytes())) {
    LogPrintf("ERROR: %s could not be read\r\n", path);
    Resize(0, 0, 0);
    return 0;
  } else {
    locations->version = h.version;
  }
  featuresChanged = 1;
  return 1;
}

int FeatureData::ReadSiftLocationList(const char* path, int maxCount) {
  OpenedFeatureFile f(path);
  if (!f.file) return 0;
  if (!LocationHeaderAccepted(*this, f, path)) return 0;
  const FeatureFileHeader& h = f.header;
  uint8_t* staging = GetThreadScratchBuffer("loc", static_cast<size_t>(h.LocationBytes()));
  if (!staging || !ReadBlock(f.file.get(), staging, h.LocationBytes())) {
    LogPrintf("ERROR: %s could not be read\r\n", path);
    Resize(0, 0, 0);
    return 0;
  }
  // A block of fewer than 3 columns is kept whole, rows included.
  int rows = maxCount < 0 || h.locdim < 3 ? h.npoint : std::min(maxCount, h.npoint);
  // With 500 points of 5 columns and a limit of 10, 10 rows of 3 columns remain; with 2 columns
  // all 500 rows do. A limit of 0 keeps no row of a wide block but still succeeds.
  int columns = std::min(h.locdim, 3);
  auto kept = std::make_unique<LocationMatrix>();
  if (rows > 0 && !kept->Allocate(columns, rows)) {
    LogPrintf("ERROR: no memory for the locations of %s\r\n", path);
    Resize(0, 0, 0);
    return 0;
  }
  for (int r = 0; r < rows; ++r) {
    // Rows in the file are locdim floats apart: for width 5, row 9 starts at byte 180 and its
    // first 12 bytes are taken.
    std::memcpy((*kept)[r], staging + static_cast<size_t>(r) * h.locdim * 4, static_cast<size_t>(columns) * 4);
  }
  kept->version = h.version;
  locations = std::move(kept);
  descriptors.reset();  // they would no longer match the kept rows
  count = h.npoint;
  featuresChanged = 1;
  return 1;
}

int FeatureData::ReadSIFTB_DES(const char* path, int maxCount) {
  OpenedFeatureFile f(path);
  if (!f.file) return 0;
  const FeatureFileHeader& h = f.header;
  // Every matcher reads 128 bytes a row, so other widths count as none.
  if (!f.headerRead || h.npoint <= 0 || h.locdim < 0 || h.desdim != kDescriptorWidth) {
    if (f.headerRead && h.npoint > 0) LogPrintf("WARNING: %s has no usable descriptors\r\n", path);
    descriptors.reset();
    return 0;
  }
  // The length test below covers just the rows asked for, so a file cut after them still serves: 1
  // of 3 points at width 5 needs 60 + 128 = 188 bytes after the header.
  int rows = maxCount <= 0 ? h.npoint : std::min(maxCount, h.npoint);
  int64_t bytes = static_cast<int64_t>(rows) * kDescriptorWidth;
  if (f.bytesAfterHeader < h.LocationBytes() + bytes) {
    LogPrintf("ERROR: %s is truncated\r\n", path);
    descriptors.reset();
    return 0;
  }
  if (!descriptors) descriptors = std::make_unique<ByteMatrix>();
  if (!descriptors->Reallocate(kDescriptorWidth, rows) ||
      std::fseek(f.file.get(), static_cast<long>(h.LocationBytes()), SEEK_CUR) != 0 ||
      !ReadBlock(f.file.get(), descriptors->data, bytes)) {
    LogPrintf("ERROR: the descriptors of %s could not be read\r\n", path);
    descriptors.reset();
    return 0;
  }
  return 1;
}

void FeatureData::WriteSIFTA(const char* path, int dim) const {
  // Scale and orientation are read from columns 3 and 4, hence five columns. Returning before the
  // open means no file is created for empty features.
  if (!locations || locations->height == 0 || locations->width < 5) return;
  FileStream file = OpenFileStream(path, "w");
  if (!file) return;
  int n = locations->height;
  std::fprintf(file.get(), "%d %d\n", n, dim);
  for (int i = 0; i < n; ++i) {
    const float* row = (*locations)[i];
    // y is written before x, then scale and orientation; the packed colour in column 2 is left
    // out.
    std::fprintf(file.get(), "%g %g %g %g\n", row[1], row[0], row[3], row[4]);
    const uint8_t* d = descriptors && i < descriptors->height ? (*descriptors)[i] : nullptr;
    int width = d ? descriptors->width : 0;
    for (int j = 0; j < dim; ++j) {
      std::fprintf(file.get(), "%u ", j < width ? static_cast<unsigned>(d[j]) : 0u);
      if (j % 20 == 19) std::fputc('\n', file.get());
    }
    std::fputc('\n', file.get());
  }
}

void FeatureData::SortFeaturesByScale() {
  // One index permutes both tables, so each must have exactly count rows. Width 5 is demanded
  // because column 3 is the scale there; at width 6 it belongs to the ellipse.
  if (count <= 0 || !locations || !descriptors || locations->width != 5 || locations->height != count ||
      descriptors->height != count) {
    return;
  }
  std::vector<int> index(count);
  std::vector<float> scale(count);
  for (int i = 0; i < count; ++i) {
    // The list starts reversed and the comparison below is strict, so equal scales stay in that
    // reversed order. Scales 2, 5, 5, 1 start as 1, 5, 5, 2 with index 3, 2, 1, 0 and end as 5, 5,
    // 2, 1 with index 2, 1, 0, 3.
    index[i] = count - 1 - i;
    scale[i] = (*locations)[count - 1 - i][3];
  }
  for (int j = 0; j + 1 < count; ++j) {
    bool swapped = false;
    for (int i = count - 1; i > j; --i) {
      if (scale[i - 1] < scale[i]) {
        std::swap(scale[i - 1], scale[i]);
        std::swap(index[i - 1], index[i]);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
  locations->PermuteRows(index.data());
  descriptors->PermuteRows(index.data());
}

void PrintDescriptor(const uint8_t* bytes) {
  std::string text, line;
  for (int i = 0; i < kDescriptorWidth; ++i) {
    line += std::to_string(bytes[i]) + ",";
    if (i % 16 == 15) {
      text += line + "\r\n";
      line.clear();
    } else if (i % 8 == 7) {
      // Lines up the second half of the line: eight one-digit values take 16 characters and get
      // two tabs, eight three-digit ones take 32 and get one.
      line += line.size() < 19 ? "\t\t" : "\t";
    }
  }
  LogPrintf("%s", text.c_str());
}

}  // namespace marovane
