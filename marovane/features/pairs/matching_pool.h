// MatchingPool runs pair tasks (match, verify, re-verify) on N workers.
// Pairs are not owned: they must outlive their tasks. Any thread may
// enqueue; WaitIdle and destruction belong to the pool's owner.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/task_queue.h"

namespace marovane {

class ImagePair;

enum PairTaskKind { kPairMatch = 0, kPairVerify = 1, kPairReverify = 2 };

// Seeds the calling thread's generator from the run seed and the pair's
// image indices, so that a pair's result does not depend on the thread.
void SeedPairTask(const ImagePair* pair);

// One queued task: what to do with which pair.
struct PairTask {
  ImagePair* pair = nullptr;
  PairTaskKind kind = kPairMatch;
};

// One task on the given worker index.
void RunPairTask(ImagePair* pair, PairTaskKind kind, int workerIndex);

class MatchingPool {
 public:
  // n <= 0: no threads; tasks then run on the caller of Enqueue (also when
  // no thread could be created).
  explicit MatchingPool(int n);
  ~MatchingPool();
  MatchingPool(const MatchingPool&) = delete;
  MatchingPool& operator=(const MatchingPool&) = delete;

  void Enqueue(ImagePair* pair, PairTaskKind kind);
  // Returns when the queue is empty and no task is running.
  void WaitIdle();
  int ThreadCount() const { return threadCount_; }

 private:
  // Touched only by its own worker.
  struct WorkerState {
    double started = 0;
    int total = 0;
    float lastFraction = 0.0f;
    bool usedGpu = false;
  };
  size_t BatchSize(const PairTask& front, int worker);
  void RunBatch(std::vector<PairTask>& batch, int worker);
  void EndWorker(int worker);

  std::vector<WorkerState> workers_;
  int threadCount_ = 0;
  std::unique_ptr<platform::TaskQueue<PairTask>> queue_;
};

}  // namespace marovane
