// RecordSaver is the one background thread that writes queued pair records
// into the match files, each file once per batch. A pair record waits, when
// it is deleted, until the saver holds none of its records; whatever a pair
// points into (its images, the workspace) must be kept until then or until
// FlushMatchRecords.
#pragma once

namespace marovane {

class ImagePair;

enum class RecordKind { kPutative = 0, kVerified = 1 };

// The process-wide background writer of pair records. Started on first use,
// never stopped.
class RecordSaver {
 public:
  static void Start();
  static void Enqueue(ImagePair* pair, RecordKind kind);
  // Blocks until everything queued so far is written, with the log lines of
  // a flush.
  static void WaitAll();
  // Blocks, silently, until no record of this pair is queued or being
  // written.
  static void WaitForPair(const ImagePair* pair);
  static bool Started();
  // Files opened by the saver so far (for tests of the per-batch grouping).
  static int FilesOpened();
};

void FlushMatchRecords();

}  // namespace marovane
