// MatchFile: one image's ".mat" file of pair records (or its ".xmat" export
// copy): a 20-byte header "MT03", a name table, then one record per other
// image (putative matches, the "MRV3" two-view header and the inliers),
// each pair stored mirrored in the other image's file too. The file is
// outside input: every count, offset and name read is checked against the
// file before it is used. One object belongs to one thread; once more than
// one thread can touch match files, opening takes the file's named mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "marovane/features/base/log.h"
#include "marovane/features/geometry/matrix2d.h"
#include "marovane/features/pairs/pair_geometry.h"

namespace platform {
class NamedMutex;
}

namespace marovane {

// Names records by the other image's file title (the viewer's toggle).
extern std::atomic<int> MatchFileTitleMode;
// On once more than one thread can open match files; never cleared.
extern std::atomic<int> MatchFilePerFileLocking;

enum class MatchFileKind { kMatch, kExport };

constexpr int kMatchFileHeaderBytes = 20;
constexpr int kMatchTableInitialCapacity = 20 * 284;
constexpr int kTwoViewHeaderBytes = 184;

class MatchFile {
 public:
  MatchFile();
  // Constructs and opens read-only.
  explicit MatchFile(const std::string& basePath, MatchFileKind kind = MatchFileKind::kMatch);
  ~MatchFile();
  MatchFile(const MatchFile&) = delete;
  MatchFile& operator=(const MatchFile&) = delete;

  // 1 when opened (also when unusable content was reset), 0 when the file
  // cannot be opened.
  int Open(const std::string& basePath, int writable, MatchFileKind kind = MatchFileKind::kMatch);
  void Close();
  int MakeWritable();
  bool IsOpen() const { return file_ != nullptr; }
  int IsFileOf(const std::string& basePath, const std::string& fileTitle) const;
  void CheckFeatureCount(int count);
  void DeleteFile();

  int GetRecordOffset(const std::string& otherBasePath) const;
  int ReadPutativeMatches(const std::string& otherBasePath, int otherCount, int* count,
                          IntMatrix& matches);
  // The stored geometry merged into geometry (CopyValidPairGeometry), seen
  // from this file's image or mirrored; cleared (ClearPairGeometry) when there
  // is no usable record. Returns the putative count, 0 without a record.
  int ReadGeometry(const std::string& otherBasePath, int otherCount, PairGeometry& geometry,
                   IntMatrix& inliers);
  int ReadGeometryMirrored(const std::string& otherBasePath, int otherCount,
                           PairGeometry& geometry, IntMatrix& inliers);
  // 1 written, 0 nothing to do, -1 failure (logged).
  int WritePutativeMatches(const std::string& otherBasePath, int otherCount, int n,
                           const IntMatrix& matches, int mirrored);
  // -1 when there is no record or the write failed, else 1.
  int WriteGeometry(const std::string& otherBasePath, int mirrored, int putativeCount,
                    const PairGeometry& geometry, const IntMatrix& inliers);
  int ExportXmat(const std::vector<std::string>& otherBasePaths, const std::vector<int>& counts);

  static void SetLogFunction(MatchLogFunction function);

  // For tests and reports.
  int RecordCount() const { return static_cast<int>(entries_.size()); }
  int TableCapacity() const { return capacity_; }
  int TableUsed() const { return used_; }
  int StoredFeatureCount() const { return featureCount_; }
  std::string RecordName(int index) const;
  int RecordSpace(int index) const;
  const std::string& FilePath() const { return path_; }

 private:
  struct Entry {
    int32_t featureCount, offset, space, slack, nameLength;
  };
  Entry GetEntry(int index) const;
  void PutEntry(int index, const Entry& entry);
  int EntryPosition(int index) const { return entries_[index]; }
  std::string NameFor(const std::string& otherBasePath) const;
  int FindEntry(const std::string& otherBasePath) const;
  void ParseTable();
  void ResetHeader(bool keepFeatureCount);
  bool Flush();
  void MarkUnwritten(int position);
  int AddRecordEntry(const std::string& name);
  bool GrowTable(int entryBytes);
  void MoveRecordToEnd(int index);
  int ReadGeometryImpl(const std::string& otherBasePath, int otherCount, PairGeometry& geometry,
                       IntMatrix& inliers, bool mirrored);
  bool ReadAt(int64_t offset, void* bytes, int64_t size);
  bool WriteAt(int64_t offset, const void* bytes, int64_t size);
  bool WriteHeader();
  bool WriteIndexRows(int64_t offset, const IntMatrix& matrix, int n, bool swapped);

  std::string basePath_;
  std::string path_;
  MatchFileKind kind_ = MatchFileKind::kMatch;
  std::FILE* file_ = nullptr;
  bool writable_ = false;
  int64_t fileSize_ = 0;
  int32_t recordCount_ = 0;
  int32_t used_ = 0;
  int32_t capacity_ = 0;
  int32_t featureCount_ = 0;
  std::vector<uint8_t> table_;
  std::vector<int> entries_;
  int unwritten_ = 0;
  bool headerDirty_ = false;
  std::unique_ptr<platform::NamedMutex> mutex_;
};

// The record name of the other image for this file's base path (both in
// '\\' form), relative when the folders are close.
std::string MakeRelativeName(const std::string& base, const std::string& other);
// A copy of a path with every '/' turned into '\\'.
std::string BackslashPath(const std::string& path);

int WritePutativeToBoth(const std::string& basePath1, const std::string& basePath2,
                        int featureCount1, int featureCount2, int n, const IntMatrix& matches);
int WriteGeometryToBoth(const std::string& basePath1, const std::string& basePath2,
                        int putativeCount, const PairGeometry& geometry, const IntMatrix& inliers);
int SaveVerifiedRecord(MatchFile* file, const std::string& basePath1,
                       const std::string& basePath2, int putativeCount,
                       const PairGeometry& geometry, const IntMatrix& inliers);

}  // namespace marovane
