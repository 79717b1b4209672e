/*
 * Stores the matches of one image with others in a binary file: a header, a table of named
 * entries, and a record per entry with a putative count, a two-view header and index rows. Open
 * loads header and table; lookups use that copy, while record contents are read and written on
 * disk as needed. Table edits stay in memory until Flush, so a writer settles an entry's space and
 * flushes before the record's final header goes in. A pair is kept in both images' files, mirrored
 * in the second.
 */
#include "marovane/features/pairs/match_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "platform/file_system.h"
#include "platform/named_mutex.h"

namespace marovane {

// Header fields, table entries, index rows and geometry are copied as raw bytes without
// conversion, so another byte order would read different numbers from the same file.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "match files are little-endian");

// Nonzero makes record names the bare titles of the other images instead of relative paths.
// Records are then found wherever the folders are, but images with one title in different folders
// share a record.
std::atomic<int> MatchFileTitleMode{0};
// Nonzero makes Open take a mutex named after the file's title, held until Close; equal titles in
// different folders share it. Close goes by the mutex it finds, so changing this while a file is
// open leaves nothing locked.
std::atomic<int> MatchFilePerFileLocking{0};

namespace {

constexpr char kFileMagic[4] = {'M', 'T', '0', '3'};
constexpr char kRecordMagic[4] = {'M', 'R', 'V', '3'};
// Five 32-bit fields take 20 bytes, and the name field is 4 bytes longer than the stored name
// length to leave room for the terminator. An entry is therefore 24 bytes plus that length.
constexpr int kEntryFixedBytes = 24;
constexpr int kMaxNameLength = 260;
constexpr int kMaxFeatureCount = 1000000;
constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();
// A record's space may reach past the end of the file only by the unwritten
// tail of its largest allocation (16 or 24 bytes per match, at most a
// million matches); anything beyond is a damaged entry.
constexpr int64_t kSpaceBeyondFile = 64 << 20;

int32_t Get32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// Splits at backslashes only, so a path that may hold forward slashes has to go through
// BackslashPath first.
std::string TitleOf(const std::string& name) {
  const size_t slash = name.find_last_of('\\');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Room for a new putative record, with a reserve for its inliers. For n = 100 this is 2584 bytes;
// the matches take 988 and 100 inliers another 800, so a later verification fits in place.
int PutativeSpace(int n) { return 24 * std::max(n, 8) + 184; }
// Here nm is matches plus inliers, at 8 bytes each. For 160 of them the space is 2744 bytes where
// 1468 are needed.
int VerifiedSpace(int nm) { return 16 * std::max(nm, 8) + 184; }

// Ignores case and slash direction, unlike the record lookup, where names must agree in case.
bool SamePathNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] == '/' ? '\\' : a[i], y = b[i] == '/' ? '\\' : b[i];
    if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y)))
      return false;
  }
  return true;
}

// An unverified record carries a default geometry behind the record mark, with the rest of the
// header zero, so reading it gives a defined empty result.
void EmptyHeader(uint8_t* header) {
  std::memset(header, 0, kTwoViewHeaderBytes);
  std::memcpy(header, kRecordMagic, 4);
  PairGeometry empty;
  std::memcpy(header + 4, &empty, sizeof empty);
}

}  // namespace

std::string BackslashPath(const std::string& path) {
  std::string copy = path;
  std::replace(copy.begin(), copy.end(), '/', '\\');
  return copy;
}

// Names the other image relative to the folder of base. From C:\a\b\x to C:\a\c\y the common part
// ends at the backslash behind a; one separator is left in base, giving ..\c\y. Two files in one
// folder give the bare title. Paths with different first characters, such as drives, stay whole.
std::string MakeRelativeName(const std::string& base, const std::string& other) {
  if (base.empty() || other.empty() || base[0] != other[0]) return other;
  size_t p = 0;
  while (p < base.size() && p < other.size() && base[p] == other[p]) ++p;
  // The last '\\' of base at or before p.
  size_t k = std::string::npos;
  for (size_t i = 0; i <= p && i < base.size(); ++i) {
    if (base[i] == '\\') k = i;
  }
  if (k == std::string::npos || k == 0) return other;
  auto separators = [k](const std::string& s) {
    int count = 0;
    for (size_t i = k + 1; i < s.size(); ++i) {
      // In a run of backslashes only the last one counts, so a doubled separator is one level.
      if (s[i] == '\\' && !(i + 1 < s.size() && s[i + 1] == '\\')) ++count;
    }
    return count;
  };
  const int up = separators(base), down = separators(other);
  // When both sides are two or more folders away from the common part, the full path is kept
  // instead of a long climb.
  if (up > 1 && down > 1) return other;
  std::string name;
  for (int i = 0; i < up; ++i) name += "..\\";
  return name + other.substr(k + 1);
}

// ---------------------------------------------------------------------------

MatchFile::MatchFile() = default;

// Opens for reading. A missing file is not an error here: the object stays empty, lookups find no
// record and reads fail.
MatchFile::MatchFile(const std::string& basePath, MatchFileKind kind) { Open(basePath, 0, kind); }

MatchFile::~MatchFile() { Close(); }

void MatchFile::SetLogFunction(MatchLogFunction function) {
  MatchFileLogFunction = function ? function : std::printf;
}

// The file is closed before the mutex is released, so the next holder does not meet it still open.
// The table stays in memory, but without a file ReadAt and WriteAt refuse to work.
void MatchFile::Close() {
  if (file_) {
    if (std::fclose(file_) != 0 && writable_) {
      MatchFileLogFunction("ERROR: failed to close match file [%s]\r\n", path_.c_str());
    }
    file_ = nullptr;
  }
  writable_ = false;
  if (mutex_) {
    mutex_->Unlock();
    mutex_.reset();
  }
}

// Returns 0 only when the file cannot be opened; a new file, or one whose contents are rejected,
// still gives 1 and an empty table. Whatever the object held before is closed and forgotten first,
// so one object can serve several files in turn.
int MatchFile::Open(const std::string& basePath, int writable, MatchFileKind kind) {
  Close();
  basePath_ = basePath;
  kind_ = kind;
  path_ = basePath + (kind == MatchFileKind::kExport ? ".xmat" : ".mat");
  recordCount_ = used_ = capacity_ = featureCount_ = 0;
  table_.clear();
  entries_.clear();
  unwritten_ = 0;
  headerDirty_ = false;
  if (MatchFilePerFileLocking) {
    mutex_ = std::make_unique<platform::NamedMutex>(TitleOf(BackslashPath(path_)));
    mutex_->Lock();
  }
  if (writable) {
    file_ = std::fopen(path_.c_str(), "r+b");
    // w+b empties a file, so it is used only when none exists. A file that exists but cannot be
    // opened for update is a failure.
    if (!file_ && platform::FileSize(path_) < 0) file_ = std::fopen(path_.c_str(), "w+b");
  } else {
    file_ = std::fopen(path_.c_str(), "rb");
  }
  if (!file_) {
    if (mutex_) {
      mutex_->Unlock();
      mutex_.reset();
    }
    basePath_.clear();
    return 0;
  }
  writable_ = writable != 0;
  fileSize_ = 0;
  if (std::fseek(file_, 0, SEEK_END) == 0) fileSize_ = std::max<long>(std::ftell(file_), 0);
  // A new file stays at zero bytes until a record or a feature count is written.
  if (fileSize_ == 0) return 1;

  uint8_t header[kMatchFileHeaderBytes] = {};
  const bool complete = ReadAt(0, header, sizeof header);
  if (complete) {
    recordCount_ = Get32(header + 4);
    used_ = Get32(header + 8);
    capacity_ = Get32(header + 12);
    featureCount_ = Get32(header + 16);
  }
  // The table must lie inside the file, which also bounds the buffer.
  if (complete && std::memcmp(header, kFileMagic, 4) == 0 && used_ > 0 && capacity_ >= used_ &&
      capacity_ <= fileSize_ - kMatchFileHeaderBytes) {
    // The bytes between used_ and capacity_ are reserve for later entries; they are zeroed here
    // and not read from disk.
    table_.assign(capacity_, 0);
    if (ReadAt(kMatchFileHeaderBytes, table_.data(), used_)) {
      ParseTable();
      unwritten_ = used_;
      return 1;
    }
  }
  MatchFileLogFunction("Unsupported MatchFile [%s]\r\n", basePath_.c_str());
  // A file that so far holds only a feature count has no table bytes and also arrives here, so the
  // count of a complete header is kept. Opened for reading, the file itself stays as it is.
  ResetHeader(complete);
  if (writable_) Flush();
  return 1;
}

void MatchFile::ResetHeader(bool keepFeatureCount) {
  recordCount_ = used_ = capacity_ = 0;
  if (!keepFeatureCount) featureCount_ = 0;
  table_.clear();
  entries_.clear();
  unwritten_ = 0;
  headerDirty_ = true;
}

// Rebuilds entries_, the byte position of each entry, from the table bytes. Each position follows
// from the lengths before it, so the first entry that fails a check ends the scan, and it and what
// follows leave used_ and the record count. Also run after the table has been rearranged in
// memory.
void MatchFile::ParseTable() {
  entries_.clear();
  int position = 0;
  while (position + kEntryFixedBytes <= used_) {
    const uint8_t* p = table_.data() + position;
    const Entry e{Get32(p), Get32(p + 4), Get32(p + 8), Get32(p + 12), Get32(p + 16)};
    // A space of 0 belongs to an entry that was added but not yet given room for its record.
    if (e.offset <= 0 || e.space == 0 || e.nameLength < 0 || e.nameLength > kMaxNameLength ||
        (e.nameLength & 3) != 0 || e.featureCount < 0 || e.featureCount > kMaxFeatureCount) {
      break;
    }
    const int size = kEntryFixedBytes + e.nameLength;
    if (position + size > used_) break;
    // Records lie behind the table, with sizes that cannot overflow the
    // 32-bit offsets, and the name is terminated inside its field.
    if (e.offset < kMatchFileHeaderBytes + static_cast<int64_t>(capacity_) || e.space < 0 ||
        e.slack < 0 ||
        static_cast<int64_t>(e.offset) + e.space + e.slack > kMaxOffset ||
        static_cast<int64_t>(e.offset) + e.space + e.slack > fileSize_ + kSpaceBeyondFile ||
        std::memchr(p + 20, 0, e.nameLength + 4) == nullptr) {
      break;
    }
    // Lookups compare against names with backslashes, so stored forward slashes are turned in
    // memory; the file gets them when that part of the table is next written.
    uint8_t* name = table_.data() + position + 20;
    for (int i = 0; i < e.nameLength + 4 && name[i]; ++i) {
      if (name[i] == '/') name[i] = '\\';
    }
    entries_.push_back(position);
    position += size;
  }
  used_ = position;
  recordCount_ = static_cast<int32_t>(entries_.size());
}

// There is no range check: index must come from FindEntry or lie below RecordCount().
MatchFile::Entry MatchFile::GetEntry(int index) const {
  const uint8_t* p = table_.data() + entries_[index];
  return Entry{Get32(p), Get32(p + 4), Get32(p + 8), Get32(p + 12), Get32(p + 16)};
}

// Changes the table in memory only. The position must also be covered by MarkUnwritten, or Flush
// leaves the change out. The name bytes are not touched, so nameLength has to stay as it was.
void MatchFile::PutEntry(int index, const Entry& e) {
  uint8_t* p = table_.data() + entries_[index];
  Put32(p, e.featureCount);
  Put32(p + 4, e.offset);
  Put32(p + 8, e.space);
  Put32(p + 12, e.slack);
  Put32(p + 16, e.nameLength);
}

std::string MatchFile::RecordName(int index) const {
  if (index < 0 || index >= RecordCount()) return std::string();
  return reinterpret_cast<const char*>(table_.data() + entries_[index] + 20);
}

int MatchFile::RecordSpace(int index) const {
  return index < 0 || index >= RecordCount() ? 0 : GetEntry(index).space;
}

std::string MatchFile::NameFor(const std::string& otherBasePath) const {
  const std::string other = BackslashPath(otherBasePath);
  if (MatchFileTitleMode) return TitleOf(other);
  return MakeRelativeName(BackslashPath(basePath_), other);
}

// Scans the table from the front, so the first of two equal names wins. In title mode a stored
// name with folders is still found by its last part.
int MatchFile::FindEntry(const std::string& otherBasePath) const {
  const std::string name = NameFor(otherBasePath);
  const bool byTitle = MatchFileTitleMode != 0;
  for (int i = 0; i < RecordCount(); ++i) {
    const std::string stored = RecordName(i);
    if (byTitle ? TitleOf(stored) == name : stored == name) return i;
  }
  return -1;
}

// 0 can stand for no record because record offsets start behind the header and the table.
int MatchFile::GetRecordOffset(const std::string& otherBasePath) const {
  const int index = FindEntry(otherBasePath);
  return index < 0 ? 0 : GetEntry(index).offset;
}

// Outside title mode the base path must equal the one given to Open exactly, slashes included.
int MatchFile::IsFileOf(const std::string& basePath, const std::string& fileTitle) const {
  if (!file_) return 0;
  if (MatchFileTitleMode) return TitleOf(BackslashPath(basePath_)) == fileTitle ? 1 : 0;
  return basePath_ == basePath ? 1 : 0;
}

// The second handle is opened before the first is closed, so a failure leaves the file readable as
// before. The mutex, if held, stays held.
int MatchFile::MakeWritable() {
  if (!file_) return 0;
  if (writable_) return 1;
  std::FILE* rw = std::fopen(path_.c_str(), "r+b");
  if (!rw) return 0;
  std::fclose(file_);
  file_ = rw;
  writable_ = true;
  return 1;
}

// The first known count is adopted and stored. A later, different one means the features were
// computed anew and the stored indices point at other features, so the whole file goes. A count of
// 0 or less changes nothing.
void MatchFile::CheckFeatureCount(int count) {
  if (!file_) return;
  if (featureCount_ <= 0) {
    if (count <= 0) return;
    featureCount_ = count;
    if (MakeWritable()) WriteHeader();
  } else if (count > 0 && count != featureCount_) {
    DeleteFile();
    MatchFileLogFunction("Delete match record: feature changed!\r\n");
  }
}

// The handle is closed first because some systems do not remove an open file. The mutex is
// released by the final Close, after the file is gone.
void MatchFile::DeleteFile() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  writable_ = false;
  if (!path_.empty()) platform::RemoveFile(path_);
  Close();
}

// The range is checked against the size kept in fileSize_, which WriteAt raises, so a damaged
// offset or count fails here instead of giving a short read.
bool MatchFile::ReadAt(int64_t offset, void* bytes, int64_t size) {
  if (!file_ || offset < 0 || size < 0 || offset + size > fileSize_) return false;
  if (size == 0) return true;
  if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(bytes, 1, size, file_) == static_cast<size_t>(size);
}

// The seek is also what C requires between reading and writing one stream. Flushing after each
// write hands the blocks to the system in the order of the calls, which the record writers rely
// on.
bool MatchFile::WriteAt(int64_t offset, const void* bytes, int64_t size) {
  if (size == 0) return true;
  if (!file_ || !writable_ || offset < 0 || offset + size > kMaxOffset ||
      std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
      std::fwrite(bytes, 1, size, file_) != static_cast<size_t>(size) || std::fflush(file_) != 0) {
    MatchFileLogFunction("ERROR: failed to write match file [%s]\r\n", path_.c_str());
    return false;
  }
  fileSize_ = std::max(fileSize_, offset + size);
  return true;
}

bool MatchFile::WriteHeader() {
  uint8_t header[kMatchFileHeaderBytes];
  std::memcpy(header, kFileMagic, 4);
  Put32(header + 4, recordCount_);
  Put32(header + 8, used_);
  Put32(header + 12, capacity_);
  Put32(header + 16, featureCount_);
  if (!WriteAt(0, header, sizeof header)) return false;
  headerDirty_ = false;
  return true;
}

// The table before the header: a new entry counts only once the header's
// size takes it in, so a process killed in between leaves the old table.
bool MatchFile::Flush() {
  if (unwritten_ < used_) {
    if (!WriteAt(kMatchFileHeaderBytes + unwritten_, table_.data() + unwritten_, used_ - unwritten_))
      return false;
    unwritten_ = used_;
  }
  if (headerDirty_ && !WriteHeader()) return false;
  return true;
}

// This is a single low mark: Flush writes from it to the end of the used table, so unchanged
// entries behind the lowest change are written again with it.
void MatchFile::MarkUnwritten(int position) { unwritten_ = std::min(unwritten_, position); }

// Appends an entry with space 0 and returns its index, or -1 when the file would get too large.
// The caller gives it space, and until Flush it exists only in memory.
int MatchFile::AddRecordEntry(const std::string& name) {
  // The stored length is rounded down to a multiple of 4 and the field is 4 bytes longer, so there
  // is room for at least one zero. A name of 6 characters stores 4 and has a field of 8.
  const int L = static_cast<int>(name.size()) & ~3;
  const int e = kEntryFixedBytes + L;
  headerDirty_ = true;
  auto writeEntry = [&](int position, int32_t offset) {
    uint8_t* p = table_.data() + position;
    std::memset(p, 0, e);
    Put32(p + 4, offset);
    Put32(p + 16, L);
    std::memcpy(p + 20, name.data(), name.size());
  };
  // With no entries the table is laid out anew at its initial capacity, and the first record
  // starts directly behind it.
  if (entries_.empty()) {
    capacity_ = kMatchTableInitialCapacity;
    table_.assign(capacity_, 0);
    writeEntry(0, kMatchFileHeaderBytes + capacity_);
    used_ = e;
    unwritten_ = 0;
    entries_.assign(1, 0);
    recordCount_ = 1;
    return 0;
  }
  if (used_ + e < capacity_) {
    const Entry last = GetEntry(RecordCount() - 1);
    const int64_t offset = static_cast<int64_t>(last.offset) + last.space;
    if (offset > kMaxOffset) return -1;
    writeEntry(used_, static_cast<int32_t>(offset));
    MarkUnwritten(used_);
    entries_.push_back(used_);
    used_ += e;
    recordCount_ = RecordCount();
    return RecordCount() - 1;
  }
  if (!GrowTable(e)) return -1;
  const Entry last = GetEntry(RecordCount() - 1);
  writeEntry(used_, last.offset + last.space);
  entries_.push_back(used_);
  used_ += e;
  recordCount_ = RecordCount();
  return RecordCount() - 1;
}

// Enlarges the table by moving the first records behind the last one, since the table cannot grow
// without taking over their place. The moved entries go to the end of the table as well, so
// entries stay in the order of their records.
bool MatchFile::GrowTable(int entryBytes) {
  const int64_t need = static_cast<int64_t>(capacity_) + entryBytes;
  const int64_t newCapacity = static_cast<int64_t>(capacity_) * 2 + entryBytes;
  if (kMatchFileHeaderBytes + newCapacity > kMaxOffset) return false;
  const int count = RecordCount();
  int moved = 0;
  int64_t freed = 0;
  // Enough leading records are moved to free the old capacity plus the new entry. With a capacity
  // of 1000 and an entry of 40, at least 1040 bytes are freed and the table becomes 2040, which
  // ends no later than the first record left in place.
  while (moved < count && freed < need) {
    const Entry entry = GetEntry(moved);
    freed += static_cast<int64_t>(entry.space) + entry.slack;
    ++moved;
  }
  // The moved records go behind the last one; never into the grown table,
  // which a file whose records are smaller than their entries could reach.
  const Entry last = GetEntry(count - 1);
  int64_t end = std::max<int64_t>(static_cast<int64_t>(last.offset) + last.space,
                                  kMatchFileHeaderBytes + newCapacity);
  const int64_t first = GetEntry(0).offset;
  // Only what the file holds is copied: a record's unwritten tail stays unwritten.
  const int64_t available = std::clamp<int64_t>(fileSize_ - first, 0, freed);
  std::vector<uint8_t> bytes(available, 0);
  if (available > 0 && !ReadAt(first, bytes.data(), available)) return false;
  for (int i = 0; i < moved; ++i) {
    Entry entry = GetEntry(i);
    const int64_t from = entry.offset - first;
    const int64_t copy = std::clamp<int64_t>(available - from, 0, entry.space);
    if (end + entry.space > kMaxOffset) return false;
    if (copy > 0 && !WriteAt(end, bytes.data() + from, copy)) return false;
    entry.offset = static_cast<int32_t>(end);
    // Moved records are packed one behind the other, so the slack they had is given up.
    entry.slack = 0;
    PutEntry(i, entry);
    end += entry.space;
  }
  // Moved entries follow the others, so the table stays in file order.
  const int split = moved < count ? entries_[moved] : used_;
  // Positions in entries_ no longer hold after the rotation; ParseTable rebuilds them, and checks
  // offsets against the new capacity, which is why that is set first.
  std::rotate(table_.begin(), table_.begin() + split, table_.begin() + used_);
  capacity_ = static_cast<int32_t>(newCapacity);
  table_.resize(capacity_, 0);
  ParseTable();
  if (!WriteAt(kMatchFileHeaderBytes, table_.data(), used_)) return false;
  // The caller is about to append an entry, and the next Flush writes the table again from its
  // start.
  unwritten_ = 0;
  return true;
}

// Gives a record a new place behind the last one by changing its entry only. The record's bytes
// are not copied, so a caller that needs them must read them before and write them at the new
// offset. The space is carried over and usually set anew by the caller.
void MatchFile::MoveRecordToEnd(int index) {
  const int count = RecordCount();
  if (count < 2 || index < 0 || index >= count - 1) return;
  const Entry moving = GetEntry(index);
  const int position = entries_[index];
  const int size = kEntryFixedBytes + moving.nameLength;
  std::rotate(table_.begin() + position, table_.begin() + position + size,
              table_.begin() + used_);
  MarkUnwritten(position);
  ParseTable();
  const int moved = RecordCount() - 1;
  // The room left behind goes to the record in front as slack. The first record has none in front,
  // so there the table's capacity takes it over.
  if (index > 0) {
    Entry previous = GetEntry(index - 1);
    previous.slack += moving.space + moving.slack;
    PutEntry(index - 1, previous);
    MarkUnwritten(entries_[index - 1]);
  } else {
    capacity_ += moving.space + moving.slack;
    table_.resize(capacity_, 0);
    headerDirty_ = true;
  }
  const Entry before = GetEntry(moved - 1);
  Entry entry = GetEntry(moved);
  entry.offset = before.offset + before.space;
  entry.slack = 0;
  PutEntry(moved, entry);
  MatchFileLogFunction("MoveRecordToEnd [%s]\r\n", basePath_.c_str());
}

// The row of the file's own image is written first. Swapping rather than storing a direction lets
// a reader of either file find its own indices in front.
bool MatchFile::WriteIndexRows(int64_t offset, const IntMatrix& matrix, int n, bool swapped) {
  if (n <= 0) return true;
  const int first = swapped ? 1 : 0;
  return WriteAt(offset, matrix[first], 4LL * n) &&
         WriteAt(offset + 4LL * n, matrix[1 - first], 4LL * n);
}

// Creates or replaces the record for the other image and clears any verification in it. Returns 1
// when written, 0 for an empty name and -1 on failure. An n of 0 still writes a record, which
// stores that nothing was matched.
int MatchFile::WritePutativeMatches(const std::string& otherBasePath, int otherCount, int n,
                                    const IntMatrix& matches, int mirrored) {
  if (otherBasePath.empty()) return 0;
  if (!file_ || !writable_) {
    MatchFileLogFunction("ERROR: match file not open for writing [%s]\r\n", path_.c_str());
    return -1;
  }
  n = std::max(n, 0);
  if (n > 0 && (matches.height < 2 || matches.width < n)) {
    MatchFileLogFunction("ERROR: %d matches requested from a list of %d\r\n", n, matches.width);
    return -1;
  }
  const std::string name = NameFor(otherBasePath);
  // Up to 3 characters fit beyond the rounded length, so 263 is the longest name whose stored
  // length stays within the 260 that ParseTable accepts.
  if (name.size() > static_cast<size_t>(kMaxNameLength + 3)) {
    MatchFileLogFunction("ERROR: record name too long [%s]\r\n", name.c_str());
    return -1;
  }
  int index = FindEntry(otherBasePath);
  if (index < 0) index = AddRecordEntry(name);
  if (index < 0) {
    MatchFileLogFunction("ERROR: cannot add a record to [%s]\r\n", path_.c_str());
    return -1;
  }
  Entry entry = GetEntry(index);
  entry.featureCount = otherCount;
  MarkUnwritten(entries_[index]);
  const int needed = 16 * n + 184;
  const bool last = index == RecordCount() - 1;
  if (entry.space > 0 && !last) {
    // With n = 100 the record needs 1784 bytes. A space of 1500 with 400 of slack grows in place
    // to 1900; with 100 of slack it moves to the end and gets 2584.
    if (entry.space < needed && static_cast<int64_t>(entry.space) + entry.slack < needed) {
      // MoveRecordToEnd works from the table, so the new feature count has to be stored there
      // before the call.
      PutEntry(index, entry);
      MoveRecordToEnd(index);
      index = RecordCount() - 1;
      entry = GetEntry(index);
      entry.space = PutativeSpace(n);
    } else if (entry.space < needed) {
      entry.space += entry.slack;
      entry.slack = 0;
    }
  } else {
    // A new or last record has nothing behind it, so its space is simply set for n, larger or
    // smaller than before.
    entry.space = PutativeSpace(n);
  }
  PutEntry(index, entry);
  if (static_cast<int64_t>(entry.offset) + entry.space > kMaxOffset) {
    MatchFileLogFunction("ERROR: match file too large [%s]\r\n", path_.c_str());
    return -1;
  }
  if (!Flush()) return -1;
  // The count goes last: until it lands the record reads as empty (a count
  // of 0, or none inside the file), never as rows still being written.
  const uint8_t none[4] = {0, 0, 0, 0};
  uint8_t head[4 + kTwoViewHeaderBytes];
  Put32(head, n);
  EmptyHeader(head + 4);
  if ((entry.offset < fileSize_ && !WriteAt(entry.offset, none, sizeof none)) ||
      !WriteIndexRows(entry.offset + 4 + kTwoViewHeaderBytes, matches, n, mirrored != 0) ||
      !WriteAt(entry.offset, head, sizeof head)) {
    return -1;
  }
  return 1;
}

// Adds the verified geometry and inliers to a record that already holds putative matches; without
// one it returns -1. The unnamed count is not used: the inlier rows go behind the rows the file
// really holds, so the count is read from the record.
int MatchFile::WriteGeometry(const std::string& otherBasePath, int mirrored, int,
                             const PairGeometry& geometry, const IntMatrix& inliers) {
  if (otherBasePath.empty()) return 0;
  int index = FindEntry(otherBasePath);
  if (index < 0 || !file_ || !writable_) return -1;
  Entry entry = GetEntry(index);
  uint8_t countBytes[4];
  if (!ReadAt(entry.offset, countBytes, 4)) {
    MatchFileLogFunction("ERROR: unreadable match record in [%s]\r\n", path_.c_str());
    return -1;
  }
  const int n = Get32(countBytes);
  const int m = geometry.fInliers;
  if (n < 0 || n > kMaxFeatureCount ||
      entry.offset + 188LL + 8LL * n > fileSize_) {
    MatchFileLogFunction("ERROR: bad match record in [%s]\r\n", path_.c_str());
    return -1;
  }
  if (m > 0 && (inliers.height < 2 || inliers.width < m)) {
    MatchFileLogFunction("ERROR: %d inliers requested from a list of %d\r\n", m, inliers.width);
    return -1;
  }
  // For 100 matches and 60 inliers this is 8 * 160 + 188 = 1468 bytes. Only a record with less
  // space than that is enlarged.
  const int64_t needed = 8LL * (n + m) + 188;
  const int entryIndex = index;
  if (needed > entry.space) {
    MarkUnwritten(entries_[index]);
    const bool last = index == RecordCount() - 1;
    if (entry.space > 0 && !last) {
      if (static_cast<int64_t>(entry.space) + entry.slack < needed) {
        // The matches are read before the move, while the entry still points at them, and written
        // at the new place before Flush directs the table there.
        std::vector<uint8_t> putative(8LL * n);
        uint8_t headCount[4];
        if (!ReadAt(entry.offset, headCount, 4) ||
            !ReadAt(entry.offset + 188LL, putative.data(), 8LL * n)) {
          return -1;
        }
        MoveRecordToEnd(index);
        index = RecordCount() - 1;
        entry = GetEntry(index);
        entry.space = VerifiedSpace(n + m);
        if (!WriteAt(entry.offset, headCount, 4) ||
            !WriteAt(entry.offset + 188LL, putative.data(), 8LL * n)) {
          return -1;
        }
      } else {
        entry.space += entry.slack;
        entry.slack = 0;
      }
    } else {
      entry.space = VerifiedSpace(n + m);
    }
    PutEntry(index, entry);
    MatchFileLogFunction("Reallocate space fo record %d\r\n", entryIndex);
    if (!Flush()) return -1;
  }
  uint8_t header[kTwoViewHeaderBytes];
  EmptyHeader(header);
  const PairGeometry stored = StoredPairGeometry(geometry, mirrored != 0);
  std::memcpy(header + 4, &stored, sizeof stored);
  // The inliers before the geometry that counts them; while they are
  // written the record reads as matched and not verified.
  const uint8_t unverified[4] = {0, 0, 0, 0};
  if (!WriteAt(entry.offset + 8LL, unverified, sizeof unverified)) return -1;
  if (m > 0 && !WriteIndexRows(entry.offset + 188LL + 8LL * n, inliers, m, mirrored != 0)) {
    return -1;
  }
  if (!WriteAt(entry.offset + 4LL, header, sizeof header)) return -1;
  return 1;
}

// Returns the number of matches, or 0 with an empty list when there is no record, the other
// image's feature count has changed or the data fail a check. There are no partial lists.
int MatchFile::ReadPutativeMatches(const std::string& otherBasePath, int otherCount, int* count,
                                   IntMatrix& matches) {
  matches.Release();
  if (count) *count = 0;
  const int index = FindEntry(otherBasePath);
  if (index < 0) return 0;
  const Entry entry = GetEntry(index);
  if (entry.featureCount != otherCount) return 0;
  uint8_t countBytes[4];
  if (!ReadAt(entry.offset, countBytes, 4)) return 0;
  const int n = Get32(countBytes);
  if (n <= 0 || n > otherCount) return 0;
  if (entry.offset + 188LL + 8LL * n > fileSize_ || !matches.Allocate(n, 2) ||
      !ReadAt(entry.offset + 188LL, matches[0], 4LL * n) ||
      !ReadAt(entry.offset + 188LL + 4LL * n, matches[1], 4LL * n)) {
    matches.Release();
    return 0;
  }
  for (int k = 0; k < n; ++k) {
    // The file's own feature count may be unknown (0), and then row 0 is only checked for negative
    // indices.
    if (matches[0][k] < 0 || (featureCount_ > 0 && matches[0][k] >= featureCount_) ||
        matches[1][k] < 0 || matches[1][k] >= otherCount) {
      MatchFileLogFunction("WARNING: match indices out of range in [%s]\r\n", path_.c_str());
      matches.Release();
      return 0;
    }
  }
  if (count) *count = n;
  return n;
}

int MatchFile::ReadGeometry(const std::string& otherBasePath, int otherCount, PairGeometry& geometry,
                            IntMatrix& inliers) {
  return ReadGeometryImpl(otherBasePath, otherCount, geometry, inliers, false);
}

int MatchFile::ReadGeometryMirrored(const std::string& otherBasePath, int otherCount,
                                    PairGeometry& geometry, IntMatrix& inliers) {
  return ReadGeometryImpl(otherBasePath, otherCount, geometry, inliers, true);
}

// Reads one record for either order of the pair: plain when this file belongs to image 1, mirrored
// when it belongs to image 2. Returns the putative count, so a matched but unverified pair gives
// more than 0 with no inliers. On failure the output geometry and list are cleared, not left as
// they were.
int MatchFile::ReadGeometryImpl(const std::string& otherBasePath, int otherCount, PairGeometry& geometry,
                                IntMatrix& inliers, bool mirrored) {
  auto empty = [&] {
    ClearPairGeometry(geometry);
    inliers.Release();
    return 0;
  };
  const int index = FindEntry(otherBasePath);
  if (index < 0) return empty();
  const Entry entry = GetEntry(index);
  if (entry.featureCount != otherCount) {
    empty();
    MatchFileLogFunction(mirrored ? "# feature changed: [%s][%d->%d]!!!\r\n"
                          : "# features changed: [%s][%d->%d]!!!\r\n",
                 otherBasePath.c_str(), entry.featureCount, otherCount);
    return 0;
  }
  uint8_t head[4 + kTwoViewHeaderBytes];
  if (!ReadAt(entry.offset, head, sizeof head)) return empty();
  const int n = Get32(head);
  if (n <= 0 || n > entry.featureCount || std::memcmp(head + 4, kRecordMagic, 4) != 0) {
    return empty();
  }
  PairGeometry stored;
  std::memcpy(&stored, head + 8, sizeof stored);
  if (stored.fInliers > entry.featureCount) return empty();
  const int m = stored.fInliers;
  inliers.Release();
  // An inlier count of 0 or below has no rows: the list stays empty and the geometry is still
  // taken over.
  if (m > 0) {
    const int64_t at = entry.offset + 188LL + 8LL * n;
    // Rows go into a local list first, so the caller's list is replaced only after the indices
    // have passed. The first row in the file is the own image's and becomes row 1 when mirrored.
    IntMatrix read;
    if (at + 8LL * m > fileSize_ || !read.Allocate(m, 2) ||
        !ReadAt(at, read[mirrored ? 1 : 0], 4LL * m) ||
        !ReadAt(at + 4LL * m, read[mirrored ? 0 : 1], 4LL * m)) {
      return empty();
    }
    // Row 0 indexes image 1 (the other image when mirrored).
    const int limit0 = mirrored ? otherCount : featureCount_;
    const int limit1 = mirrored ? featureCount_ : otherCount;
    for (int k = 0; k < m; ++k) {
      if (read[0][k] < 0 || (limit0 > 0 && read[0][k] >= limit0) || read[1][k] < 0 ||
          (limit1 > 0 && read[1][k] >= limit1)) {
        MatchFileLogFunction("WARNING: inlier indices out of range in [%s]\r\n", path_.c_str());
        return empty();
      }
    }
    inliers = std::move(read);
  }
  CopyValidPairGeometry(mirrored ? MirrorPairGeometry(stored) : stored, geometry);
  return n;
}

// Copies the putative and verified records of the given images to the .xmat file beside this one.
// Images without matches, or with a changed feature count, are skipped; a failed write turns the
// result to 0 but the remaining records are still tried.
int MatchFile::ExportXmat(const std::vector<std::string>& otherBasePaths,
                          const std::vector<int>& counts) {
  if (!file_) return 0;
  MatchFile copy;
  if (!copy.Open(basePath_, 1, MatchFileKind::kExport)) {
    MatchFileLogFunction("ERROR: cannot write [%s.xmat]\r\n", basePath_.c_str());
    return 0;
  }
  copy.ResetHeader(false);
  int ok = 1;
  const size_t total = std::min(otherBasePaths.size(), counts.size());
  for (size_t i = 0; i < total; ++i) {
    IntMatrix matches;
    const int n = ReadPutativeMatches(otherBasePaths[i], counts[i], nullptr, matches);
    if (n <= 0) continue;
    if (copy.WritePutativeMatches(otherBasePaths[i], counts[i], n, matches, 0) < 0) ok = 0;
    PairGeometry geometry;
    IntMatrix inliers;
    if (ReadGeometry(otherBasePaths[i], counts[i], geometry, inliers) > 0 &&
        copy.WriteGeometry(otherBasePaths[i], 0, n, geometry, inliers) < 0) {
      ok = 0;
    }
  }
  copy.Close();
  return ok;
}

// ---------------------------------------------------------------------------

int WritePutativeToBoth(const std::string& basePath1, const std::string& basePath2,
                        int featureCount1, int featureCount2, int n, const IntMatrix& matches) {
  int ok = 1;
  MatchFile file;
  if (!file.Open(basePath1, 1) || file.WritePutativeMatches(basePath2, featureCount2, n, matches, 0) < 0)
    ok = 0;
  // The first file is closed before the second is opened, so at most one file mutex is held here.
  // The second is written even if the first failed.
  file.Close();
  if (!file.Open(basePath2, 1) || file.WritePutativeMatches(basePath1, featureCount1, n, matches, 1) < 0)
    ok = 0;
  if (!ok) MatchFileLogFunction("ERROR: putative matches not saved for [%s]\r\n", basePath1.c_str());
  return ok;
}

// Both files must already hold the pair's putative record, since WriteGeometry does not create
// one.
int WriteGeometryToBoth(const std::string& basePath1, const std::string& basePath2,
                        int putativeCount, const PairGeometry& geometry, const IntMatrix& inliers) {
  int ok = 1;
  MatchFile file;
  if (!file.Open(basePath1, 1) ||
      file.WriteGeometry(basePath2, 0, putativeCount, geometry, inliers) < 0)
    ok = 0;
  file.Close();
  if (!file.Open(basePath2, 1) ||
      file.WriteGeometry(basePath1, 1, putativeCount, geometry, inliers) < 0)
    ok = 0;
  return ok;
}

// Saves through a file the caller already has open when it belongs to the pair, and opens only the
// other one. A file of neither image gives 0 with nothing written.
int SaveVerifiedRecord(MatchFile* file, const std::string& basePath1,
                       const std::string& basePath2, int putativeCount, const PairGeometry& geometry,
                       const IntMatrix& inliers) {
  if (!file) return WriteGeometryToBoth(basePath1, basePath2, putativeCount, geometry, inliers);
  const std::string own = file->FilePath().substr(0, file->FilePath().rfind('.'));
  const bool first = SamePathNoCase(own, basePath1);
  if (!first && !SamePathNoCase(own, basePath2)) return 0;
  const std::string& other = first ? basePath2 : basePath1;
  int ok = 1;
  // The caller may have opened the file for reading only, so it is switched to writing first. It
  // stays open and writable afterwards.
  if (!file->MakeWritable() || file->WriteGeometry(other, first ? 0 : 1, putativeCount, geometry, inliers) < 0)
    ok = 0;
  // The other image's file is written whether or not the open one took it.
  MatchFile second;
  if (!second.Open(other, 1) ||
      second.WriteGeometry(first ? basePath1 : basePath2, first ? 1 : 0, putativeCount, geometry, inliers) < 0)
    ok = 0;
  return ok;
}

}  // namespace marovane
