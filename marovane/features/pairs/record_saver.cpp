#include "marovane/features/pairs/record_saver.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "marovane/features/pairs/pair_image_access.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace marovane {

namespace {

struct SaverState {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable drained;
  std::deque<std::pair<ImagePair*, int>> queue;
  std::atomic<int> pending{0};
  std::atomic<int> batchSize{0};
  std::atomic<int> filesOpened{0};
  platform::Thread thread;
  bool started = false;
};

SaverState& Saver() {
  // Never destroyed: the thread may still run when the process ends.
  static SaverState* state = new SaverState;
  return *state;
}

void WriteBatch(const std::vector<std::pair<ImagePair*, int>>& batch) {
  SaverState& saver = Saver();
  const PairImageAccess& images = PairImages();
  const size_t slots = 2 * batch.size();
  std::vector<char> done(slots, 0);
  for (size_t s = 0; s < slots; ++s) {
    const int side = static_cast<int>(s % 2);
    if (!done[s]) {
      ImagePair* owner = batch[s / 2].first;
      BasicImage* x = side == 0 ? owner->image1 : owner->image2;
      MatchFile file;
      const bool open = file.Open(images.basePath(x), 1) != 0;
      saver.filesOpened++;
      if (!open) MatchFileLogFunction("ERROR: cannot open the match file of [%s]\r\n", images.basePath(x).c_str());
      for (size_t t = s; t < slots; t += 2) {
        ImagePair* pair = batch[t / 2].first;
        if (done[t] || (side == 0 ? pair->image1 : pair->image2) != x) continue;
        done[t] = 1;
        if (!open) continue;
        BasicImage* y = side == 0 ? pair->image2 : pair->image1;
        if (batch[t / 2].second == 1) {
          if (file.WriteGeometry(images.basePath(y), side, pair->putativeCount, pair->geometry, pair->inliers) < 0)
            MatchFileLogFunction("ERROR: verified matches not saved for [%s]\r\n", images.basePath(x).c_str());
        } else {
          file.WritePutativeMatches(images.basePath(y), images.featureCount(y), pair->putativeCount,
                                    pair->putative, side);
        }
      }
    }
    if (side == 1) {
      ImagePair* pair = batch[s / 2].first;
      const int kind = batch[s / 2].second;
      if (kind == 1 || (kind == 0 && pair->putativeCount < 25)) pair->FreeMatchBuffers();
    }
  }
}

void SaverLoop() {
  SaverState& saver = Saver();
  int saved = 0;
  std::unique_lock<std::mutex> lock(saver.mutex);
  for (;;) {
    saver.wake.wait(lock, [&] { return !saver.queue.empty(); });
    while (!saver.queue.empty()) {
      std::vector<std::pair<ImagePair*, int>> batch(saver.queue.begin(), saver.queue.end());
      saver.queue.clear();
      lock.unlock();
      const int c = static_cast<int>(batch.size());
      if (c > 100) MatchFileLogFunction("%d records to save: %d - %d \r\n", c, saved, saved + c);
      saver.batchSize = c;
      const double start = platform::SteadySeconds();
      WriteBatch(batch);
      if (c > 1000) {
        const ImagePair* last = batch.back().first;
        MatchFileLogFunction("%04d and %04d: %d saved in %d; \r\n", last->ImageIndex(1), last->ImageIndex(2),
                     c, static_cast<int>(platform::SteadySeconds() - start));
      }
      saved += c;
      lock.lock();
    }
    saver.pending = 0;
    saver.drained.notify_all();
  }
}

}  // namespace

void RecordSaver::Start() {
  SaverState& saver = Saver();
  std::lock_guard<std::mutex> lock(saver.mutex);
  if (saver.started) return;
  // From now on the saver and the workers can open the same files.
  MatchFilePerFileLocking = 1;
  saver.thread = platform::Thread::Start(SaverLoop);
  saver.started = static_cast<bool>(saver.thread);
}

bool RecordSaver::Started() {
  SaverState& saver = Saver();
  std::lock_guard<std::mutex> lock(saver.mutex);
  return saver.started;
}

int RecordSaver::FilesOpened() { return Saver().filesOpened; }

void RecordSaver::Enqueue(ImagePair* pair, int recordKind) {
  Start();
  SaverState& saver = Saver();
  if (!Started()) {
    // Without the thread the record is written at once.
    if (recordKind == 1) {
      pair->SaveVerifiedMatches(nullptr, true);
    } else {
      pair->SavePutativeMatches(true);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(saver.mutex);
    saver.queue.emplace_back(pair, recordKind);
    saver.pending = static_cast<int>(saver.queue.size());
  }
  saver.wake.notify_one();
}

void RecordSaver::WaitAll() {
  SaverState& saver = Saver();
  if (!Started() || saver.pending == 0) return;
  MatchFileLogFunction("Saving about %d+%d matching records...\r\n", saver.pending.load(),
               saver.batchSize.load());
  if (GetFeatureSettings().asynchronousWrite) MatchFileLogFunction("This may take a long long time on NFS\r\n");
  const double start = platform::SteadySeconds();
  std::unique_lock<std::mutex> lock(saver.mutex);
  while (saver.pending != 0) saver.drained.wait_for(lock, std::chrono::milliseconds(500));
  lock.unlock();
  MatchFileLogFunction("Matching records saved. %d seconds\r\n#############################\r\n\r\n",
               static_cast<int>(platform::SteadySeconds() - start));
}

void FlushMatchRecords() { RecordSaver::WaitAll(); }

}  // namespace marovane
