/*
 * Runs match, verify and re-verify tasks on image pairs through a task queue that calls back into
 * the pool. Enqueue pushes a task, BatchSize tells the queue how many to hand over at once,
 * RunBatch works them off in order through RunPairTask, and EndWorker gives back what a worker's
 * thread still holds. Each worker has its own entry in workers_, so the counters there need no
 * lock.
 */
#include "marovane/features/pairs/matching_pool.h"

#include <algorithm>
#include <cmath>

#include "marovane/features/base/feature_settings.h"
#include "marovane/features/base/log.h"
#include "marovane/features/base/matching_settings.h"
#include "marovane/features/base/task.h"
#include "marovane/features/pairs/image_pair.h"
#include "marovane/features/pairs/match_file.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace marovane {

namespace {

constexpr size_t kVerifyBatch = 16;
constexpr size_t kLibraryMatchBatch = 100;

}  // namespace

// Unsigned arithmetic wraps instead of overflowing. With RunSeed 0, images 2 and 5 give 81006 +
// 485 + 1 = 81492; in swapped order they give 202710.
void SeedPairTask(const ImagePair* pair) {
  const uint32_t a = static_cast<uint32_t>(pair->ImageIndex(1)), b = static_cast<uint32_t>(pair->ImageIndex(2));
  platform::SeedRand15(RunSeed * 2654435761u + a * 40503u + b * 97u + 1u);
}

void RunPairTask(ImagePair* pair, PairTaskKind kind, int workerIndex) {
  if (!pair) return;
  SeedPairTask(pair);
  if (kind == kPairMatch) {
    pair->ComputePutativeMatches(false, workerIndex);
    // Verification starts from the pair's seed, as it does when it runs
    // apart from matching, whatever matching drew on this thread.
    SeedPairTask(pair);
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
    // Returns before the freeing below, so a re-verified pair keeps its buffers.
    return;
  }
  if (!GetFeatureSettings().asynchronousWrite) pair->FreeMatchBuffers();
}

// ---------------------------------------------------------------------------

MatchingPool::MatchingPool(int n) : workers_(static_cast<size_t>(std::max(n, 1))) {
  const double started = platform::SteadySeconds();
  for (WorkerState& worker : workers_) worker.started = started;
  // Created after workers_ is filled, because its threads call back into those entries.
  queue_ = std::make_unique<platform::TaskQueue<PairTask>>(
      std::max(n, 0), [this](std::vector<PairTask>& batch, int worker) { RunBatch(batch, worker); },
      [this](const PairTask& front, int worker) { return BatchSize(front, worker); },
      [this](int worker) { EndWorker(worker); });
  threadCount_ = queue_->ThreadCount();
  if (ThreadCount() > 0) {
    MatchFilePerFileLocking = 1;
    MatchFileLogFunction("NOTE: using %d matching threads\r\n", ThreadCount());
  } else if (n > 0) {
    MatchFileLogFunction("WARNING: no matching thread could be started; matching on the caller\r\n");
  }
}

// The queue goes first, since its callbacks still use the other members.
MatchingPool::~MatchingPool() { queue_.reset(); }

void MatchingPool::Enqueue(ImagePair* pair, PairTaskKind kind) { queue_->Push(PairTask{pair, kind}); }

void MatchingPool::WaitIdle() { queue_->WaitIdle(); }

// Matching takes one pair at a time, except on the worker that owns the
// feature library's matcher, which takes 100; verification takes 16.
size_t MatchingPool::BatchSize(const PairTask& front, int worker) {
  if (front.kind != kPairMatch) return kVerifyBatch;
  if (worker == 0 && GpuMatcherActive && GpuMatcherActive()) {
    // Tells EndWorker that this thread has a matcher to release.
    workers_[worker].usedGpu = true;
    return kLibraryMatchBatch;
  }
  return 1;
}

void MatchingPool::RunBatch(std::vector<PairTask>& batch, int worker) {
  for (const PairTask& task : batch) RunPairTask(task.pair, task.kind, worker);
  if (ThreadCount() == 0) return;  // on the caller
  WorkerState& state = workers_[static_cast<size_t>(worker)];
  state.total += static_cast<int>(batch.size());
  const double seconds = platform::SteadySeconds() - state.started;
  // The position within the current 300 seconds. It drops when a boundary is passed: 299 s gives
  // 0.997 and 301 s gives 0.003, so a line is logged. Batches ending at 100 s and 500 s give 0.333
  // and 0.667 and log nothing.
  const float fraction = static_cast<float>(seconds / 300.0 - std::floor(seconds / 300.0));
  if (fraction < state.lastFraction) {
    MatchFileLogFunction("#%d: %d matched at speed %.2fhz\r\n", worker, state.total, state.total / seconds);
  }
  state.lastFraction = fraction;
}

// The library's matcher belongs to the thread that used it.
void MatchingPool::EndWorker(int worker) {
  if (workers_[static_cast<size_t>(worker)].usedGpu && GpuMatcherReleaseOnThread) GpuMatcherReleaseOnThread();
}

}  // namespace marovane
