#include "marovane/features/pairs/matching_pool.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/scratch_buffer.h"
#include "marovane/features/base/task.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace marovane {

void SeedPairTask(const ImagePair* pair) {
  const uint32_t a = static_cast<uint32_t>(pair->ImageIndex(1)), b = static_cast<uint32_t>(pair->ImageIndex(2));
  platform::SeedRand15(RunSeed * 2654435761u + a * 40503u + b * 97u + 1u);
}

void RunPairTask(ImagePair* pair, int kind, int workerIndex) {
  if (!pair) return;
  SeedPairTask(pair);
  if (kind == kPairMatch) {
    pair->ComputePutativeMatches(false, workerIndex);
    if (pair->putativeCount > 24) pair->VerifyGeometry();
  } else if (kind == kPairVerify) {
    if (pair->ImagesReady() && pair->geometry.fInliers <= 0) {
      if (pair->putativeCount == 0) pair->LoadPutativeMatches();
      // A pair that failed with many matches will fail again.
      if (!(pair->geometry.fInliers == -1 && pair->putativeCount > 100)) pair->VerifyGeometry();
    }
  } else if (kind == kPairReverify) {
    pair->geometry.fInliers = 0;
    pair->geometry.poseInliers = 0;
    pair->VerifyGeometry();
    return;
  }
  if (!GetFeatureSettings().asynchronousWrite) pair->FreeMatchBuffers();
}

// ---------------------------------------------------------------------------

MatchingPool::MatchingPool(int n) {
  for (int i = 0; i < n; ++i) {
    platform::Thread thread = platform::Thread::Start([this, i] {
      WorkerLoop(i);
      GetThreadScratchBuffer(nullptr, 0);
    });
    if (thread) threads_.push_back(thread);
  }
  if (!threads_.empty()) {
    MatchFilePerFileLocking = 1;
    MatchFileLogFunction("NOTE: using %d matching threads\r\n", ThreadCount());
  } else if (n > 0) {
    MatchFileLogFunction("WARNING: no matching thread could be started; matching on the caller\r\n");
  }
}

MatchingPool::~MatchingPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (const platform::Thread& thread : threads_) thread.WaitFor(-1);
}

void MatchingPool::Enqueue(ImagePair* pair, int kind) {
  if (threads_.empty()) {
    RunPairTask(pair, kind, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kinds_.push_back(kind);
    pairs_.push_back(pair);
  }
  work_.notify_one();
}

void MatchingPool::WaitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return pairs_.empty() && inFlight_ == 0; });
}

void MatchingPool::WorkerLoop(int index) {
  const double started = platform::SteadySeconds();
  int total = 0;
  float lastFraction = 0.0f;
  bool usedGpu = false;
  std::vector<std::pair<ImagePair*, int>> batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return !pairs_.empty() || stop_; });
    if (pairs_.empty()) break;  // stopping, and the queue is worked off
    int size = 16;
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
    inFlight_ += static_cast<int>(batch.size());
    if (!pairs_.empty()) work_.notify_one();
    lock.unlock();
    for (const auto& task : batch) RunPairTask(task.first, task.second, index);
    total += static_cast<int>(batch.size());
    const double seconds = platform::SteadySeconds() - started;
    const float fraction = static_cast<float>(seconds / 300.0 - std::floor(seconds / 300.0));
    if (fraction < lastFraction) {
      MatchFileLogFunction("#%d: %d matched at speed %.2fhz\r\n", index, total, total / seconds);
    }
    lastFraction = fraction;
    lock.lock();
    inFlight_ -= static_cast<int>(batch.size());
    if (pairs_.empty() && inFlight_ == 0) idle_.notify_all();
  }
  lock.unlock();
  if (usedGpu && GpuMatcherReleaseOnThread) GpuMatcherReleaseOnThread();
}

}  // namespace marovane
