/*
 * Queues pair records and writes them into the match files in batches on one background thread.
 * Enqueue raises the pair's savingRecords and pushes the record; the thread takes the queue as one
 * batch, WriteBatch groups it by image, and SaveBatch then lowers the counts and wakes
 * WaitForPair. If the thread cannot be had, Enqueue writes the record on the calling thread
 * instead.
 */
#include "marovane/features/pairs/record_saver.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/pair_image_access.h"
#include "platform/clock.h"
#include "platform/task_queue.h"

namespace marovane {

namespace {

struct SavedRecord {
  ImagePair* pair = nullptr;
  RecordKind kind = RecordKind::kPutative;
};

// The mutex guards the queue pointer and the savingRecords count of the pairs. The field saved
// needs no lock because only the saver thread touches it, while filesOpened is atomic because
// FilesOpened reads it from other threads.
struct SaverState {
  std::mutex mutex;
  // Signalled whenever records of a batch are written.
  std::condition_variable written;
  std::atomic<int> filesOpened{0};
  int saved = 0;  // the saver thread's count, for its log lines
  platform::TaskQueue<SavedRecord>* queue = nullptr;  // with its thread, or null
};

SaverState& Saver() {
  // Never destroyed: the thread may still run when the process ends.
  static SaverState* state = new SaverState;
  return *state;
}

// Slot 2i is record i seen from its first image, slot 2i+1 from its second. Pairs (A,B), (A,C),
// (D,B) give the slots A B A C D B: slot 0 opens A and also writes slot 2, slot 1 opens B and also
// writes slot 5, then C and D follow, so six writes need four opens.
void WriteBatch(const std::vector<SavedRecord>& batch) {
  SaverState& saver = Saver();
  const PairImageAccess& images = PairImages();
  const size_t slots = 2 * batch.size();
  std::vector<char> done(slots, 0);
  for (size_t s = 0; s < slots; ++s) {
    const int side = static_cast<int>(s % 2);
    if (!done[s]) {
      ImagePair* owner = batch[s / 2].pair;
      BasicImage* x = side == 0 ? owner->image1 : owner->image2;
      MatchFile file;
      const bool open = file.Open(images.basePath(x), 1) != 0;
      saver.filesOpened++;
      if (!open) MatchFileLogFunction("ERROR: cannot open the match file of [%s]\r\n", images.basePath(x).c_str());
      for (size_t t = s; t < slots; t += 2) {
        ImagePair* pair = batch[t / 2].pair;
        if (done[t] || (side == 0 ? pair->image1 : pair->image2) != x) continue;
        // Marked even when the open failed, so the failed file is not tried and logged again for
        // the other records of this group.
        done[t] = 1;
        if (!open) continue;
        BasicImage* y = side == 0 ? pair->image2 : pair->image1;
        if (batch[t / 2].kind == RecordKind::kVerified) {
          if (file.WriteGeometry(images.basePath(y), side, pair->putativeCount, pair->geometry, pair->inliers) < 0)
            MatchFileLogFunction("ERROR: verified matches not saved for [%s]\r\n", images.basePath(x).c_str());
        } else {
          file.WritePutativeMatches(images.basePath(y), images.featureCount(y), pair->putativeCount,
                                    pair->putative, side);
        }
      }
    }
    // At the odd slot both sides of the record have been handled, here or in an earlier group, so
    // nothing in this record needs the buffers any more. Putative matches numbering 25 or more
    // stay in memory.
    if (side == 1) {
      ImagePair* pair = batch[s / 2].pair;
      const RecordKind kind = batch[s / 2].kind;
      if (kind == RecordKind::kVerified || (kind == RecordKind::kPutative && pair->putativeCount < 25)) {
        pair->FreeMatchBuffers();
      }
    }
  }
}

void SaveBatch(std::vector<SavedRecord>& batch, int) {
  SaverState& saver = Saver();
  const int c = static_cast<int>(batch.size());
  if (c > 100) MatchFileLogFunction("%d records to save: %d - %d \r\n", c, saver.saved, saver.saved + c);
  const double start = platform::SteadySeconds();
  WriteBatch(batch);
  // Both files hold the records now: each verified pair goes on with the
  // pose a later run reads back from its second image's file.
  for (const SavedRecord& record : batch) {
    if (record.kind == RecordKind::kVerified) TakeStoredTranslation(record.pair->geometry);
  }
  if (c > 1000) {
    const ImagePair* last = batch.back().pair;
    MatchFileLogFunction("%04d and %04d: %d saved in %d; \r\n", last->ImageIndex(1), last->ImageIndex(2),
                 c, static_cast<int>(platform::SteadySeconds() - start));
  }
  saver.saved += c;
  // Only now may a pair of this batch be deleted.
  {
    // WaitForPair tests the count under this mutex, so its wake-up cannot fall between the test
    // and the sleep. Once the lock is released a pair may be gone, so the batch's pair pointers
    // must not be used below.
    std::lock_guard<std::mutex> lock(saver.mutex);
    for (const SavedRecord& record : batch) record.pair->savingRecords--;
  }
  saver.written.notify_all();
}

// The saver takes everything queued as one batch.
size_t WholeQueue(const SavedRecord&, int) { return SIZE_MAX; }

// Locked because Start may set the pointer on another thread. It is not cleared once set, so
// callers can use the result without the lock.
platform::TaskQueue<SavedRecord>* Queue() {
  SaverState& saver = Saver();
  std::lock_guard<std::mutex> lock(saver.mutex);
  return saver.queue;
}

}  // namespace

void RecordSaver::Start() {
  SaverState& saver = Saver();
  std::lock_guard<std::mutex> lock(saver.mutex);
  if (saver.queue) return;
  // From now on the saver and the workers can open the same files.
  MatchFilePerFileLocking = 1;
  auto* queue = new platform::TaskQueue<SavedRecord>(1, &SaveBatch, &WholeQueue);
  // A queue without its thread is deleted and the pointer stays null, so the next Enqueue tries
  // again.
  if (queue->ThreadCount() == 1) {
    saver.queue = queue;
  } else {
    delete queue;
  }
}

bool RecordSaver::Started() { return Queue() != nullptr; }

int RecordSaver::FilesOpened() { return Saver().filesOpened; }

void RecordSaver::Enqueue(ImagePair* pair, RecordKind kind) {
  Start();
  platform::TaskQueue<SavedRecord>* queue = Queue();
  if (!queue) {
    // Without the thread the record is written at once.
    if (kind == RecordKind::kVerified) {
      pair->SaveVerifiedMatches(nullptr, true);
    } else {
      pair->SavePutativeMatches(true);
    }
    return;
  }
  {
    // Counted before the push; otherwise the saver could lower the count first, or WaitForPair
    // could miss a queued record.
    std::lock_guard<std::mutex> lock(Saver().mutex);
    pair->savingRecords++;
  }
  queue->Push(SavedRecord{pair, kind});
}

void RecordSaver::WaitAll() {
  platform::TaskQueue<SavedRecord>* queue = Queue();
  if (!queue) return;
  const size_t queued = queue->Queued(), inFlight = queue->InFlight();
  if (queued == 0 && inFlight == 0) return;
  MatchFileLogFunction("Saving about %d+%d matching records...\r\n", static_cast<int>(queued),
               static_cast<int>(inFlight));
  if (GetFeatureSettings().asynchronousWrite) MatchFileLogFunction("This may take a long long time on NFS\r\n");
  const double start = platform::SteadySeconds();
  while (!queue->WaitIdleFor(500)) {
  }
  MatchFileLogFunction("Matching records saved. %d seconds\r\n#############################\r\n\r\n",
               static_cast<int>(platform::SteadySeconds() - start));
}

void RecordSaver::WaitForPair(const ImagePair* pair) {
  SaverState& saver = Saver();
  std::unique_lock<std::mutex> lock(saver.mutex);
  // Returns at once for a pair that was never queued. On the saver thread it would wait forever
  // for a pair of the current batch, since only SaveBatch lowers the count.
  saver.written.wait(lock, [pair] { return pair->savingRecords == 0; });
}

void FlushMatchRecords() { RecordSaver::WaitAll(); }

}  // namespace marovane
