/*
 * Runs the slow work on image pairs and images in background threads. MatchingPool workers take
 * batches of pairs from a queue and match or verify them; RecordSaver has one thread that writes
 * the resulting records, grouped so that a match file is opened once for many of them;
 * ImageTaskPool writes undistorted images. Each does the work on the calling thread when it has no
 * thread of its own. The queues hold plain pointers, so pairs and images must outlive their tasks:
 * wait with WaitIdle or WaitAll, or destroy the pool, before freeing them.
 */
#include "marovane/features/matching_pool.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

#include "marovane/features/bitmap_rgbi.h"
#include "marovane/features/image_pair.h"
#include "marovane/features/match_file.h"
#include "marovane/features/feature_settings.h"
#include "marovane/features/matching_settings.h"
#include "marovane/features/pair_image_access.h"
#include "marovane/features/scratch_buffer.h"
#include "marovane/features/two_view_points.h"
#include "platform/clock.h"

// Runs one task on the current thread and then decides who frees the pair's match buffers.
void RunPairTask(ImagePair* pair, int kind, int workerIndex) {
  if (!pair) return;
  if (kind == kPairMatch) {
    pair->ComputePutativeMatches(0, workerIndex);
    // Pairs with 24 matches or fewer are not verified; WriteBatch relies on the same limit when it
    // frees buffers.
    if (pair->putativeCount > 24) pair->VerifyGeometry();
  } else if (kind == kPairVerify) {
    // Zero or negative inliers mean no usable result yet, so a pair already verified is left
    // alone.
    if (pair->ImagesReady() && pair->geometry.fInliers <= 0) {
      // Matches from an earlier run may exist only on disk.
      if (pair->putativeCount == 0) pair->LoadPutativeMatches();
      // A pair that failed with many matches will fail again.
      if (!(pair->geometry.fInliers == -1 && pair->putativeCount > 100)) pair->VerifyGeometry();
    }
  } else if (kind == kPairReverify) {
    // Clears the old counts so that they cannot pass for the new result. This kind returns early
    // and leaves the match buffers with the pair.
    pair->geometry.fInliers = 0;
    pair->geometry.poseInliers = 0;
    pair->VerifyGeometry();
    return;
  }
  // With asynchronous writing the saver thread may still need the buffers, and WriteBatch frees
  // them after the record is written.
  if (!GetFeatureSettings().asynchronousWrite) pair->FreeMatchBuffers();
}

// ---------------------------------------------------------------------------

MatchingPool::MatchingPool(int n) {
  for (int i = 0; i < n; ++i) {
    // The index is captured by value, as the loop variable changes before the thread reads it.
    // Threads that fail to start are left out, so the pool may be smaller than n.
    platform::Thread thread = platform::Thread::Start([this, i] {
      WorkerLoop(i);
      // Called on the worker itself once its loop has ended, because scratch memory belongs to the
      // thread.
      GetThreadScratchBuffer(nullptr, 0);
    });
    if (thread) threads_.push_back(thread);
  }
  if (!threads_.empty()) {
    // Several workers may now open the same match file.
    MatchFilePerFileLocking = 1;
    MatchFileLog("NOTE: using %d matching threads\r\n", ThreadCount());
  } else if (n > 0) {
    MatchFileLog("WARNING: no matching thread could be started; matching on the caller\r\n");
  }
}

MatchingPool::~MatchingPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that a worker between testing its condition and going to sleep
    // cannot miss the wake-up.
    stop_ = true;
  }
  work_.notify_all();
  // Workers finish the queue before they leave, and they use this object's members, so it must not
  // go away earlier.
  for (const platform::Thread& thread : threads_) thread.WaitFor(-1);
}

void MatchingPool::Enqueue(ImagePair* pair, int kind) {
  if (threads_.empty()) {
    RunPairTask(pair, kind, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The two queues run in parallel: both must be pushed and popped under the same lock, or a
    // pair would get another's kind.
    kinds_.push_back(kind);
    pairs_.push_back(pair);
  }
  work_.notify_one();
}

void MatchingPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough, since a batch leaves the queue before it is run; inFlight_
  // counts those tasks.
  idle_.wait(lock, [this] { return pairs_.empty() && inFlight_ == 0; });
}

// The lock is held except while a batch runs and its speed is logged.
void MatchingPool::WorkerLoop(int index) {
  const double started = platform::SteadySeconds();
  int total = 0;
  float lastFraction = 0.0f;
  bool usedGpu = false;
  std::vector<std::pair<ImagePair*, int>> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !pairs_.empty() || stop_; });
    // Tested after the wait, so stop_ ends the loop only once no task is left.
    if (pairs_.empty()) break;  // stopping, and the queue is worked off
    int size = 16;
    // The front task alone sets the size, and the batch may then mix kinds. Matching goes one pair
    // at a time, which leaves the rest to other workers; only worker 0 takes up to 100 while the
    // GPU matcher is active.
    if (kinds_.front() == kPairMatch) {
      size = 1;
      if (index == 0 && GpuMatcherActive && GpuMatcherActive()) {
        size = 100;
        usedGpu = true;
      }
    }
    batch.clear();
    while (!pairs_.empty() && static_cast<int>(batch.size()) < size) {
      batch.emplace_back(pairs_.front(), kinds_.front());
      pairs_.pop_front();
      kinds_.pop_front();
    }
    // Raised under the same lock as the removal, so WaitIdle cannot see the tasks in neither
    // place.
    inFlight_ += static_cast<int>(batch.size());
    // Passes the wake-up on, so that another worker takes what this batch left.
    if (!pairs_.empty()) work_.notify_one();
    lock.unlock();
    for (const auto& task : batch) RunPairTask(task.first, task.second, index);
    total += static_cast<int>(batch.size());
    const double seconds = platform::SteadySeconds() - started;
    // The elapsed part of the current 300 seconds. It falls when a new period begins, for example
    // from 0.997 at 299 s to 0.007 at 302 s, and that drop triggers a speed line, at most one per
    // batch.
    const float fraction = static_cast<float>(seconds / 300.0 - std::floor(seconds / 300.0));
    if (fraction < lastFraction) {
      MatchFileLog("#%d: %d matched at speed %.2fhz\r\n", index, total, total / seconds);
    }
    lastFraction = fraction;
    lock.lock();
    inFlight_ -= static_cast<int>(batch.size());
    if (pairs_.empty() && inFlight_ == 0) idle_.notify_all();
  }
  lock.unlock();
  // Done on the thread that used the matcher, after the lock is released.
  if (usedGpu && GpuMatcherReleaseOnThread) GpuMatcherReleaseOnThread();
}

// ---------------------------------------------------------------------------

namespace {

// The queue, the thread and started are guarded by the mutex; the counters are atomic because they
// are also read without it.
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

// Each task has two slots, one for each image's file: even slots are image1, odd ones image2. A
// slot not yet done opens its image's file and also writes the later records with that image on
// the same side. Pairs (A, B) and (A, C) thus open A, B and C once each, three files instead of
// four.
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
      if (!open) MatchFileLog("ERROR: cannot open the match file of [%s]\r\n", images.basePath(x).c_str());
      // Steps by two to stay on the same side.
      for (size_t t = s; t < slots; t += 2) {
        ImagePair* pair = batch[t / 2].first;
        if (done[t] || (side == 0 ? pair->image1 : pair->image2) != x) continue;
        // Marked even when the file did not open, so the error is logged once and the file is not
        // tried again for each record.
        done[t] = 1;
        if (!open) continue;
        // The record in x's file is stored under the other image's name.
        BasicImage* y = side == 0 ? pair->image2 : pair->image1;
        if (batch[t / 2].second == 1) {
          if (file.WriteGeometry(images.basePath(y), side, pair->putativeCount, *pair, pair->inliers) < 0)
            MatchFileLog("ERROR: verified matches not saved for [%s]\r\n", images.basePath(x).c_str());
        } else {
          file.WritePutativeMatches(images.basePath(y), images.featureCount(y), pair->putativeCount,
                                    pair->putative, side);
        }
      }
    }
    if (side == 1) {
      ImagePair* pair = batch[s / 2].first;
      const int kind = batch[s / 2].second;
      // At the odd slot both files of the pair have been handled. Putative matches of 25 or more
      // are kept, because verification still needs them; the buffers go once the verified record
      // is written.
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
    // Records queued during a write are taken before anyone is told that the queue is drained.
    while (!saver.queue.empty()) {
      std::vector<std::pair<ImagePair*, int>> batch(saver.queue.begin(), saver.queue.end());
      saver.queue.clear();
      // Written without the lock, so that Enqueue does not wait for the disk.
      lock.unlock();
      const int c = static_cast<int>(batch.size());
      if (c > 100) MatchFileLog("%d records to save: %d - %d \r\n", c, saved, saved + c);
      saver.batchSize = c;
      const double start = platform::SteadySeconds();
      WriteBatch(batch);
      if (c > 1000) {
        // Read after the batch was written, so a pair must live until WaitAll returns, not just
        // until its record is on disk.
        const ImagePair* last = batch.back().first;
        MatchFileLog("%04d and %04d: %d saved in %d; \r\n", last->ImageIndex(1), last->ImageIndex(2),
                     c, static_cast<int>(platform::SteadySeconds() - start));
      }
      saved += c;
      lock.lock();
    }
    // Reset only here, with the queue empty and the last batch written. Clearing the queue above
    // leaves pending nonzero, which keeps WaitAll waiting during the write.
    saver.pending = 0;
    saver.drained.notify_all();
  }
}

}  // namespace

// May be called repeatedly. If the thread cannot be started, started stays false and the next call
// tries again.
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

// Counts attempts, including files that could not be opened.
int RecordSaver::FilesOpened() { return Saver().filesOpened; }

// Kind 1 is a verified record, any other a putative one. The saver reads the pair later, so its
// matches must stay unchanged until then.
void RecordSaver::Enqueue(ImagePair* pair, int recordKind) {
  Start();
  SaverState& saver = Saver();
  if (!Started()) {
    // Without the thread the record is written at once.
    if (recordKind == 1) {
      pair->SaveVerifiedMatches(nullptr, 1);
    } else {
      pair->SavePutativeMatches(1);
    }
    return;
  }
  {
    std::lock_guard<std::mutex> lock(saver.mutex);
    saver.queue.emplace_back(pair, recordKind);
    // Counts queued records only; those being written show in batchSize.
    saver.pending = static_cast<int>(saver.queue.size());
  }
  saver.wake.notify_one();
}

void RecordSaver::WaitAll() {
  SaverState& saver = Saver();
  if (!Started() || saver.pending == 0) return;
  MatchFileLog("Saving about %d+%d matching records...\r\n", saver.pending.load(),
               saver.batchSize.load());
  if (GetFeatureSettings().asynchronousWrite) MatchFileLog("This may take a long long time on NFS\r\n");
  const double start = platform::SteadySeconds();
  // The wait also wakes every half second to test pending again, so it does not depend on the
  // notification alone.
  std::unique_lock<std::mutex> lock(saver.mutex);
  while (saver.pending != 0) saver.drained.wait_for(lock, std::chrono::milliseconds(500));
  lock.unlock();
  MatchFileLog("Matching records saved. %d seconds\r\n#############################\r\n\r\n",
               static_cast<int>(platform::SteadySeconds() - start));
}

void FlushMatchRecords() { RecordSaver::WaitAll(); }

// ---------------------------------------------------------------------------

ImageTaskPool::ImageTaskPool(int n) {
  // With n of 1 or less no thread starts and AddUndistortJob does the work itself.
  if (n > 1) {
    for (int i = 0; i < n; ++i) {
      platform::Thread thread = platform::Thread::Start([this] {
        WorkerLoop();
        GetThreadScratchBuffer(nullptr, 0);
      });
      if (thread) threads_.push_back(thread);
    }
  }
  MatchFileLog("Image undistortion: using %d threads.\r\n", n);
}

ImageTaskPool::~ImageTaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  // Queued jobs are still finished first, so destroying the pool waits for their output files.
  for (const platform::Thread& thread : threads_) thread.WaitFor(-1);
}

void ImageTaskPool::AddUndistortJob(BasicImage* image, double k, int forward,
                                    const std::string& outputPath, int maxSize) {
  ImageJob job;
  job.image = image;
  job.kind = forward ? 2 : 1;
  job.maxSize = maxSize;
  job.k = k;
  job.outputPath = outputPath;
  if (threads_.empty()) {
    // The result is not passed on, here or in the worker; a failure shows only in the log.
    undistort_image(job.image, job.k, job.kind == 2, job.outputPath, job.maxSize);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  work_.notify_one();
}

void ImageTaskPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !jobs_.empty() || stop_; });
    if (jobs_.empty()) return;
    std::vector<ImageJob> taken;
    // At most two jobs at a time, so that the remaining images spread over the other workers.
    for (int i = 0; i < 2 && !jobs_.empty(); ++i) {
      taken.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
    }
    if (!jobs_.empty()) work_.notify_one();
    lock.unlock();
    for (const ImageJob& job : taken) {
      undistort_image(job.image, job.k, job.kind == 2, job.outputPath, job.maxSize);
    }
    lock.lock();
  }
}

namespace {

bool CopyFileBytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // Inserting an empty stream sets the fail bit, so an empty source file counts as a failed copy.
  out << in.rdbuf();
  // Flushed before the state is read, since a full disk may show only then.
  return static_cast<bool>(out.flush());
}

}  // namespace

// Writes the image with its radial distortion changed and, if it exceeds maxSize, shrunk. Works
// backwards: for each output pixel it finds the source position and samples there, so no output
// pixel is left unset. Returns 0 on failure.
int undistort_image(BasicImage* image, double k, int forward, const std::string& outputPath,
                    int maxSize) {
  const PairImageAccess& images = PairImages();
  const int w = images.width(image), h = images.height(image);
  const int m = std::max(w, h);
  const std::string extension = images.extension(image);
  const bool jpeg = extension == "jpg" || extension.empty() || extension == "*";
  // With no distortion and no shrinking the file is copied byte for byte, which avoids decoding
  // and a second lossy compression.
  if (k == 0.0 && jpeg && (maxSize <= 0 || maxSize >= m)) {
    const std::string source = images.basePath(image) + "." + extension;
    if (CopyFileBytes(source, outputPath)) return 1;
    MatchFileLog("ERROR: cannot copy [%s] to [%s]\r\n", source.c_str(), outputPath.c_str());
    return 0;
  }
  int token = 1;
  const BitmapRGBI* source = images.lockPixels(image, &token);
  if (!source || w <= 0 || h <= 0) {
    // Pixels that were locked must be released on each way out, with the token that lockPixels
    // set.
    if (source) images.releasePixels(image, token);
    MatchFileLog("ERROR: cannot load the pixels of [%s]\r\n", images.basePath(image).c_str());
    return 0;
  }
  float g = 1.0f;
  int W = w, H = h;
  // Only shrinks. A 4000 x 3000 image with maxSize 1600 gives g = 2.5 and an output of 1600 x
  // 1200.
  if (maxSize > 0 && maxSize < m) {
    g = static_cast<float>(m) / static_cast<float>(maxSize);
    W = static_cast<int>(std::floor(w / g));
    H = static_cast<int>(std::floor(h / g));
  }
  BitmapRGBI output;
  // 24 bits are the three bytes per pixel used in the address below, with rows packed without
  // padding.
  if (!output.Allocate(W, H, 24)) {
    images.releasePixels(image, token);
    MatchFileLog("ERROR: no memory for a %dx%d undistorted image\r\n", W, H);
    return 0;
  }
  const float cx = w / 2.0f, cy = h / 2.0f, ox = W / 2.0f, oy = H / 2.0f;
  const float kf = static_cast<float>(k);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) {
      // Pixel centres relative to the image centre, in source pixels. With W = 1600 and g = 2.5,
      // column 0 gives -1998.75, which is source position 1.25 when t is 1.
      const float x = (c + 0.5f - ox) * g, y = (r + 0.5f - oy) * g;
      float t = 1.0f;
      if (forward) {
        // For example, k = 1e-8 at radius 2000 gives 1.04, so the sample lies 80 pixels further
        // out.
        t = 1.0f + kf * (x * x + y * y);
      } else {
        const float rho = std::sqrt(x * x + y * y);
        // At the exact centre, reached when W and H are odd, rho is 0; t stays 1 and the division
        // is avoided.
        if (rho > 0) t = static_cast<float>(InvertRadialDistortion(rho, kf)) / rho;
      }
      source->SampleBilinear(output.pixels + (static_cast<size_t>(r) * W + c) * 3, cx + x * t, cy + y * t);
    }
  }
  images.releasePixels(image, token);
  const int ok = images.saveJpeg(output, outputPath);
  if (!ok) MatchFileLog("ERROR: cannot write [%s]\r\n", outputPath.c_str());
  return ok;
}
