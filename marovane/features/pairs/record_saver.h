// RecordSaver is the one background thread that writes queued pair records
// into the match files, each file once per batch. A pair record waits for
// the record saver when it is deleted, and whatever a pair points into (its
// images, the workspace) must be kept until then or until FlushMatchRecords.
#pragma once

namespace marovane {

class ImagePair;

// The process-wide background writer of pair records (kind 0 putative, 1
// verified). Started on first use, never stopped.
class RecordSaver {
 public:
  static void Start();
  static void Enqueue(ImagePair* pair, int recordKind);
  // Blocks until everything queued so far is written.
  static void WaitAll();
  static bool Started();
  // Files opened by the saver so far (for tests of the per-batch grouping).
  static int FilesOpened();
};

void FlushMatchRecords();

}  // namespace marovane
