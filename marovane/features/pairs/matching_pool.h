// MatchingPool runs pair tasks (match, verify, re-verify) on N workers.
// Pairs are not owned: they must outlive their tasks. Any thread may
// enqueue; WaitIdle and destruction belong to the pool's owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/thread.h"

namespace marovane {

class ImagePair;

enum PairTaskKind { kPairMatch = 0, kPairVerify = 1, kPairReverify = 2 };

// Seeds the calling thread's generator from the run seed and the pair's
// image indices, so that a pair's result does not depend on the thread.
void SeedPairTask(const ImagePair* pair);
// One task on the given worker index.
void RunPairTask(ImagePair* pair, int kind, int workerIndex);

class MatchingPool {
 public:
  // n <= 0: no threads; tasks then run on the caller of Enqueue (also when
  // no thread could be created).
  explicit MatchingPool(int n);
  ~MatchingPool();
  MatchingPool(const MatchingPool&) = delete;
  MatchingPool& operator=(const MatchingPool&) = delete;

  void Enqueue(ImagePair* pair, int kind);
  // Returns when the queue is empty and no task is running.
  void WaitIdle();
  int ThreadCount() const { return static_cast<int>(threads_.size()); }

 private:
  void WorkerLoop(int index);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable idle_;
  std::deque<int> kinds_;
  std::deque<ImagePair*> pairs_;
  int inFlight_ = 0;
  bool stop_ = false;
  std::vector<platform::Thread> threads_;
};

}  // namespace marovane
